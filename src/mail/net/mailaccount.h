#pragma once
#include <QMetaType>
#include <QString>
#include <QStringList>

enum class MailProtocol { Pop3, Imap };

// Everything needed to sign in to one mailbox.
struct MailAccount {
    MailProtocol protocol = MailProtocol::Pop3;
    QString folder = QStringLiteral("INBOX"); // the folder an IMAP session reads
    // With no folder: the folders wanted, by name; none: every folder worth reading.
    QStringList wantedFolders;
    // With a folder: every folder that can be opened is listed too, for the user to choose.
    bool listFoldersToo = false;
    QString mailboxPath; // a mailbox file or folder on this computer, read instead of a server
    QString host;
    int port = 995;
    bool tls = true; // false: a plain port, encrypted with STLS before anything else is sent
    QString caFile; // certificates to trust instead of the system's; empty: the system's
    QString user;
    QString password;
    QString accessToken; // OAuth 2.0: signs in with XOAUTH2 or OAUTHBEARER instead of the password
    int connectSeconds = 20; // connecting, the TLS handshake and each answer while signing in
    int stallSeconds = 60; // a transfer that receives nothing for this long fails
    int minimumRate = 100; // bytes a second; a transfer slower than this over
    int rateWindowSeconds = 30; // this long fails
};
Q_DECLARE_METATYPE(MailAccount)
