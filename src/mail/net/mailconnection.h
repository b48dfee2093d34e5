#pragma once
#include "mail/net/maillink.h"

#include <QByteArray>
#include <QSslSocket>
#include <QStringList>
#include <functional>

// Why the account's user name, password or token cannot be sent (a line break or NUL would
// smuggle a command of its own); success when they can.
MailResult checkCredentials(const MailAccount &account);

// A connection to a mail server: connecting, the TLS handshake (at once, or later on a plain
// port), and waiting for a protocol's answer within the account's time limits while the stop
// request is looked at. What the bytes mean is the protocol's. Each call blocks, so it belongs
// on a worker thread.
class MailConnection : public MailLink {
public:
    MailConnection(const MailAccount &account, Progress progress);
    ~MailConnection() override;
    MailConnection(const MailConnection &) = delete;
    MailConnection &operator=(const MailConnection &) = delete;

    // Connects, and on a TLS port shakes hands and checks the certificate.
    MailResult open() override;
    // Encrypts a plain connection (after STLS or STARTTLS was accepted).
    MailResult startEncryption() override;
    bool connected() const override;
    void write(const QByteArray &bytes) override;
    // Reads until `reader` is done. A server silent for the phase's limit, one that trickles
    // below the account's rate, a lost connection and a stop request fail (and close it).
    MailResult await(const Reader &reader, Phase phase, qint64 expected) override;
    void close() override { m_socket.abort(); }
    // Closes the connection: after a failure its state is unknown.
    MailResult fail(MailFailure kind, const QString &text);
    MailResult stopped();
    // A shorter limit for waits while signing in (a farewell), or the account's again.
    void setSignInSeconds(int seconds) override { m_signInSeconds = seconds; }
    int signInSeconds() const { return m_signInSeconds; }

private:
    void configureTls();
    MailResult awaitEncrypted();
    MailResult connectionLost(Phase phase);
    MailResult noAnswer();

    MailAccount m_account;
    Progress m_progress;
    QSslSocket m_socket;
    QStringList m_sslErrors;
    int m_signInSeconds;
};

// A line the server sent, fit to be shown: control characters removed, cut short.
QString printableServerText(const QByteArray &line);
