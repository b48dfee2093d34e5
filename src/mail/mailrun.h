#pragma once
#include "mail/messagerange.h"

#include <QMutex>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <memory>
#include <optional>

class MailSession;

// What the owner of a mail run and the thread doing it share, safe from either thread:
// the stop request, the range the owner picks once the count is known, and how many
// fetched messages may wait for the owner unconsumed.
class MailRun {
public:
    void stop();
    bool stopped() const;

    // The owner's answer to the count: the messages to fetch, or nothing to end the run;
    // the numbers in `skip` are passed over without being fetched.
    void chooseRange(std::optional<MessageRange> range, QSet<qint32> skip = {});
    bool skips(qint32 number) const;
    // On the run's thread: waits for the owner's answer; nothing when stopped.
    std::optional<MessageRange> waitForRange();

    // At most `count` fetched messages wait for consumed(), and fetching pauses while those
    // waiting hold more than `bytes`; unlimited unless set.
    void limitFetchAhead(int count, qint64 bytes = -1);
    // A fetched message of `bytes` was taken by the owner (or none was made: 0).
    void consumed(qint64 bytes = 0);
    // On the run's thread: a message of `bytes` was fetched and now waits for the owner.
    void fetched(qint64 bytes);
    // On the run's thread: waits until one more message may be fetched; false when stopped.
    bool waitForRoom();

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    bool m_stopped = false;
    bool m_rangeChosen = false;
    std::optional<MessageRange> m_range;
    QSet<qint32> m_skip;
    int m_room = -1;
    qint64 m_byteLimit = -1;
    qint64 m_bytesWaiting = 0;
};

// The thread mail work runs on, so the windows never wait for the network. Runs started
// on it take turns; ending it stops the run in hand.
class MailThread {
public:
    MailThread();
    ~MailThread();
    MailThread(const MailThread &) = delete;
    MailThread &operator=(const MailThread &) = delete;

    // Moves the session to the thread and starts its run (see MailSession::run); the
    // session deletes itself when the run is over.
    void start(MailSession *session, bool askRange);

private:
    QThread m_thread;
    std::shared_ptr<MailRun> m_latest;
};
