#include "eventpump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

void pumpEvents() { QCoreApplication::processEvents(); }

bool EventWait::until(const std::function<bool()> &done, int limitMs)
{
    // Events are processed directly rather than through a nested exec(), which returns at
    // once for good after the application was asked to quit.
    const QDeadlineTimer deadline(limitMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(limitMs));
    QTimer limit; // wakes the wait when the time is up
    limit.setSingleShot(true);
    if (limitMs >= 0)
        limit.start(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void EventWait::wake()
{
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}
