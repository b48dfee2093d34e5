/*
 * Drives one run against a message source chosen from the account: a mailbox file when a path is
 * set, else IMAP or POP3. run() signs in, reports what the sign-in found, and takes a range from
 * the owner or else every message. walkMessages then hands batches of server numbers to the
 * source's fetch, whose callback take() parses each message, tags it with the ids listed at
 * sign-in and reports it. MailRun carries cancellation and the fetch-ahead limits between the
 * threads, and onComponentProgress throttles the progress signals.
 */
#include "mailsession.h"
#include "mail/imap/imapclient.h"
#include "mail/mailboxfile.h"
#include "mail/pop3/pop3client.h"
#include "mail/mailrun.h"
#include "mime/mimeparser.h"

#include <QRegularExpression>
#include <limits>

namespace {
// A set mailbox path wins over the protocol. The last argument is true only when the folder
// resolves to the mailbox path itself.
std::unique_ptr<MessageSource> sourceOf(const MailAccount &account, const Pop3Client::Progress &progress)
{
    // A mailbox's subfolders are named by its first session; each is read by a session of its own.
    if (!account.mailboxPath.isEmpty())
        return std::make_unique<MailboxFile>(maildirSubfolder(account.mailboxPath, account.folder), progress,
                                             maildirSubfolder(account.mailboxPath, account.folder)
                                                 == account.mailboxPath);
    if (account.protocol == MailProtocol::Imap)
        return std::make_unique<ImapClient>(account, progress);
    return std::make_unique<Pop3Client>(account, progress);
}
} // namespace

MailSession::MailSession(MailAccount account, QObject *parent)
    : QObject(parent), m_account(std::move(account)), m_run(std::make_shared<MailRun>()),
      m_client(sourceOf(m_account,
                        [this](qint64 received, qint64 expected) { return onComponentProgress(received, expected); }))
{
    // The function-local static runs these registrations once per process; the types must be
    // registered for queued signals to carry them across threads.
    static const bool registered = [] {
        qRegisterMetaType<MessageRecord>();
        qRegisterMetaType<MailResult>();
        qRegisterMetaType<QList<MailFolder>>();
        return true;
    }();
    Q_UNUSED(registered)
}

MailSession::~MailSession()
{
    // While the session is whole: signing out still reports to it.
    m_client->signOut();
}

void MailSession::cancel() { m_run->stop(); }

bool MailSession::cancelled() const { return m_run->stopped(); }

// The ids are rebuilt only here. walkMessages signs in again on m_client directly, so m_uids keeps
// the first listing, which numbersOnServer maps onto the new one. On failure the list stays empty
// and the count reads -1.
MailResult MailSession::signIn()
{
    MailResult result = m_client->signIn();
    m_connected = result.ok();
    m_uids.clear();
    if (m_connected)
        for (const MailboxEntry &entry : m_client->mailbox())
            m_uids << entry.uid;
    return result;
}

qint32 MailSession::messageCount() const { return m_connected ? qint32(m_uids.size()) : -1; }

QList<qint32> MailSession::numbersOnServer(const QList<qint32> &listed) const
{
    // After signing in again the server may number the messages anew: the ids tell which
    // is which; a message without one is taken only from an unchanged mailbox.
    const QList<MailboxEntry> &mailbox = m_client->mailbox();
    QHash<QString, qint32> numberOf;
    for (const MailboxEntry &entry : mailbox)
        if (!entry.uid.isEmpty())
            numberOf.insert(entry.uid, entry.number);
    QList<qint32> numbers;
    for (const qint32 n : listed) {
        const QString uid = m_uids.value(n - 1);
        // Example: ids at sign-in are [a, b, c], and the new listing numbers b as 1 and c as 2, so
        // listed [2, 3] gives [1, 2]. An id missing from the new listing, or an empty id in a
        // mailbox whose size changed, gives 0.
        numbers << (uid.isEmpty() ? (mailbox.size() == m_uids.size() ? n : 0) : numberOf.value(uid, 0));
    }
    return numbers;
}

template <class OnMessage>
bool MailSession::take(qint32 number, const MailResult &result, const QByteArray &raw, OnMessage onMessage)
{
    // Waiting for room first holds the fetch back while the owner has not consumed enough; false
    // ends the fetch, and with it the walk.
    if (!m_run->waitForRoom())
        return false;
    MailResult outcome = result;
    std::optional<MessageRecord> parsed;
    if (outcome.ok() && !(parsed = parseMessage(raw, QDateTime::currentDateTime()))) {
        const QString place = m_client->placeOf(number);
        outcome = MailResult::failure(MailFailure::Unreadable,
                                      place.isEmpty() ? QStringLiteral("it arrived but could not be read as a message")
                                                      : QStringLiteral("%1 could not be read as a message").arg(place));
    }
    // Parsing can take long, so a cancellation that came in the meantime drops the message
    // unreported.
    if (cancelled())
        return false;
    if (outcome.ok()) {
        parsed->number = number;
        parsed->uid = m_uids.value(number - 1);
        parsed->account = m_account.user;
        if (parsed->uid.isEmpty())
            parsed->uid = headerDigestId(*parsed);
        // The bytes are counted before onMessage, so they stay held until consumed() hands them
        // back.
        m_run->fetched(parsed->raw.size());
        onMessage(*parsed);
    } else {
        // A failed message still used the room that waitForRoom took, so consumed() returns it.
        emit fetchFailed(number, outcome);
        m_run->consumed(); // nothing for the owner to consume
    }
    return !cancelled();
}

