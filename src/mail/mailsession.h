#pragma once
#include "mail/net/mailaccount.h"
#include "mail/net/mailresult.h"
#include "mime/messagerecord.h"
#include "mail/messagesource.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <memory>

class MessageSource;
class MailRun;

// One listing run: signs in (or opens a mailbox file), counts, walks a range of message numbers fetching one message
// at a time, and reports each message, each failure and the progress by signals. It may
// live on a worker thread (MailThread); its owner then hears of it by queued signals and
// steers it through control() from its own thread.
class MailSession : public QObject {
    Q_OBJECT
public:
    explicit MailSession(MailAccount account, QObject *parent = nullptr);
    ~MailSession() override;

    qint32 lastNumber() const { return m_maxCount; }
    bool isSignedIn() const { return m_connected; }
    const MailAccount &account() const { return m_account; }
    std::shared_ptr<MailRun> control() const { return m_run; }

    // Signs in once; the count and the ids are known after it.
    MailResult signIn();
    // The number of messages, or -1 when not signed in.
    qint32 messageCount() const;
    void listMessages(qint32 first, qint32 last);
    void scanAddresses(qint32 first, qint32 last, bool inFrom, bool inSubject, bool inBody);
    // From any thread: ends the run at the next chance, also in the middle of a transfer.
    void cancel();
    bool cancelled() const;

    // The whole run: signs in (signInFailed, or signedIn with the count), fetches the range
    // the owner hands to control()->chooseRange when `askRange`, else every message, signs
    // out, says finished and deletes itself.
    void run(bool askRange);

signals:
    void signInFailed(const MailResult &why);
    // The count, and the unique id of each message (message n at index n - 1).
    void signedIn(qint32 count, const QStringList &uids);
    // An IMAP session opened without a folder: the folders worth reading.
    void foldersListed(const QList<MailFolder> &folders);
    // What the sign-in found worth saying that is no failure.
    void noted(const QString &note);
    // Said before signedIn() where ids are kept for good (see MessageSource::idScope()).
    void idScopeKnown(const QString &scope);
    void messageListed(const MessageRecord &record, qint32 number);
    void fetchFailed(qint32 number, const MailResult &why);
    void progress(int percent, qint32 current, qint32 last);
    void addressFound(const QString &address, qint32 current);
    void finished();

private:
    template <class OnMessage> void walkMessages(qint32 first, qint32 last, OnMessage onMessage);
    template <class OnMessage>
    bool take(qint32 number, const MailResult &result, const QByteArray &raw, OnMessage onMessage);
    void startMessage(qint32 number);
    QList<qint32> numbersOnServer(const QList<qint32> &listed) const;
    bool onComponentProgress(qint64 received, qint64 expected);
    void scanForAddresses(const QString &text);

    MailAccount m_account;
    std::shared_ptr<MailRun> m_run;
    std::unique_ptr<MessageSource> m_client;
    QStringList m_uids; // message n at index n - 1, as listed at sign-in; empty: none
    bool m_connected = false;
    qint32 m_current = 0;
    qint32 m_last = 0;
    qint32 m_maxCount = 0;
    QElapsedTimer m_sinceProgress;
};
