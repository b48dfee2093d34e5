#pragma once
#include "mail/net/mailaccount.h"
#include "mail/net/mailresult.h"
#include "mail/net/clientlink.h"
#include "mail/pop3/pop3conversation.h"

#include <vector>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

// POP3 over TLS, one connection per sign-in. Each call blocks until its answer is in, so
// it belongs on a worker thread. It only reads the mailbox: it has no way to send DELE.
class Pop3Client : public MessageSource {
public:
    // Called as data arrives and every few milliseconds while waiting, with the bytes of
    // the answer in hand and the bytes expected (0 when unknown); false stops the call.
    using Progress = MailLink::Progress;

    // `linkMaker`: what it talks to the server through (a test's scripted server); by default a
    // socket.
    explicit Pop3Client(MailAccount account, Progress progress = {}, MailLinkMaker linkMaker = {});
    ~Pop3Client() override;
    Pop3Client(const Pop3Client &) = delete;
    Pop3Client &operator=(const Pop3Client &) = delete;

    // Connects, checks the certificate, signs in and lists the mailbox.
    MailResult signIn() override;
    bool signedIn() const;
    const QList<MailboxEntry> &mailbox() const override { return m_mailbox; }
    // The messages with these numbers, in this order, each handed to `deliver` as it
    // arrives, its bytes dot-unstuffed with line ends as sent. With a server that allows
    // pipelining the RETR commands go out ahead in batches, each handed on once its answers
    // are known to be in their places. A failure means the connection is gone:
    // the message it names and those after it were not delivered.
    MailResult fetch(const QList<qint32> &numbers, const Deliver &deliver) override;
    // Whether fetch() sends commands ahead; a failure of such a fetch names no one message.
    bool pipelines() const override { return m_pipelining; }
    // Ends the session with QUIT and closes the connection.
    void signOut() override;

private:
    using Phase = MailLink::Phase;

    MailResult startTls();
    MailResult request(const QByteArray &line, Pop3Conversation::Answer answer, Pop3Reply *reply);
    MailResult awaitReply(Pop3Reply *reply, Phase phase, qint64 expected);
    MailResult readGreeting();
    MailResult authenticate();
    MailResult saslSignIn(const QByteArray &mechanism, const QByteArray &response);
    MailResult saslLogin(const QByteArray &user, const QByteArray &password);
    MailResult refused(const Pop3Reply &reply);
    QList<QByteArray> saslMechanisms() const;
    MailResult readCapabilities();
    MailResult listMailbox();
    MailResult takeListing(const QByteArray &listing, const QByteArray &uidListing);
    // Sends the RETR commands of the batch that starts at `from` (with pipelining, as many as
    // the window allows, and a check after them: `checked` names its message, or is 0) and
    // returns where the next batch starts.
    MailResult fetchBatches(const QList<qint32> &numbers, const Deliver &deliver);
    // A message of a batch, as it came (or why not), until the whole batch is known good.
    struct Held {
        qint32 number;
        MailResult result;
        QByteArray raw;
    };
    // Reads the answers to the batch from `from` to `to` and the check after it (`checked`).
    MailResult receiveBatch(const QList<qint32> &numbers, qsizetype from, qsizetype to, qint32 checked,
                            std::vector<Held> *held);
    qsizetype sendWindow(const QList<qint32> &numbers, qsizetype from, qint64 byteLimit, qint32 *checked);
    MailResult checkAnswerBelongs(const Pop3Reply &reply, qint32 number);
    MailResult protocolFault(qint64 expected);

    ClientLink m_link;
    Pop3Conversation m_conversation;
    QList<MailboxEntry> m_mailbox;
    QHash<qint32, qint64> m_sizeOf;
    bool m_pipelining = false;
    bool m_pipeliningFailed = false; // kept across sign-ins
    QList<QByteArray> m_capabilities; // as the last CAPA listed them, in capitals
};
