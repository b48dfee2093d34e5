#pragma once
#include "gmimeinit.h"

#include <QByteArray>
#include <QString>
#include <memory>

// What a part holds, read as text: transfer encodings, charsets (ISO-2022-JP as Windows writes
// it), flowed text.

struct ParserOptionsDeleter {
    void operator()(GMimeParserOptions *o) const { g_mime_parser_options_free(o); }
};
using ParserOptions = std::unique_ptr<GMimeParserOptions, ParserOptionsDeleter>;
struct GFreeDeleter {
    void operator()(char *p) const { g_free(p); }
};
// A string GMime hands over, freed with it.
using GString8 = std::unique_ptr<char, GFreeDeleter>;

// The parser's options for mail as it comes: lenient, silent, 8-bit headers read sensibly.
ParserOptions makeOptions();
QString fromUtf8(const char *text);
bool isValidUtf8(const QByteArray &bytes);
// The part's content with the transfer encoding removed, optionally through a charset filter.
QByteArray decodedContent(GMimePart *part, const char *charsetFrom = nullptr);
// The size of the part's content once decoded, counted without keeping it.
qint64 decodedSize(GMimePart *part);
bool isIso2022Japanese(const QByteArray &charset);
// `clean` turns false when a byte could not be read.
QString iso2022JapaneseText(const QByteArray &bytes, bool *clean = nullptr);
// The part's text as its charset (or, for HTML, its meta tag) says, read leniently.
QString decodedText(GMimePart *part, bool html);
// As decodedText, format=flowed text joined into its paragraphs.
QString textOf(GMimePart *part, bool html = false);
