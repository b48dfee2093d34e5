#pragma once
#include "messagerecord.h"

#include <QList>
#include <QString>

// Files sent uuencoded inside plain text ("begin 644 name" ... "end"): taken out of the text,
// which says where they went, and returned as attachments (their bytes when `keepData`).
QList<Attachment> takeUuencodedFiles(QString &text, bool keepData);
// The bytes of a uuencoded part (from its "begin" line to its "end"), read as leniently as
// mail readers do: lines whose trailing spaces were stripped in transit still give their bytes.
QByteArray uudecoded(const QByteArray &encoded);
