#pragma once
#include "mail/imap/imapconversation.h"
#include "mail/net/mailaccount.h"
#include "mail/net/clientlink.h"
#include "mail/messagesource.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <memory>

// One folder of an IMAP account, read only (RFC 3501 and 9051): the folder is opened with
// EXAMINE, messages are fetched with BODY.PEEK[] by UID, several batches in flight, so no flag
// changes and nothing is expunged. Each call blocks until its answer is in, so it belongs on a
// worker thread. A message's id names the folder's UIDVALIDITY, its UID and the folder.
class ImapClient : public MessageSource {
public:
    // `linkMaker`: what it talks to the server through (a test's scripted server); by default a
    // socket.
    explicit ImapClient(MailAccount account, MailLink::Progress progress = {}, MailLinkMaker linkMaker = {});
    ~ImapClient() override;
    ImapClient(const ImapClient &) = delete;
    ImapClient &operator=(const ImapClient &) = delete;

    // Connects, checks the certificate, signs in, opens the folder and lists it.
    MailResult signIn() override;
    const QList<MailboxEntry> &mailbox() const override { return m_mailbox; }
    MailResult fetch(const QList<qint32> &numbers, const Deliver &deliver) override;
    bool pipelines() const override { return true; }
    void signOut() override;
    // With no folder named: every folder but those marked as junk or trash, or the one that
    // holds all mail where there is one (a message with labels is then read once).
    QString idScope() const override;
    QList<MailFolder> folders() const override { return m_folders; }
    QStringList notes() const override { return m_notes; }

private:
    using Phase = MailLink::Phase;
    // Takes an untagged answer on the way; false: it is beyond what the command may bring.
    using Untagged = std::function<bool(const ImapResponse &)>;
    // A command sent after the one awaited, whose end may come first: kept in `done` then.
    struct Later {
        QByteArray tag;
        ImapResponse *done;
    };

    MailResult readGreeting();
    MailResult readCapabilities();
    // Takes what the server offers from an answer that lists it.
    void learnCapabilities(const ImapResponse &response);
    MailResult startTls();
    MailResult authenticate();
    MailResult sasl(const QByteArray &mechanism, const QList<QByteArray> &responses);
    MailResult examine();
    MailResult listMessages();
    MailResult listFolders();
    // Waits for the next answer; an untagged BYE ends the connection.
    MailResult awaitResponse(ImapResponse *response, Phase phase, qint64 expected);
    // Waits for the tagged answer to `tag`; the untagged answers on the way go to `untagged`.
    MailResult awaitTagged(const QByteArray &tag, ImapResponse *done, const Untagged &untagged,
                           Phase phase = Phase::SigningIn, qint64 expected = -1, const Later &later = {});
    MailResult command(const QByteArray &line, ImapResponse *done, const Untagged &untagged = {});
    // Sends the batch of UID FETCH that starts at `from` and returns where the next one starts.
    qsizetype sendBatch(const QList<qint32> &numbers, qsizetype from, QByteArray *tag, qint64 *bytes,
                        QSet<qint64> *asked);
    MailResult refused(const ImapResponse &response);
    MailResult protocolFault();
    MailResult endlessAnswers();
    QString said(const ImapResponse &response) const;

    ClientLink m_link;
    ImapConversation m_conversation;
    QList<QByteArray> m_capabilities; // in capitals
    int m_capabilityLists = 0; // how many answers listed them, this session
    bool m_preauthenticated = false; // the greeting said the session is signed in
    QList<MailboxEntry> m_mailbox;
    QHash<qint32, qint64> m_uidOf; // by message number
    QHash<qint32, qint64> m_sizeOf;
    QByteArray m_uidValidity;
    QByteArray m_firstUidValidity; // as the folder was first opened by this client
    QList<MailFolder> m_folders;
    QStringList m_notes;
    qint64 m_exists = 0;
};
