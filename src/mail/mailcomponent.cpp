/*
 * Talks POP3 over a QSslSocket synchronously: every wait goes through waitFor(), which drains the
 * socket into Wire::buffer and spins the event loop until a predicate holds, a limit is hit or the
 * progress callback says stop. signIn() opens the connection, reads the greeting, sends USER and
 * PASS, asks CAPA for PIPELINING and lists the mailbox with LIST and UIDL, which indexMailbox()
 * maps by id and number. retrieve() fetches by id and, on a pipelining server, keeps RETR commands
 * ahead along the order given to expect(). A failure routed through fail() drops the connection,
 * so a new signIn() is needed.
 */
#include "mailcomponent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <deque>

namespace {
// The tick wakes the otherwise blocking processEvents() in waitFor(), so the stop callback and
// time limits are checked even while the server sends nothing.
constexpr int kTickMs = 50;
// A status line longer than this is not POP3.
constexpr qsizetype kMaxStatusLine = 64 * 1024;
// What a message may exceed its announced size by before it counts as a runaway answer.
qint64 allowedExcess(qint64 announced) { return qMax<qint64>(64 * 1024, announced / 4); }
// Without an announced size, no message is taken beyond this.
constexpr qint64 kUnannouncedLimit = qint64(512) * 1024 * 1024;
// What may be in flight at once on a server that allows pipelining: enough commands to keep
// a slow link busy, few enough announced bytes to keep memory small.
constexpr size_t kPipelineWindow = 256;
// Both limits are checked before each RETR is sent, so one large message can carry the total past
// this: 7 MiB in flight plus a 5 MiB message makes 12 MiB.
constexpr qint64 kPipelineBytes = 8 * 1024 * 1024;

bool isOk(const QByteArray &status) { return status.startsWith("+OK"); }

// The "n text" lines of a LIST or UIDL answer; lines without a message number are passed over.
QList<QPair<qint32, QByteArray>> numberedLines(const QByteArray &answer)
{
    QList<QPair<qint32, QByteArray>> lines;
    for (const QByteArray &line : answer.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const qint32 number = fields.value(0).toInt(&ok);
        if (ok && number > 0)
            lines.append({number, fields.value(1)});
    }
    return lines;
}
bool isErr(const QByteArray &status) { return status.startsWith("-ERR"); }
} // namespace

QString printableServerText(const QByteArray &line)
{
    // At most 200 bytes of the server's text, with control and format characters turned into
    // spaces and runs of spaces collapsed, so it fits on one line of an error text.
    QString text = QString::fromUtf8(line.left(200)).trimmed();
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    return text.simplified();
}

// m_wire is null whenever there is no connection; resetting it discards the socket, unread bytes
// and collected certificate errors together.
struct MailComponent::Wire {
    QSslSocket socket;
    QByteArray buffer; // received, not yet consumed
    QStringList sslErrors;
};

MailComponent::MailComponent(MailAccount account, Progress progress)
    : m_account(std::move(account)), m_progress(std::move(progress))
{
}

MailComponent::~MailComponent() { signOut(); }

QString MailComponent::server() const { return m_account.host; }

bool MailComponent::signedIn() const
{
    return m_wire && m_wire->socket.state() == QAbstractSocket::ConnectedState;
}

// readStatus() returns -ERR answers without passing through here, so a refused command leaves the
// connection usable, while a timeout, lost connection or malformed answer ends it and clears the
// pipeline counters.
MailResult MailComponent::fail(MailFailure kind, const QString &text)
{
    // After a failure the conversation's state is unknown: never send another command on it.
    if (m_wire)
        m_wire->socket.abort();
    m_wire.reset();
    m_sent.clear();
    m_bytesInFlight = 0;
    return MailResult::failure(kind, text);
}

