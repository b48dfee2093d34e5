#pragma once
#include "mime/messagerecord.h"

#include <QString>

// What a message shows, as the markup of its page's body.
QString bodyHtml(const QList<ShownPart> &shown);

// Text shown as it is written, in a page.
QString plainTextAsHtml(const QString &text);

// What a page shows of a message's text: a 20 MB text would be thousands of pages that take a
// browser minutes. Past it the page says how much more there is; the whole message is attached
// to the PDF all the same.
constexpr qsizetype kLongestShownText = 2 * 1024 * 1024;
// At most `longest` characters of `text` (never half of one), then how many more there are.
QString shownPart(const QString &text, qsizetype longest);

// Whether the HTML asks for anything from the network when shown (images, style sheets,
// fonts, frames, media, refreshes); links to click do not count.
bool loadsRemoteContent(const QString &html);
