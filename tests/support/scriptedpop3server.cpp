/*
 * A scriptable mail server for tests, listening on a free local port with a certificate generated
 * into a temporary folder. Each connection's lines are recorded and then answered through three
 * steps. answer() may hold answers back, answerFor() prefers an on() answer and otherwise asks
 * defaultAnswer(), and send() writes, drips, closes or silences. The POP3 default serves a
 * per-session view of the messages. The IMAP subclass replaces the default answer, the matching
 * key and the tag filling, and reuses the same connection handling. Retrieved messages are
 * remembered across sessions, while views and held answers belong to one socket.
 */
#include "scriptedpop3server.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <memory>

namespace {
QByteArray readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
} // namespace

ScriptedPop3Server::ScriptedPop3Server(const QList<QByteArray> &messages) : m_messages(messages)
{
    // The mail server script creates the certificate and key in m_certs before listening starts,
    // and execute() waits for it to finish.
    QProcess::execute(
        QStringLiteral("bash"),
        {QStringLiteral(VOSTRELLE_SOURCE_DIR "/scripts/mailserver.sh"), QStringLiteral("certs"), m_certs.path()});
    listen(QHostAddress::LocalHost, 0);
}

ScriptedPop3Server::~ScriptedPop3Server() = default;

QByteArray ScriptedPop3Server::multiline(const QByteArray &body)
{
    QList<QByteArray> lines = body.split('\n');
    // A body ending in a newline would leave an empty last piece that becomes a blank line, so
    // that piece is dropped. For example, "a\n.b\n" gives "a\r\n..b\r\n.\r\n".
    if (body.endsWith('\n'))
        lines.removeLast();
    QByteArray out;
    for (QByteArray line : lines) {
        // The CR is stripped so that CRLF input is not doubled when "\r\n" is added.
        if (line.endsWith('\r'))
            line.chop(1);
        out += (line.startsWith('.') ? "." : "") + line + "\r\n";
    }
    return out + ".\r\n";
}

void ScriptedPop3Server::incomingConnection(qintptr descriptor)
{
    // Connections are counted even when the server is mute, so a test can see that the client
    // connected.
    ++m_connections;
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    // The socket is a child of the server with no handlers, so it stays open and unread until the
    // server is destroyed.
    if (m_mute)
        return; // holds the connection open and says nothing
    socket->setLocalCertificate(QSslCertificate(readFile(m_certs.filePath(QStringLiteral("server.pem")))));
    socket->setPrivateKey(QSslKey(readFile(m_certs.filePath(QStringLiteral("server.key"))), QSsl::Rsa));
    // Over TLS the greeting waits until the handshake completes. A plain port greets at once,
    // below.
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { send(socket, m_greeting); });
    connect(socket, &QIODevice::readyRead, this, [this, socket] {
        // Once an answer has set the silent property, the remaining lines stay unread and
        // unrecorded. trimmed() drops the CRLF before the line is recorded and matched.
        while (socket->canReadLine() && !socket->property("silent").toBool()) {
            const QByteArray line = socket->readLine().trimmed();
            m_received << line;
            answer(socket, line);
        }
    });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    if (m_plain)
        send(socket, m_greeting);
    else
        socket->startServerEncryption();
}

void ScriptedPop3Server::send(QSslSocket *socket, const Answer &answer)
{
    if (answer.dripMs > 0) {
        // The timer is a child of the socket, so it goes away with it. Each tick writes one byte,
        // and an empty remainder stops the timer.
        auto *drip = new QTimer(socket);
        auto left = std::make_shared<QByteArray>(answer.bytes);
        connect(drip, &QTimer::timeout, socket, [socket, drip, left] {
            if (left->isEmpty()) {
                drip->stop();
                return;
            }
            socket->write(left->left(1));
            left->remove(0, 1);
        });
        drip->start(answer.dripMs);
        return;
    }
    socket->write(answer.bytes);
    socket->flush();
    // Close disconnects after the bytes are written. Silence marks the socket so the read loop
    // ignores everything that follows.
    if (answer.then == Then::Close)
        socket->disconnectFromHost();
    else if (answer.then == Then::Silence)
        socket->setProperty("silent", true);
}

ScriptedPop3Server::Answer ScriptedPop3Server::answerFor(QSslSocket *socket, const QByteArray &line)
{
    const QByteArray key = keyOf(line);
    // m_answers is a QMap, so keys are tried in sorted order and the first matching prefix wins.
    // With both "RETR" and "RETR 2" set, the line "RETR 2" gets the "RETR" answer.
    for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it)
        if (key.startsWith(it.key()))
            return fitted(it.value(), line);
    return defaultAnswer(socket, line);
}