// Certificate errors collected by open() are looked at first, then a failed handshake, then a
// break mid-message, which concerns one message only; anything else means the server is
// unreachable.
MailResult MailComponent::connectionLost(Phase phase)
{
    QSslSocket &socket = m_wire->socket;
    if (!m_wire->sslErrors.isEmpty())
        return fail(MailFailure::Untrusted,
                    QStringLiteral("The mail server %1 could not be trusted: its certificate was not accepted (%2).")
                        .arg(server(), m_wire->sslErrors.join(QStringLiteral("; "))));
    if (socket.error() == QAbstractSocket::SslHandshakeFailedError)
        // The handshake itself failed (no common protocol, the server hung up): not a
        // question of trust.
        return fail(MailFailure::Unreachable,
                    QStringLiteral("A secure connection to the mail server %1 on port %2 could not be made (%3).")
                        .arg(server()).arg(m_account.port).arg(socket.errorString()));
    if (phase == Phase::Transfer)
        return fail(MailFailure::Incomplete,
                    QStringLiteral("the connection ended before the message was complete (%1)")
                        .arg(socket.errorString()));
    return fail(MailFailure::Unreachable, QStringLiteral("The mail server %1 on port %2 cannot be reached (%3).")
                                              .arg(server()).arg(m_account.port).arg(socket.errorString()));
}

