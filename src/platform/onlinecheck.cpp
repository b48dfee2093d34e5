/*
 * Probes a host's port with a QTcpSocket, and the first of three events settles the result: a
 * connection, a socket error, or the 3-second timer. A shared flag lets only that first one act.
 * The socket is parented to owner, and the signal handlers and timer are bound to the socket.
 */
#include "onlinecheck.h"
#include "messagebox.h"

#include <QTcpSocket>
#include <QTimer>

void checkOnline(QObject *owner, MessageBoxService &boxes, const QString &host, int port,
                 std::function<void(bool online)> done)
{
    auto *probe = new QTcpSocket(owner);
    // Once only: the time limit may strike while the message box is open.
    auto settled = std::make_shared<bool>(false);
    auto finish = [probe, settled, &boxes, done = std::move(done)](bool online) {
        if (std::exchange(*settled, true))
            return;
        probe->abort();
        probe->deleteLater();
        if (!online)
            boxes.show(QStringLiteral("You must be online to use this software accurately."), BoxKind::Plain);
        if (done)
            done(online);
    };
    QObject::connect(probe, &QTcpSocket::connected, probe, [finish] { finish(true); });
    QObject::connect(probe, &QTcpSocket::errorOccurred, probe, [finish] { finish(false); });
    // Bound to the probe, so the timer is dropped once the probe is deleted.
    QTimer::singleShot(3000, probe, [finish] { finish(false); });
    probe->connectToHost(host, quint16(port));
}
