#include "mailsession.h"
#include "mailcomponent.h"
#include "mailrun.h"
#include "mimeparser.h"

#include <QRegularExpression>
#include <limits>

MailSession::MailSession(MailAccount account, QObject *parent)
    : QObject(parent), m_account(std::move(account)), m_run(std::make_shared<MailRun>()),
      m_component(std::make_unique<MailComponent>(
          m_account, [this](qint64 received, qint64 expected) { return onComponentProgress(received, expected); }))
{
    static const bool registered = [] {
        qRegisterMetaType<MessageRecord>();
        qRegisterMetaType<MailResult>();
        return true;
    }();
    Q_UNUSED(registered)
}

MailSession::~MailSession()
{
    // While the session is whole: signing out still reports to it.
    m_component->signOut();
}

void MailSession::CancelProgress() { m_run->stop(); }

bool MailSession::cancelled() const { return m_run->stopped(); }

MailResult MailSession::Connect()
{
    MailResult result = m_component->signIn();
    m_connected = result.ok();
    m_uids.clear();
    if (m_connected)
        for (const MailboxEntry &entry : m_component->mailbox())
            m_uids << entry.uid;
    return result;
}

qint32 MailSession::GetEmailCount() const { return m_connected ? qint32(m_uids.size()) : -1; }

MailResult MailSession::fetch(qint32 number, MessageRecord *record)
{
    if (number < 1 || number > m_uids.size())
        return MailResult::failure(MailFailure::ServerError, QStringLiteral("there is no message %1").arg(number));
    const QString uid = m_uids.at(number - 1);
    const QDateTime fetchedAt = QDateTime::currentDateTime();
    QByteArray raw;
    MailResult result = m_component->retrieve(uid, &raw);
    if (!result.ok() && !cancelled() && !m_component->signedIn()) {
        // The connection broke: sign in again once and try this message anew.
        if (m_component->signIn().ok())
            result = m_component->retrieve(uid, &raw);
    }
    if (!result.ok())
        return result;
    auto parsed = parseMessage(raw, fetchedAt);
    if (!parsed)
        return MailResult::failure(MailFailure::Unreadable, QStringLiteral("it arrived but could not be read as a message"));
    *record = std::move(*parsed);
    record->Number = number;
    record->Uid = uid;
    return {};
}

template <class OnMessage>
void MailSession::walkMessages(qint32 lStart, qint32 lEnd, OnMessage onMessage)
{
    m_maxCount = lEnd;
    m_last = lEnd;
    QStringList coming;
    for (qint32 i = qMax(lStart, 1); i <= qMin(lEnd, qint32(m_uids.size())); ++i)
        if (!m_run->skips(i))
            coming << m_uids.at(i - 1);
    m_component->expect(coming);
    for (qint32 i = lStart; i <= lEnd && i >= lStart; ++i) {
        if (m_run->skips(i))
            continue;
        if (!m_run->waitForRoom())
            return;
        m_current = i;
        emit ReadProgress(0, m_current, m_last); // a new message always shows
        m_sinceProgress.start();
        MessageRecord record;
        const MailResult result = fetch(i, &record);
        if (cancelled())
            return;
        if (result.ok()) {
            m_run->fetched(record.Raw.size());
            onMessage(record);
        } else {
            emit fetchFailed(i, result);
            m_run->consumed(); // nothing for the owner to consume
        }
        if (i == std::numeric_limits<qint32>::max())
            break;
    }
}

void MailSession::StartMailExtraction(qint32 lStart, qint32 lEnd)
{
    walkMessages(lStart, lEnd, [this](const MessageRecord &m) { emit MailExtractListing(m, m_current); });
}

void MailSession::StartExtraction(qint32 lStart, qint32 lEnd, bool ExtractOnFrom, bool ExtractOnSubject,
                                  bool ExtractOnMessage)
{
    walkMessages(lStart, lEnd, [&](const MessageRecord &m) {
        if (ExtractOnFrom)
            ScrapAddresses(m.From);
        if (ExtractOnSubject)
            ScrapAddresses(m.Subject);
        if (ExtractOnMessage)
            ScrapAddresses(m.PlainTextBody);
        m_run->consumed(m.Raw.size());
    });
}

void MailSession::ScrapAddresses(const QString &text)
{
    static const QRegularExpression address(
        QStringLiteral("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}\\b"),
        QRegularExpression::CaseInsensitiveOption);
    auto it = address.globalMatch(text);
    while (it.hasNext())
        emit ScrapAddressListing(it.next().captured(0), m_current);
}

bool MailSession::onComponentProgress(qint64 received, qint64 expected)
{
    if (cancelled())
        return false;
    // Only while messages are fetched, and at most every 100 ms, so the owner's queue is
    // not flooded.
    if (m_last > 0 && m_sinceProgress.isValid() && m_sinceProgress.elapsed() >= 100) {
        const int percent = expected > 0 ? int(qMin<qint64>(100, received * 100 / expected)) : 0;
        emit ReadProgress(percent, m_current, m_last);
        m_sinceProgress.start();
    }
    return true;
}

void MailSession::run(bool askRange)
{
    const MailResult signIn = Connect();
    if (!signIn.ok()) {
        if (!cancelled())
            emit signInFailed(signIn);
    } else {
        const qint32 count = GetEmailCount();
        emit signedIn(count, m_uids);
        std::optional<MessageRange> range;
        if (askRange)
            range = m_run->waitForRange();
        else if (count > 0)
            range = MessageRange{1, count};
        if (range && !cancelled())
            StartMailExtraction(range->first, range->last);
    }
    m_component->signOut();
    emit finished();
    deleteLater();
}
