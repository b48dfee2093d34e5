/*
 * Listens on the loopback address for the browser's redirect. Each connection is read within a
 * byte limit and a time limit. Its request line is parsed for the query, which is passed on only
 * when it carries the expected state. Every visitor that sends a full request gets a small HTML
 * page, and the connection is closed. Sockets are children of the listener and delete themselves
 * once disconnected.
 */
#include "loopbackredirect.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {
// A browser's request for the redirect is a few hundred bytes, a kilobyte or two with its
// headers; nothing more is held for any visitor.
constexpr qint64 kMostRequestBytes = 16 * 1024;
// A visitor that sends nothing useful in this time is let go.
constexpr int kVisitMs = 10000;
// Visits at once; more wait in the queue of the listening socket.
constexpr int kMostVisits = 8;
} // namespace

LoopbackRedirect::LoopbackRedirect(QObject *parent) : QObject(parent)
{
    // This caps connections that are accepted but not yet taken; the loop below takes them as they
    // arrive.
    m_server.setMaxPendingConnections(kMostVisits);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can stand for several connections, so all waiting ones are
        // taken.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            visit(socket);
    });
}

bool LoopbackRedirect::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

void LoopbackRedirect::close() { m_server.close(); }

// The port comes from the bound server, so the address is meaningful only after listen succeeds.
QString LoopbackRedirect::uri() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }

std::optional<QUrlQuery> LoopbackRedirect::queryOf(const QByteArray &request)
{
    // Only the request line is read. For "GET /?code=c&state=s HTTP/1.1" it splits into three
    // words, and the query comes from the target "/?code=c&state=s".
    const qsizetype end = request.indexOf("\r\n");
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> words = request.left(end).split(' ');
    if (words.size() != 3 || words[0] != "GET" || !words[2].startsWith("HTTP/"))
        return std::nullopt;
    const QUrl target(QString::fromLatin1(words[1]));
    if (!target.isValid())
        return std::nullopt;
    return QUrlQuery(target);
}

void LoopbackRedirect::visit(QTcpSocket *socket)
{
    socket->setParent(this);
    // The socket buffers no more than the request limit, so a visitor cannot make it hold more.
    socket->setReadBufferSize(kMostRequestBytes);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The timer is bound to the socket, so it dies with the socket. A visitor still connected
    // after 10 s is aborted.
    QTimer::singleShot(kVisitMs, socket, [socket] { socket->abort(); });
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
        // Reading only the room left keeps the request at or under 16 KiB.
        request->append(socket->read(kMostRequestBytes - request->size()));
        // The request is complete only once the blank line ending its headers has arrived.
        if (!request->contains("\r\n\r\n")) {
            if (request->size() >= kMostRequestBytes)
                socket->abort(); // no browser's request: not held any longer
            return;
        }
        socket->disconnect(this); // one request per visit
        const std::optional<QUrlQuery> query = queryOf(*request);
        // The state is compared fully decoded. An empty expected state matches nothing, so an
        // unset listener accepts no answer.
        if (!query || query->queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != m_state
            || m_state.isEmpty())
            return reply(socket, "400 Bad Request",
                         tr("This is not the answer Vostrelle is waiting for. Nothing was signed in."));
        // The page's wording depends on the error item, but the answer is passed on either way,
        // and BrowserSignIn decides what it means.
        reply(socket, "200 OK",
              query->hasQueryItem(QStringLiteral("error"))
                  ? tr("The sign-in was not completed. You can close this page and return to Vostrelle.")
                  : tr("Signed in. You can close this page and return to Vostrelle."));
        emit answered(*query);
    });
}

void LoopbackRedirect::reply(QTcpSocket *socket, const QByteArray &status, const QString &text)
{
    // The text is HTML-escaped. Content-Length counts the page's UTF-8 bytes, not its characters.
    const QByteArray page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vostrelle</title></head><body><p>"
        + text.toHtmlEscaped().toUtf8() + "</p></body></html>";
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                  + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    // Pending bytes are written before the socket closes, and the disconnect then triggers its
    // deleteLater.
    socket->disconnectFromHost();
}
