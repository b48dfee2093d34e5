#include "mimecontent.h"
#include "gobjectptr.h"
#include "uuencode.h"

#include <QList>
#include <QStringDecoder>
#include <optional>

namespace {
// RFC 3676: a line ending in a space goes on in the next (the space dropped too with DelSp),
// a space before a line's text is stuffing; quote marks are kept, one paragraph per depth.
QString unflowed(const QString &text, bool delSp)
{
    QString out;
    bool continuing = false;
    int openDepth = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        int depth = 0;
        while (depth < line.size() && line.at(depth) == QLatin1Char('>'))
            ++depth;
        QStringView body = line.mid(depth);
        if (body.startsWith(QLatin1Char(' ')))
            body = body.mid(1);
        // A paragraph flows on only at its own quote depth.
        if (continuing && depth != openDepth)
            out += QLatin1Char('\n');
        if (!continuing || depth != openDepth)
            out += QString(depth, QLatin1Char('>')) + (depth > 0 ? QStringLiteral(" ") : QString());
        const bool flowed = body.endsWith(QLatin1Char(' ')) && body != u"-- ";
        out += flowed && delSp ? body.chopped(1) : body;
        if (!flowed)
            out += QLatin1Char('\n');
        continuing = flowed;
        openDepth = depth;
    }
    return out.endsWith(QLatin1Char('\n')) ? out.chopped(1) : out;
}
} // namespace

ParserOptions makeOptions()
{
    ParserOptions options(g_mime_parser_options_new());
    // Raw 8-bit headers: UTF-8 when valid, else the Western code page most mailers mean.
    static const char *fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), fallback);
    // Malformed input is parsed as well as it can be; the warnings are of no use to the user.
    g_mime_parser_options_set_warning_callback(
        options.get(), [](gint64, GMimeParserWarning, const gchar *, gpointer) {}, nullptr);
    return options;
}

QString fromUtf8(const char *text) { return text ? QString::fromUtf8(text) : QString(); }

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(bytes); // decoding runs only when taken
    return !decoder.hasError();
}

// The part's content with the transfer encoding removed, optionally through a charset filter.
namespace {
// A uuencoded part's bytes as they came, for our own lenient decoding.
QByteArray uuencodedPartBytes(GMimeDataWrapper *content)
{
    GMimeStream *encoded = g_mime_data_wrapper_get_stream(content);
    if (!encoded)
        return {};
    g_mime_stream_reset(encoded);
    GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
    g_mime_stream_write_to_stream(encoded, memory.get());
    g_mime_stream_reset(encoded);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    return uudecoded(QByteArray(reinterpret_cast<const char *>(bytes->data), int(bytes->len)));
}

bool uuencoded(GMimeDataWrapper *content)
{
    return g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_UUENCODE;
}
} // namespace

QByteArray decodedContent(GMimePart *part, const char *charsetFrom)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content)
        return {};
    // The library's decoder goes wrong at the first line shortened in transit.
    if (uuencoded(content) && !charsetFrom)
        return uuencodedPartBytes(content);
    GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
    {
        GObjectPtr<GMimeStream> filtered(g_mime_stream_filter_new(memory.get()));
        if (charsetFrom) {
            GObjectPtr<GMimeFilter> charset(g_mime_filter_charset_new(charsetFrom, "UTF-8"));
            if (charset)
                g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), charset.get());
        }
        g_mime_data_wrapper_write_to_stream(content, filtered.get());
        g_mime_stream_flush(filtered.get());
    }
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), int(bytes->len));
}

// The size of the part's content once decoded, counted without keeping it.
qint64 decodedSize(GMimePart *part)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content)
        return 0;
    if (uuencoded(content))
        return uuencodedPartBytes(content).size();
    GObjectPtr<GMimeStream> counter(g_mime_stream_null_new());
    g_mime_data_wrapper_write_to_stream(content, counter.get());
    return qint64(GMIME_STREAM_NULL(counter.get())->written);
}

bool isIso2022Japanese(const QByteArray &charset)
{
    const QByteArray name = charset.trimmed().toLower();
    return name == "iso-2022-jp" || name == "csiso2022jp" || name == "iso-2022-jp-ms";
}

// ISO-2022-JP as Windows mailers write it, with the NEC and IBM additions (circled digits,
// Roman numerals) that the standard's table lacks: read through the Windows form of
// Shift_JIS, which has them.
QString iso2022JapaneseText(const QByteArray &bytes, bool *clean)
{
    QByteArray shiftJis;
    shiftJis.reserve(bytes.size());
    enum class Mode { Ascii, Kanji, Katakana } mode = Mode::Ascii;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes[i]);
        if (c == 0x1B && i + 2 < bytes.size()) {
            const QByteArray escape = bytes.mid(i + 1, 2);
            const std::optional<Mode> to = escape == "$B" || escape == "$@" ? std::optional(Mode::Kanji)
                : escape == "(B" || escape == "(J"                          ? std::optional(Mode::Ascii)
                : escape == "(I"                                            ? std::optional(Mode::Katakana)
                                                                            : std::nullopt;
            if (to) {
                mode = *to;
                i += 2;
                continue;
            }
        }
        if (mode == Mode::Kanji && c >= 0x21 && c <= 0x7E && i + 1 < bytes.size()) {
            const uchar c2 = uchar(bytes[++i]);
            shiftJis += char(((c + 1) >> 1) + (c <= 0x5E ? 0x70 : 0xB0));
            shiftJis += char(c2 + ((c & 1) ? (c2 >= 0x60 ? 0x20 : 0x1F) : 0x7E));
        } else if (mode == Mode::Katakana && c >= 0x21 && c <= 0x5F) {
            shiftJis += char(c + 0x80);
        } else {
            shiftJis += char(c);
        }
    }
    QStringDecoder decoder("windows-31j");
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    const QString text = decoder.decode(shiftJis);
    if (clean)
        *clean = *clean && !decoder.hasError();
    return text;
}

// The part's text as its charset (or, for HTML, its meta tag) says, read leniently.
QString decodedText(GMimePart *part, bool html)
{
    QByteArray charset = QByteArray(g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset")).trimmed();
    if (isIso2022Japanese(charset))
        return iso2022JapaneseText(decodedContent(part));
    QByteArray bytes;
    if (charset.isEmpty() && html) {
        // What the part names for itself, as browsers read it: a byte order mark, then its
        // <meta charset> or http-equiv declaration; UTF-8 when it names none.
        bytes = decodedContent(part);
        const QStringDecoder declared = QStringDecoder::decoderForHtml(bytes);
        if (declared.isValid())
            charset = declared.name();
    }
    charset = charset.toLower();
    // ISO-8859-1 labels usually mean windows-1252 (curly quotes, euro sign).
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii")
        charset = "windows-1252";
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8")
        bytes = decodedContent(part, charset.constData());
    else if (bytes.isNull())
        bytes = decodedContent(part);
    // Unlabelled or mislabelled 8-bit text: read it as Western text rather than garbage.
    if (!isValidUtf8(bytes))
        bytes = decodedContent(part, "windows-1252");
    return QString::fromUtf8(bytes);
}

QString textOf(GMimePart *part, bool html)
{
    auto parameter = [part](const char *name) {
        return QByteArray(g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), name)).trimmed().toLower();
    };
    const QString text = decodedText(part, html);
    return !html && parameter("format") == "flowed" ? unflowed(text, parameter("delsp") == "yes") : text;
}