void ScriptedPop3Server::answer(QSslSocket *socket, const QByteArray &line)
{
    const bool holding = m_held.contains(socket);
    // Holding starts at the line equal to m_holdFrom, whose own answer is held too, and lasts on
    // this socket until the line equal to m_holdUntil. Then every held answer goes out in order,
    // and a later m_holdFrom line starts a new hold. An empty m_holdFrom means no holding.
    if (!holding && (m_holdFrom.isEmpty() || line != m_holdFrom)) {
        send(socket, answerFor(socket, line));
        return;
    }
    m_held[socket].append(answerFor(socket, line));
    if (line == m_holdUntil)
        for (const Answer &held : m_held.take(socket))
            send(socket, held);
}

ScriptedPop3Server::Answer ScriptedPop3Server::defaultAnswer(QSslSocket *socket, const QByteArray &line)
{
    const QByteArray command = line.split(' ').first().toUpper();
    // The view is built on a session's first line and kept for the whole session, so RETR changes
    // only later sessions. For example, with five messages, page 2, and indexes 0 and 1 retrieved
    // earlier, the view is [2, 3].
    if (!m_views.contains(socket)) {
        QList<int> &view = m_views[socket];
        for (int i = 0; i < m_messages.size() && (m_page == 0 || view.size() < m_page); ++i)
            if (m_page == 0 || !m_retrieved.contains(i))
                view << i;
        // The view is dropped when its socket is destroyed.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_views.remove(socket); });
    }
    const QList<int> &view = m_views[socket];
    // A missing or non-numeric argument gives 0, which LIST and UIDL take as a request for the
    // whole listing.
    const int number = line.split(' ').value(1).toInt();
    if (command == "USER" || command == "PASS")
        return {"+OK\r\n"};
    if (command == "QUIT")
        return {"+OK bye\r\n", Then::Close};
    if (command == "CAPA")
        return {"+OK\r\nUSER\r\nUIDL\r\nPIPELINING\r\n.\r\n"};
    if ((command == "LIST" || command == "UIDL") && number == 0) {
        QByteArray listing = "+OK\r\n";
        for (int n = 1; n <= view.size(); ++n) {
            const int i = view[n - 1];
            listing += QByteArray::number(n) + ' '
                + (command == "LIST" ? QByteArray::number(m_messages[i].size()) : "uid-" + QByteArray::number(i + 1))
                + "\r\n";
        }
        return {listing + ".\r\n"};
    }
    if ((command == "LIST" || command == "UIDL") && number >= 1 && number <= view.size()) {
        const int i = view[number - 1];
        return {"+OK " + QByteArray::number(number) + ' '
                + (command == "LIST" ? QByteArray::number(m_messages[i].size()) : "uid-" + QByteArray::number(i + 1))
                + "\r\n"};
    }
    if (command == "RETR" && number >= 1 && number <= view.size()) {
        m_retrieved.insert(view[number - 1]);
        return {"+OK\r\n" + multiline(m_messages[view[number - 1]])};
    }
    // Any other command, or a number outside the view, gets an error.
    return {"-ERR unknown command\r\n"};
}

ScriptedImapServer::ScriptedImapServer(const QList<QByteArray> &messages) : ScriptedPop3Server(messages)
{
    setGreeting({"* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] scripted server ready\r\n"});
}

QByteArray ScriptedImapServer::fetched(int index) const
{
    const QByteArray &bytes = messages().at(index);
    // The UID is 10 times the 1-based position, so index 1 gives "* 2 FETCH (UID 20 BODY[] {n}"
    // followed by the n bytes.
    return "* " + QByteArray::number(index + 1) + " FETCH (UID " + QByteArray::number(10 * (index + 1)) + " BODY[] {"
        + QByteArray::number(bytes.size()) + "}\r\n" + bytes + ")\r\n";
}

ScriptedPop3Server::Answer ScriptedImapServer::defaultAnswer(QSslSocket *, const QByteArray &line)
{
    const QByteArray tag = line.left(line.indexOf(' '));
    const QByteArray command = keyOf(line).toUpper();
    QByteArray untagged;
    if (command.startsWith("CAPABILITY"))
        untagged = "* CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN\r\n";
    else if (command.startsWith("EXAMINE"))
        untagged = "* " + QByteArray::number(messages().size()) + " EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n";
    else if (command.startsWith("UID FETCH 1:*"))
        for (int i = 0; i < messages().size(); ++i)
            untagged += "* " + QByteArray::number(i + 1) + " FETCH (UID " + QByteArray::number(10 * (i + 1))
                + " RFC822.SIZE " + QByteArray::number(messages().at(i).size()) + ")\r\n";
    else if (command.startsWith("UID FETCH"))
        for (const QByteArray &uid : command.split(' ').value(2).split(','))
            if (const int index = uid.toInt() / 10 - 1; index >= 0 && index < messages().size())
                untagged += fetched(index);
    if (command.startsWith("LOGOUT"))
        return {"* BYE scripted server closing\r\n" + tag + " OK done\r\n", Then::Close};
    // Every other command, LOGIN and SELECT among them, gets a tagged OK.
    return {untagged + tag + " OK done\r\n"};
}