// New bytes reset the idle timer before ready() is asked, and ready() is asked before the socket
// state, so an answer that arrived just before the server closed is still taken.
MailResult MailComponent::waitFor(const std::function<bool()> &ready, Phase phase, qint64 expected,
                                  const std::function<qint64()> &received)
{
    QSslSocket &socket = m_wire->socket;
    QTimer tick; // the stop request and the time limits are looked at at least this often
    tick.start(kTickMs);
    // Status lines always wait under Phase::SigningIn, even during retrieval, so they get
    // connectSeconds and no rate check; only readMultiline() uses the transfer limits.
    const int idleLimitMs = 1000 * (phase == Phase::SigningIn ? m_account.connectSeconds : m_account.stallSeconds);
    QElapsedTimer idle;
    idle.start();
    // What had arrived when, to tell a server that trickles from one that sends.
    const qint64 windowMs = 1000LL * m_account.rateWindowSeconds;
    // Samples of (ms since start, bytes received); the front is kept as the newest sample at least
    // one window old. Example: a 30 s window with minimumRate 100 fails a transfer that gained
    // under 3000 bytes since that sample; nothing is judged in the first 30 s.
    std::deque<std::pair<qint64, qint64>> arrivals{{0, received()}};
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 before = m_wire->buffer.size();
        m_wire->buffer += socket.readAll();
        if (m_wire->buffer.size() != before)
            idle.restart();
        if (ready())
            return {};
        if (m_progress && !m_progress(received(), expected))
            return fail(MailFailure::Stopped, QStringLiteral("The download was stopped."));
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return connectionLost(phase);
        if (phase == Phase::Transfer && windowMs > 0) {
            arrivals.emplace_back(clock.elapsed(), received());
            while (arrivals.size() > 2 && arrivals[1].first <= clock.elapsed() - windowMs)
                arrivals.pop_front();
            const auto &[since, before] = arrivals.front();
            if (clock.elapsed() - since >= windowMs
                && received() - before < qint64(m_account.minimumRate) * m_account.rateWindowSeconds)
                return fail(MailFailure::Incomplete,
                            QStringLiteral("the server sent less than %1 bytes a second for %2 seconds")
                                .arg(m_account.minimumRate).arg(m_account.rateWindowSeconds));
        }
        if (idle.elapsed() >= idleLimitMs) {
            if (phase == Phase::Transfer)
                return fail(MailFailure::Incomplete,
                            QStringLiteral("the server sent nothing for %1 seconds").arg(m_account.stallSeconds));
            return fail(MailFailure::Unreachable,
                        QStringLiteral("The mail server %1 on port %2 cannot be reached (no answer within %3 seconds).")
                            .arg(server()).arg(m_account.port).arg(m_account.connectSeconds));
        }
        // Processed directly: a nested exec() would return at once once the thread is quitting.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// The sslErrors handler captures the Wire rather than this object, and its connection ends with
// the socket inside that Wire. A CA file, when given, replaces the default CA list; plain mode
// waits only for the TCP connection.
MailResult MailComponent::open()
{
    m_wire = std::make_unique<Wire>();
    QSslSocket &socket = m_wire->socket;
    Wire *wire = m_wire.get();
    QObject::connect(&socket, &QSslSocket::sslErrors, [wire](const QList<QSslError> &errors) {
        for (const QSslError &e : errors)
            wire->sslErrors << e.errorString();
    });
    if (!m_account.tls) {
        socket.connectToHost(m_account.host, quint16(m_account.port));
        return waitFor([&socket] { return socket.state() == QAbstractSocket::ConnectedState; }, Phase::SigningIn, 0,
                       [] { return qint64(0); });
    }
    QSslConfiguration tls = socket.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    if (!m_account.caFile.isEmpty())
        tls.setCaCertificates(QSslCertificate::fromPath(m_account.caFile, QSsl::Pem));
    socket.setSslConfiguration(tls);
    socket.setPeerVerifyName(m_account.host);
    socket.connectToHostEncrypted(m_account.host, quint16(m_account.port));
    return waitFor([&socket] { return socket.isEncrypted(); }, Phase::SigningIn, 0, [] { return qint64(0); });
}

// Gives up on the server once more than 64 KiB arrive without a line end. The line is trimmed of
// its CR and removed with its LF, leaving a following pipelined answer in the buffer. Example:
// "-ERR locked" becomes a ServerError with text "locked".
MailResult MailComponent::readStatus(QByteArray *status)
{
    QByteArray &buffer = m_wire->buffer;
    qsizetype end = -1;
    MailResult waited = waitFor([&] {
        end = buffer.indexOf('\n');
        return end >= 0 || buffer.size() > kMaxStatusLine;
    }, Phase::SigningIn, 0, [&] { return qint64(buffer.size()); });
    if (!waited.ok())
        return waited;
    if (end < 0)
        return fail(MailFailure::NotPop3, QStringLiteral("The server %1 on port %2 sent an endless line: it is not a POP3 mail server.")
                                              .arg(server()).arg(m_account.port));
    *status = buffer.left(end).trimmed();
    buffer.remove(0, end + 1);
    if (isOk(*status))
        return {};
    if (isErr(*status))
        return MailResult::failure(MailFailure::ServerError, printableServerText(status->mid(4)));
    return fail(MailFailure::NotPop3, QStringLiteral("The server %1 on port %2 does not answer as a POP3 mail server (it sent \"%3\").")
                                          .arg(server()).arg(m_account.port).arg(printableServerText(*status)));
}

MailResult MailComponent::command(const QByteArray &line, QByteArray *status)
{
    m_wire->socket.write(line + "\r\n");
    return readStatus(status);
}

// takeLines consumes only complete lines and stops at the terminating dot, so a partial line and
// any bytes of the next pipelined answer stay in the buffer; lines keep their CR LF.
MailResult MailComponent::readMultiline(QByteArray *out, qint64 expected)
{
    QByteArray &buffer = m_wire->buffer;
    // Example: 1000 announced bytes allow up to 66 536; without an announcement (-1) the cap is
    // 512 MiB.
    const qint64 limit = expected >= 0 ? expected + allowedExcess(expected) : kUnannouncedLimit;
    bool complete = false;
    auto takeLines = [&] {
        qsizetype pos = 0;
        for (qsizetype nl; !complete && (nl = buffer.indexOf('\n', pos)) >= 0; pos = nl + 1) {
            const qsizetype length = nl + 1 - pos;
            const char *line = buffer.constData() + pos;
            if (line[0] == '.') {
                if (length == 2 || (length == 3 && line[1] == '\r'))
                    complete = true; // the terminating line
                else
                    out->append(line + 1, length - 1); // a stuffed dot
            } else {
                out->append(line, length);
            }
        }
        buffer.remove(0, pos);
        // A line that never ends counts too.
        return complete || out->size() + buffer.size() > limit;
    };
    MailResult waited = waitFor(takeLines, Phase::Transfer, qMax<qint64>(0, expected),
                                [&] { return qint64(out->size()); });
    if (!waited.ok())
        return waited;
    // Reaching the limit also ends the wait, so an oversized or unterminated answer is caught here
    // and drops the connection.
    if (!complete || out->size() > limit)
        return fail(MailFailure::Incomplete, QStringLiteral("the server sent more than it announced (%1 bytes)").arg(expected));
    return {};
}

MailResult MailComponent::multiline(const QByteArray &line, QByteArray *answer)
{
    QByteArray status;
    if (MailResult r = command(line, &status); !r.ok())
        return r;
    return readMultiline(answer, -1);
}

MailResult MailComponent::listMailbox()
{
    m_mailbox.clear();
    // With pipelining both questions go out at once: one round trip instead of two.
    if (m_pipelining)
        m_wire->socket.write("LIST\r\nUIDL\r\n");
    // With pipelining each status is read in the order the two commands were written; without it
    // each command is sent and answered in turn.
    auto answer = [this](const QByteArray &line, QByteArray *out) {
        if (!m_pipelining)
            return multiline(line, out);
        QByteArray status;
        const MailResult r = readStatus(&status);
        return r.ok() ? readMultiline(out, -1) : r;
    };
    QByteArray listing;
    if (MailResult r = answer("LIST", &listing); !r.ok())
        return r;
    for (const auto &[number, size] : numberedLines(listing)) {
        bool sizeOk = false;
        const qint64 bytes = size.toLongLong(&sizeOk);
        // The message number stands as its id until UIDL supplies one; an unreadable size is
        // stored as -1.
        m_mailbox.append({number, sizeOk ? bytes : -1, QString::number(number)});
    }
    QByteArray uids;
    const MailResult uidl = answer("UIDL", &uids);
    // An -ERR to UIDL is accepted; any other failure has already dropped the connection.
    if (!uidl.ok() && uidl.kind() != MailFailure::ServerError)
        return uidl;
    // Without UIDL on this server the numbers serve as ids.
    QHash<qint32, QString> uidOf;
    for (const auto &[number, uid] : numberedLines(uids))
        if (!uid.isEmpty())
            uidOf.insert(number, QString::fromLatin1(uid));
    for (MailboxEntry &entry : m_mailbox)
        entry.uid = uidOf.value(entry.number, entry.uid);
    indexMailbox();
    return {};
}

MailResult MailComponent::signIn()
{
    signOut();
    if (MailResult r = open(); !r.ok())
        return r;
    QByteArray status;
    // An -ERR greeting goes through fail(), which closes the connection.
    if (MailResult r = readStatus(&status); !r.ok())
        return r.kind() == MailFailure::ServerError
            ? fail(MailFailure::ServerError, QStringLiteral("The mail server %1 turned the connection away: %2").arg(server(), r.text()))
            : r;
    for (const QByteArray &line : {"USER " + m_account.user.toUtf8(), "PASS " + m_account.password.toUtf8()}) {
        MailResult r = command(line, &status);
        // An -ERR to either USER or PASS is reported as a refused login and ends the connection.
        if (r.kind() == MailFailure::ServerError)
            return fail(MailFailure::LoginDenied, QStringLiteral("The mail server refused the user name or password."));
        if (!r.ok())
            return r;
    }
    // RFC 2449: with PIPELINING the client may send commands without waiting for answers.
    m_pipelining = false;
    // Reset on every sign-in, so a new connection inherits neither the capability nor answers
    // pending from the old one.
    m_sent.clear();
    QByteArray capabilities;
    const MailResult capa = multiline("CAPA", &capabilities);
    // A server without CAPA answers -ERR and is then taken as not pipelining.
    if (!capa.ok() && capa.kind() != MailFailure::ServerError)
        return capa;
    for (const QByteArray &line : capabilities.split('\n'))
        m_pipelining = m_pipelining || line.trimmed().toUpper() == "PIPELINING";
    return listMailbox();
}

void MailComponent::indexMailbox()
{
    m_numberOf.clear();
    m_sizeOf.clear();
    for (const MailboxEntry &entry : std::as_const(m_mailbox)) {
        m_numberOf.insert(entry.uid, entry.number);
        m_sizeOf.insert(entry.number, entry.size);
    }
}

qint32 MailComponent::numberOf(const QString &uid) const { return m_numberOf.value(uid, 0); }

// The order in which the caller will ask retrieve() for messages; sendAhead() sends RETRs along it
// from m_nextExpected.
void MailComponent::expect(const QStringList &uids)
{
    m_expected = uids;
    m_nextExpected = 0;
}

void MailComponent::sendRetr(qint32 number)
{
    m_wire->socket.write("RETR " + QByteArray::number(number) + "\r\n");
    // m_sent lists, oldest first, the numbers whose answers are still unread; an unknown size (-1)
    // adds nothing to m_bytesInFlight.
    m_sent.push_back(number);
    m_bytesInFlight += qMax<qint64>(0, m_sizeOf.value(number));
}

void MailComponent::sendAhead()
{
    while (m_pipelining && m_sent.size() < kPipelineWindow && m_bytesInFlight < kPipelineBytes
           && m_nextExpected < m_expected.size()) {
        if (const qint32 number = numberOf(m_expected.at(m_nextExpected++)); number > 0)
            sendRetr(number);
    }
}

// Answers must be read in sending order. Example: after expect({a, b, c}) with pipelining, RETR 1,
// 2 and 3 may be in flight; asking for c first reads and drops the answers to 1 and 2, then reads
// 3. Dropped answers may be -ERR; only a lost connection stops the loop.
MailResult MailComponent::retrieve(const QString &uid, QByteArray *raw)
{
    raw->clear();
    const qint32 number = numberOf(uid);
    if (number <= 0)
        return MailResult::failure(MailFailure::ServerError, QStringLiteral("the message is no longer on the server"));
    if (!signedIn())
        return MailResult::failure(MailFailure::Unreachable, QStringLiteral("the connection to the mail server was lost"));
    // Answers come in the order the commands went out: those in flight before this one
    // (asked for out of the expected order) are read and dropped.
    auto takeFront = [this] {
        m_bytesInFlight -= qMax<qint64>(0, m_sizeOf.value(m_sent.front()));
        m_sent.pop_front();
    };
    while (!m_sent.empty() && m_sent.front() != number) {
        takeFront();
        QByteArray status, dropped;
        if (MailResult r = readStatus(&status); r.ok())
            r = readMultiline(&dropped, -1);
        if (!signedIn())
            return MailResult::failure(MailFailure::Unreachable, QStringLiteral("the connection to the mail server was lost"));
    }
    // Nothing in flight for this id: it is sent now and the plan moves past it, so sendAhead()
    // does not ask for it again.
    if (m_sent.empty()) {
        sendRetr(number);
        const qsizetype at = m_expected.indexOf(uid, m_nextExpected);
        if (at >= 0)
            m_nextExpected = at + 1;
    }
    // Topped up before reading, so the server keeps sending while this answer is read; takeFront()
    // then removes this message's own entry.
    sendAhead();
    takeFront();
    QByteArray status;
    MailResult r = readStatus(&status);
    if (r.kind() == MailFailure::ServerError)
        return MailResult::failure(MailFailure::ServerError, QStringLiteral("the server refused it (%1)").arg(r.text()));
    if (!r.ok())
        return r;
    // Room for the whole message at once: growing step by step would hold up to twice its size.
    const qint64 announced = m_sizeOf.value(number, -1);
    // A message announced above 64 MiB starts with 64 MiB reserved and grows from there.
    if (announced > 0)
        raw->reserve(qsizetype(qMin<qint64>(announced + 1024, qint64(64) * 1024 * 1024)));
    return readMultiline(raw, announced);
}

void MailComponent::signOut()
{
    if (!m_wire)
        return;
    // QUIT waits at most 2 s through the lowered connectSeconds, restored afterwards; its answer
    // is ignored.
    if (signedIn()) {
        // A short wait for the farewell: the server then frees the mailbox for other clients.
        const int limit = m_account.connectSeconds;
        m_account.connectSeconds = 2;
        QByteArray status;
        (void)command("QUIT", &status);
        m_account.connectSeconds = limit;
    }
    // command() may have failed and reset m_wire through fail(), hence the second check.
    if (m_wire)
        m_wire->socket.abort();
    m_wire.reset();
}
