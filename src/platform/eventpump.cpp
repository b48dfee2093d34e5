#include "eventpump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

void pumpEvents() { QCoreApplication::processEvents(); }

bool EventWait::until(const std::function<bool()> &done, int limitMs)
{
    QEventLoop loop;
    QTimer limit;
    bool timedOut = false;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    if (limitMs >= 0)
        limit.start(limitMs);
    QEventLoop *outer = std::exchange(m_loop, &loop);
    while (!done() && !timedOut)
        loop.exec();
    m_loop = outer;
    return done();
}

void EventWait::wake()
{
    if (m_loop)
        m_loop->quit();
}
