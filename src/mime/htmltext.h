#pragma once
#include <QString>

// Why HTML would take a browser minutes to lay out, if ever (block elements or tables nested
// deeper than any real message nests them), or nothing. Read from the source, in one pass:
// once the engine has the page it is busy with it and answers nothing else.
QString htmlTooDeep(const QString &html);
// The most levels of elements a page may nest before it is not drawn, and the reason given then.
constexpr int kDeepestHtmlNesting = 150;
QString nestsTooDeep();
// Plain text made from an HTML body, for messages that have no plain part. Nothing the
// HTML names is loaded.
QString htmlToPlainText(const QString &html);
