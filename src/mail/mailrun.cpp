/*
 * Shares one run's state between its owner and the mail thread. Each MailRun method takes the one
 * mutex, and those that change what a waiter waits on wake m_changed, so waitForRange and
 * waitForRoom on the run's thread see stop, chooseRange and consumed from the owner. MailThread
 * starts its QThread when it is built and queues each session's run on it.
 */
#include "mailrun.h"
#include "mail/mailsession.h"

void MailRun::stop()
{
    QMutexLocker lock(&m_mutex);
    m_stopped = true;
    m_changed.wakeAll();
}

bool MailRun::stopped() const
{
    QMutexLocker lock(&m_mutex);
    return m_stopped;
}

void MailRun::chooseRange(std::optional<MessageRange> range, QSet<qint32> skip)
{
    QMutexLocker lock(&m_mutex);
    m_range = range;
    m_skip = std::move(skip);
    m_rangeChosen = true;
    m_changed.wakeAll();
}

std::optional<MessageRange> MailRun::waitForRange()
{
    QMutexLocker lock(&m_mutex);
    while (!m_rangeChosen && !m_stopped)
        m_changed.wait(&m_mutex);
    return m_stopped ? std::nullopt : m_range;
}

bool MailRun::skips(qint32 number) const
{
    QMutexLocker lock(&m_mutex);
    return m_skip.contains(number);
}

void MailRun::limitFetchAhead(int count, qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_room = count;
    m_byteLimit = bytes;
}

// Room is given back only when a count limit is set, so -1 keeps meaning unlimited. The clamp
// keeps a larger or repeated report from driving the waiting bytes below zero.
void MailRun::consumed(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_bytesWaiting = qMax<qint64>(0, m_bytesWaiting - bytes);
    if (m_room >= 0)
        ++m_room;
    m_changed.wakeAll();
}

void MailRun::fetched(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_bytesWaiting += bytes;
}

// Example: after limitFetchAhead(2), two calls pass and bring the room to 0, and a third waits
// until consumed(). Stopping always releases the wait.
bool MailRun::waitForRoom()
{
    QMutexLocker lock(&m_mutex);
    while ((m_room == 0 || (m_byteLimit >= 0 && m_bytesWaiting > m_byteLimit)) && !m_stopped)
        m_changed.wait(&m_mutex);
    if (m_room > 0)
        --m_room;
    return !m_stopped;
}

MailThread::MailThread()
{
    m_thread.setObjectName(QStringLiteral("mail"));
    m_thread.start();
}

// Stopping the run last started wakes it from either wait, so wait() is not left blocked on a run
// that waits for the owner.
MailThread::~MailThread()
{
    if (m_latest)
        m_latest->stop();
    m_thread.quit();
    m_thread.wait();
}

void MailThread::start(MailSession *session, bool askRange)
{
    m_latest = session->control();
    session->moveToThread(&m_thread);
    // A session still waiting its turn when the thread ends goes with it.
    QObject::connect(&m_thread, &QThread::finished, session, &QObject::deleteLater);
    QMetaObject::invokeMethod(
        session, [session, askRange] { session->run(askRange); }, Qt::QueuedConnection);
}
