#pragma once
#include "platform/outcome.h"

#include <QMetaType>
#include <QString>

enum class MailFailure {
    None,
    LoginDenied, // the server refused the user name or password
    UnsafeCredentials, // the user name or password holds a line break: never sent
    InUse, // the mailbox is in use by another session
    TryLater, // the server asks to come back later (a delay, a passing fault)
    Unreachable, // no connection, no TLS, or the connection broke
    Untrusted, // the server's certificate was not accepted
    NoEncryption, // a plain port whose server would not encrypt: nothing was sent
    ProtocolFault, // something answered, but not as a mail server of the protocol asked for
    ServerError, // the server refused the command
    FolderUnusable, // the server would not open the folder asked for
    Incomplete, // a message arrived cut short, or longer than announced
    Unreadable, // the message arrived but could not be parsed
    Vanished, // the message was deleted or moved on the server since it was listed
    Stopped, // the user stopped it
};

// The outcome of a mail operation: success, or the kind of failure and a text for the user.
using MailResult = Outcome<void, MailFailure>;
Q_DECLARE_METATYPE(MailResult)

// What a download stopped at the user's request says.
inline QString downloadStoppedText() { return QStringLiteral("The download was stopped."); }
