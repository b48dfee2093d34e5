#pragma once
#include "gmimeinit.h"
#include "messagerecord.h"

#include <QList>
#include <QSet>
#include <QString>

// Every part that is not shown: marked as attachment, or neither text nor a picture the page
// shows. Signatures and the control part of an encrypted message are part of the original
// message, not files of their own. `shown`: the ids of the pictures a page draws whole.
QList<Attachment> attachmentsOf(GMimeMessage *message, const QSet<QString> &shown, bool keepData);
// The parts the HTML body refers to by cid:, each kept once however often it is referred to.
QList<InlinePart> referencedParts(const QString &html, GMimeMessage *message);
