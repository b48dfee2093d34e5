#pragma once
#include "mail/messagesource.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// A junk or trash folder by its name, for servers that mark neither (no SPECIAL-USE): the
// names mail programs give them in English, German, French and Spanish, also under INBOX.
bool junkOrTrashByName(const QString &path);

// The folders named, each as the server lists it (its levels split at the server's separator,
// as every folder's are); one it does not list keeps its name, and fails when it is opened.
QList<MailFolder> wantedAmong(const QList<MailFolder> &listed, const QStringList &wanted);

// A message's lasting id: "UIDVALIDITY.UID.folder" (the folder percent-encoded).
QString imapMessageId(const QString &uidValidity, qint64 uid, const QString &folder);
// What the ids of one folder under one UIDVALIDITY share: the id without its UID.
QString imapIdScope(const QString &uidValidity, const QString &folder);
// The ids recorded of a folder's messages that its listing (of `scope`) no longer holds:
// expunged since. Ids of another UIDVALIDITY or folder are not judged: a server keeps a UID for
// one UIDVALIDITY alone.
QSet<QString> expungedIds(const QStringList &recorded, const QStringList &listed, const QString &scope);
