#pragma once
#include "mail/messagerecord.h"

#include <QString>

// What a message shows, as the markup of its page's body.
QString bodyHtml(const QList<ShownPart> &shown);

// Text shown as it is written, in a page.
QString plainTextAsHtml(const QString &text);
