#include "benchwait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

bool EventWait::until(const std::function<bool()> &done, int limitMs)
{
    // Events are processed directly rather than through a nested exec(), which returns at
    // once for good after the application was asked to quit.
    // The timer itself says when the time is up: a wait that outlived its only timer would
    // block for good.
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer); // a wait is at least as long as asked
    bool timedOut = false;
    QObject::connect(&limit, &QTimer::timeout, [&timedOut] { timedOut = true; });
    if (limitMs >= 0)
        limit.start(limitMs);
    while (!done()) {
        if (timedOut)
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
