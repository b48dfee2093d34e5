#pragma once
#include "mail/messagesource.h"

#include <QList>
#include <QString>
#include <QStringList>

// A junk or trash folder by its name, for servers that mark neither (no SPECIAL-USE): the
// names mail programs give them in English, German, French and Spanish, also under INBOX.
bool junkOrTrashByName(const QString &path);

// The folders named, each as the server lists it (its levels split at the server's separator,
// as every folder's are); one it does not list keeps its name, and fails when it is opened.
QList<MailFolder> wantedAmong(const QList<MailFolder> &listed, const QStringList &wanted);
