#pragma once
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real Dovecot on 127.0.0.1 with a fresh CA and Maildirs, for the life of the object.
class TestMailServer {
public:
    struct Account {
        QString user;
        QString password;
        QString seedDir; // "-" for an empty mailbox
    };

    // `mechanisms`: the SASL mechanisms it offers, as Dovecot's auth_mechanisms names them.
    explicit TestMailServer(const QList<Account> &accounts, const QString &mechanisms = QStringLiteral("plain login"));
    ~TestMailServer();
    bool running() const { return m_running; }
    QString error() const { return m_error; }

    int port() const { return m_port; }
    int plainPort() const { return m_plainPort; } // STLS before sign-in
    int imapPort() const { return m_imapPort; } // IMAP over TLS
    int imapPlainPort() const { return m_imapPlainPort; } // STARTTLS before sign-in
    QString caFile() const { return m_dir.path() + QStringLiteral("/ca.pem"); }
    QString otherCaFile() const { return m_dir.path() + QStringLiteral("/other-ca.pem"); }
    // The files of the account's Maildir, to show the server's mailbox is unchanged.
    QStringList mailboxFiles(const QString &user) const;
    // The names of the account's message files, flags included, in every folder.
    QStringList mailboxNames(const QString &user) const;
    // Makes the server number the account's messages anew, as after a restore: every folder
    // gets another UIDVALIDITY.
    bool renumber(const QString &user) const;
    // Delivers a message to the account, as new mail arrives while the server runs.
    bool deliver(const QString &user, const QByteArray &message) const;

    static QString fixtureDir();
    // The fixture messages plus a generated message of about 5 MB, in a folder of `parent`.
    static QString seedWithLargeMessage(const QString &parent);
    static int freePort();

private:
    QTemporaryDir m_dir;
    int m_port = 0;
    int m_plainPort = 0;
    int m_imapPort = 0;
    int m_imapPlainPort = 0;
    bool m_running = false;
    QString m_error;
};
