#pragma once
#include "mailaccount.h"
#include "mailresult.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>

// One message of the mailbox as the server lists it.
struct MailboxEntry {
    qint32 number = 0;
    qint64 size = -1;   // octets, as LIST announced them
    QString uid;        // UIDL, or the number when the server has no UIDL
};

// POP3 over TLS, one connection per sign-in. Each call waits for its answer while running
// the calling thread's events, so it belongs on a worker thread. It only reads the mailbox:
// it has no way to send DELE.
class MailComponent {
public:
    // Called as data arrives and every few milliseconds while waiting, with the bytes of
    // the answer in hand and the bytes expected (0 when unknown); false stops the call.
    using Progress = std::function<bool(qint64 received, qint64 expected)>;

    explicit MailComponent(MailAccount account, Progress progress = {});
    ~MailComponent();
    MailComponent(const MailComponent &) = delete;
    MailComponent &operator=(const MailComponent &) = delete;

    // Connects, checks the certificate, signs in and lists the mailbox.
    MailResult signIn();
    bool signedIn() const;
    const QList<MailboxEntry> &mailbox() const { return m_mailbox; }
    // The messages the caller will retrieve next, in order: with a server that allows
    // pipelining, their RETR commands go out ahead, so the answers arrive back to back.
    void expect(const QStringList &uids);
    bool pipelining() const { return m_pipelining; }
    // The bytes of the message with that unique id, dot-unstuffed, line ends as sent.
    MailResult retrieve(const QString &uid, QByteArray *raw);
    // Ends the session with QUIT and closes the connection.
    void signOut();

private:
    struct Wire;
    enum class Phase { SigningIn, Transfer };

    MailResult open();
    MailResult command(const QByteArray &line, QByteArray *status);
    MailResult readStatus(QByteArray *status);
    MailResult readMultiline(QByteArray *out, qint64 expected);
    // A command with a multi-line answer (LIST, UIDL, CAPA).
    MailResult multiline(const QByteArray &line, QByteArray *answer);
    MailResult listMailbox();
    qint32 numberOf(const QString &uid) const;
    void indexMailbox();
    void sendRetr(qint32 number);
    void sendAhead();
    MailResult waitFor(const std::function<bool()> &ready, Phase phase, qint64 expected,
                       const std::function<qint64()> &received);
    MailResult connectionLost(Phase phase);
    MailResult fail(MailFailure kind, const QString &text);
    QString server() const;

    MailAccount m_account;
    Progress m_progress;
    std::unique_ptr<Wire> m_wire;
    QList<MailboxEntry> m_mailbox;
    bool m_pipelining = false;
    QStringList m_expected;       // what the caller will ask for, in order
    qsizetype m_nextExpected = 0; // the first of those whose RETR is not sent yet
    std::deque<qint32> m_sent;    // RETRs sent whose answers are not read yet, in order
    qint64 m_bytesInFlight = 0;   // their announced sizes
    QHash<QString, qint32> m_numberOf;
    QHash<qint32, qint64> m_sizeOf;
};

// A line the server sent, fit to be shown: control characters removed, cut short.
QString printableServerText(const QByteArray &line);
