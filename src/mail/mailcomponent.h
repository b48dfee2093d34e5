#pragma once
#include "emailmessage.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

// POP3 over SSL through libcurl: sign-in, message list, RETR. One connection is kept for
// the whole run; the component only reads, it never sends DELE.
class MailComponent : public QObject {
    Q_OBJECT
public:
    enum class Failure { None, LoginDenied, Unreachable, Untrusted, Stopped, Other };

    explicit MailComponent(QObject *parent = nullptr);
    ~MailComponent() override;

    void setMailHost(const QString &host) { m_host = host; }
    void setMailPort(qint32 port) { m_port = port; }
    void setSsl(qint32 flag) { m_ssl = flag != 0; }
    void setCaFile(const QString &path) { m_caFile = path; }
    void setUsername(const QString &user) { m_user = user; }
    void setPassword(const QString &password) { m_password = password; }
    // How long signing in may take, and how long a transfer may stall, before it fails.
    void setTimeouts(int connectSeconds, int stallSeconds)
    {
        m_connectSeconds = connectSeconds;
        m_stallSeconds = stallSeconds;
    }

    // Nonzero when the server answered (TCP, TLS with a trusted certificate, greeting).
    int checkConnection();
    // Nonzero when the server took the user name and password; lists the mailbox.
    int checkSignIn();
    void sessionStep() {}
    // The number of messages, or -1 when the mailbox cannot be listed.
    qint32 countMessages();
    // One identifier per message, message n at index n - 1; nothing when signing in fails.
    std::optional<QStringList> listIdentifiers();
    // Nothing when the message cannot be fetched (see lastErrorText).
    std::optional<EmailMessage> fetchMessage(const QString &identifier);
    // The raw bytes of message `number`, empty on failure.
    QByteArray fetchRaw(qint32 number);

    QString lastErrorText() const { return m_lastError; }
    Failure lastFailure() const { return m_failure; }

signals:
    // Fired while data flows and about once a second while waiting. Set *abort to
    // nonzero to stop the transfer.
    void progress(int percent, int *abort);

private:
    struct Curl;
    bool perform(const QString &path, const char *customRequest, QByteArray *body, bool signIn,
                 qint64 expectedBytes, bool connectOnly = false);
    bool listMailbox();
    void setFailure(int curlCode, const QString &detail);
    static int transferProgress(void *self, long long dlTotal, long long dlNow, long long, long long);

    std::unique_ptr<Curl> m_curl;
    QString m_host;
    qint32 m_port = 995;
    bool m_ssl = true;
    QString m_caFile;
    QString m_user;
    QString m_password;
    int m_connectSeconds = 20;
    int m_stallSeconds = 60;

    bool m_listed = false;
    QStringList m_identifiers;
    QHash<QString, qint32> m_numberOf;
    QHash<qint32, qint64> m_sizeOf;
    qint64 m_expectedBytes = 0;

    QString m_lastError;
    Failure m_failure = Failure::None;
};