void MailSession::startMessage(qint32 number)
{
    // Restarting the timer makes the 100 ms throttle in onComponentProgress count from this
    // message's start.
    m_current = number;
    emit progress(0, m_current, m_last); // a new message always shows
    m_sinceProgress.start();
}

template <class OnMessage> void MailSession::walkMessages(qint32 first, qint32 last, OnMessage onMessage)
{
    // Both keep the requested last, not the one clamped to the listed count below.
    m_maxCount = last;
    m_last = last;
    QList<qint32> coming;
    // A 64-bit counter keeps a last of the largest qint32 from overflowing the loop. Numbers past
    // the listed count, and skipped ones, are left out.
    for (qint64 i = qMax(first, 1); i <= qMin(last, qint32(m_uids.size())); ++i)
        if (!m_run->skips(qint32(i)))
            coming << qint32(i);
    qsizetype next = 0; // the message awaited
    qint32 retried = 0; // the message the connection was last lost on
    // After a batch broke, the next message is asked alone, so that a failure is on it; once
    // it is in, batches go on.
    bool alone = false;
    // Example with pipelining, coming [4, 5, 6]: the batch breaks at 5, so after signing in again
    // 5 is asked alone. If 5 breaks alone twice in a row, it is reported failed and passed over.
    // Once a lone fetch succeeds, the rest go as one batch again. Without pipelining each message
    // is already on its own, and a second break in a row on it drops it.
    while (next < coming.size() && !cancelled()) {
        startMessage(coming.at(next));
        const bool single = alone;
        const bool onItsOwn = single || !m_client->pipelines();
        const MailResult lost = m_client->fetch(numbersOnServer(coming.mid(next, single ? 1 : -1)),
                                                [&](qint32, const MailResult &result, const QByteArray &raw) {
                                                    if (!take(coming.at(next), result, raw, onMessage))
                                                        return false;
                                                    if (++next < coming.size())
                                                        startMessage(coming.at(next));
                                                    alone = false;
                                                    return true;
                                                });
        // A batch that ended well has taken every remaining message. A lone message that ended
        // well leaves the rest for the next turn.
        if (cancelled() || (lost.ok() && !single))
            return;
        if (lost.ok())
            continue;
        // The connection broke: sign in again and try the message once more, then go on
        // without it.
        if (onItsOwn && retried == coming.at(next)) {
            emit fetchFailed(coming.at(next), lost);
            ++next;
        }
        retried = next < coming.size() && onItsOwn ? coming.at(next) : 0;
        alone = m_client->pipelines();
        if (next >= coming.size())
            return;
        // A failed sign-in reports every message left as failed with its reason and ends the loop.
        // When cancelled, the loop ends without reporting them.
        if (const MailResult again = m_client->signIn(); !again.ok() && !cancelled()) {
            for (; next < coming.size(); ++next)
                emit fetchFailed(coming.at(next), again);
        }
    }
}

void MailSession::listMessages(qint32 first, qint32 last)
{
    walkMessages(first, last, [this](const MessageRecord &m) { emit messageListed(m, m_current); });
}

void MailSession::scanAddresses(qint32 first, qint32 last, bool inFrom, bool inSubject, bool inBody)
{
    walkMessages(first, last, [&](const MessageRecord &m) {
        if (inFrom)
            scanForAddresses(m.from);
        if (inSubject)
            scanForAddresses(m.subject);
        if (inBody)
            scanForAddresses(m.content.plainTextBody);
        // No owner takes these records, so the room and the bytes are handed back at once.
        m_run->consumed(m.raw.size());
    });
}

void MailSession::scanForAddresses(const QString &text)
{
    // Each match is reported with the current message number, repeats included.
    static const QRegularExpression address(QStringLiteral("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    auto it = address.globalMatch(text);
    while (it.hasNext())
        emit addressFound(it.next().captured(0), m_current);
}

bool MailSession::onComponentProgress(qint64 received, qint64 expected)
{
    // Returning false stops the transfer in hand.
    if (cancelled())
        return false;
    // Only while messages are fetched, and at most every 100 ms, so the owner's queue is
    // not flooded.
    if (m_last > 0 && m_sinceProgress.isValid() && m_sinceProgress.elapsed() >= 100) {
        // Example: 1500 of 3000 bytes gives 50. More than expected stays at 100, and an unknown
        // size (0) gives 0.
        const int percent = expected > 0 ? int(qMin<qint64>(100, received * 100 / expected)) : 0;
        emit progress(percent, m_current, m_last);
        m_sinceProgress.start();
    }
    return true;
}

void MailSession::run(bool askRange)
{
    const MailResult result = signIn();
    if (!result.ok()) {
        // A run that was cancelled ends without signInFailed.
        if (!cancelled())
            emit signInFailed(result);
    } else {
        for (const QString &note : m_client->notes())
            emit noted(note);
        if (const QList<MailFolder> folders = m_client->folders(); !folders.isEmpty())
            emit foldersListed(folders);
        if (const QString scope = m_client->idScope(); !scope.isEmpty())
            emit idScopeKnown(scope);
        const qint32 count = messageCount();
        emit signedIn(count, m_uids);
        std::optional<MessageRange> range;
        // With askRange the run blocks until the owner chooses; a stop, or a choice of nothing,
        // ends it without a listing. Otherwise an empty mailbox lists nothing.
        if (askRange)
            range = m_run->waitForRange();
        else if (count > 0)
            range = MessageRange {1, count};
        if (range && !cancelled())
            listMessages(range->first, range->last);
    }
    // Signing out, saying finished and deleting itself happen on every path, a failed sign-in
    // included.
    m_client->signOut();
    emit finished();
    deleteLater();
}
