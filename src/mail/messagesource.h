#pragma once
#include "mail/net/mailresult.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

// No message is taken beyond this, from a server or a file.
inline constexpr qint64 kLargestMessage = qint64(512) * 1024 * 1024;

// One message of a mailbox as its source lists it.
struct MailboxEntry {
    qint32 number = 0;
    qint64 size = -1; // octets, as the listing announced them
    QString uid; // the server's id; empty when it gave the message none (a file's messages have none)
};

// A folder of an account: its name as the server knows it, and where its files go (its
// hierarchy, "/" between the levels).
struct MailFolder {
    QString name;
    QString path;
};

// Where a session's messages come from: a mail server, or a mailbox file on this computer.
// Each call blocks until it is done, so a source belongs on a worker thread.
class MessageSource {
public:
    // Given each message (or why it could not be had); false ends the fetch.
    using Deliver = std::function<bool(qint32 number, const MailResult &result, QByteArray raw)>;

    virtual ~MessageSource() = default;
    // Opens the mailbox and lists it.
    virtual MailResult signIn() = 0;
    virtual const QList<MailboxEntry> &mailbox() const = 0;
    // The messages with these numbers, in this order, each handed to `deliver`. A failure
    // means the source is gone: the message it names and those after it were not delivered.
    virtual MailResult fetch(const QList<qint32> &numbers, const Deliver &deliver) = 0;
    // Whether fetch() asks ahead; a failure of such a fetch names no one message.
    virtual bool pipelines() const = 0;
    virtual void signOut() = 0;
    // The folders worth reading that a session opened without a folder found; none elsewhere.
    virtual QList<MailFolder> folders() const { return {}; }
    // What the sign-in found worth saying that is no failure (two folders holding all mail).
    virtual QStringList notes() const { return {}; }
    // What every id of this listing shares where the source keeps ids for good (an IMAP
    // folder's UIDVALIDITY and name): an id of it no longer listed is gone. Empty elsewhere.
    virtual QString idScope() const { return {}; }
    // Where message `number` lies, for a message that cannot be read: a file, or a place in
    // one. Empty where the number says it (a server's messages).
    virtual QString placeOf(qint32 number) const
    {
        Q_UNUSED(number)
        return {};
    }
};
