/*
 * Drives a QSslSocket for a protocol client on a worker thread, where every call blocks. open
 * connects and, on a TLS port, waits out the handshake in awaitEncrypted; startEncryption does the
 * same later on a plain port. await polls the socket in kTickMs slices and feeds what arrives to
 * the caller's Reader until it reports done. Each blocking step asks the progress callback whether
 * to go on, and every failure goes through fail, which aborts the socket so nothing more is sent.
 * Certificate errors are gathered as the socket reports them and turned into a user's text only
 * once the connection is found lost.
 */
#include "mailconnection.h"
#include "platform/untrustedtext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <deque>

namespace {
// The stop request and the time limits are looked at at least this often.
constexpr int kTickMs = 50;
} // namespace

// The user name, password and token are checked alike: the first one holding CR, LF or NUL fails
// the whole account; empty ones pass.
MailResult checkCredentials(const MailAccount &account)
{
    for (const QString &text : {account.user, account.password, account.accessToken})
        if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0)))
            return MailResult::failure(
                MailFailure::UnsafeCredentials,
                QStringLiteral("The user name or password holds a line break or NUL character; nothing was sent."));
    return {};
}

MailConnection::MailConnection(const MailAccount &account, Progress progress)
    : m_account(account), m_progress(std::move(progress)), m_signInSeconds(account.connectSeconds)
{
    // The list grows over every handshake and is not cleared here; connectionLost reads it to tell
    // a question of trust from a broken line.
    QStringList *sslErrors = &m_sslErrors;
    QObject::connect(&m_socket, &QSslSocket::sslErrors, [sslErrors](const QList<QSslError> &errors) {
        for (const QSslError &e : errors)
            *sslErrors << e.errorString();
    });
}

MailConnection::~MailConnection() { m_socket.abort(); }

bool MailConnection::connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

void MailConnection::write(const QByteArray &bytes)
{
    // An empty write is skipped, so converse with nothing to send just goes on to read.
    if (!bytes.isEmpty())
        m_socket.write(bytes);
}

MailResult MailConnection::fail(MailFailure kind, const QString &text)
{
    // Aborting first leaves the socket unconnected, so any later wait on it fails at once.
    m_socket.abort();
    return MailResult::failure(kind, text);
}

MailResult MailConnection::stopped() { return fail(MailFailure::Stopped, downloadStoppedText()); }

// Reports m_signInSeconds, the limit setSignInSeconds may have shortened.
MailResult MailConnection::noAnswer()
{
    return fail(MailFailure::Unreachable,
                QStringLiteral("The mail server %1 on port %2 cannot be reached (no answer within %3 seconds).")
                    .arg(m_account.host)
                    .arg(m_account.port)
                    .arg(m_signInSeconds));
}

// The checks go from the most particular cause to the least: gathered certificate errors
// (Untrusted), a failed handshake, a break in the middle of a transfer (Incomplete), and last any
// other loss (Unreachable).
MailResult MailConnection::connectionLost(Phase phase)
{
    if (!m_sslErrors.isEmpty()) {
        // In words a user can check: whom the certificate names, who vouches for it, until when.
        const QSslCertificate certificate = m_socket.peerCertificate();
        // A handshake that ended before the server showed a certificate leaves the text without
        // the issued-for part.
        const QString whose = certificate.isNull()
            ? QString()
            : QStringLiteral(" (issued for %1 by %2, valid until %3)")
                  .arg(certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")),
                       certificate.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")),
                       QLocale().toString(certificate.expiryDate().date(), QLocale::ShortFormat));
        return fail(MailFailure::Untrusted,
                    QStringLiteral("The mail server %1 could not be trusted: its certificate%2 was not accepted (%3).")
                        .arg(m_account.host, whose, m_sslErrors.join(QStringLiteral("; "))));
    }
    if (m_socket.error() == QAbstractSocket::SslHandshakeFailedError)
        // The handshake itself failed (no common protocol, the server hung up): not a
        // question of trust.
        return fail(MailFailure::Unreachable,
                    QStringLiteral("A secure connection to the mail server %1 on port %2 could not be made (%3).")
                        .arg(m_account.host)
                        .arg(m_account.port)
                        .arg(m_socket.errorString()));
    if (phase == Phase::Transfer)
        return fail(
            MailFailure::Incomplete,
            QStringLiteral("the connection ended before the message was complete (%1)").arg(m_socket.errorString()));
    return fail(MailFailure::Unreachable,
                QStringLiteral("The mail server %1 on port %2 cannot be reached (%3).")
                    .arg(m_account.host)
                    .arg(m_account.port)
                    .arg(m_socket.errorString()));
}

MailResult MailConnection::await(const Reader &reader, Phase phase, qint64 expected)
{
    // Blocking waits: the window's thread must never get here.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()
             || !QCoreApplication::instance()->inherits("QGuiApplication"));
    // The idle limit depends on the phase: with connectSeconds 20 and stallSeconds 60, a sign-in
    // answer gets 20000 ms of silence and a transfer 60000 ms.
    const int idleLimitMs = 1000 * (phase == Phase::SigningIn ? m_signInSeconds : m_account.stallSeconds);
    QElapsedTimer idle, clock;
    idle.start();
    clock.start();
    // What had arrived when, to tell a server that trickles from one that sends.
    const qint64 windowMs = 1000LL * m_account.rateWindowSeconds;
    // Pairs of (ms since the wait began, bytes of the answer). The first pair holds what was
    // already in hand, so the first window is measured from the start.
    std::deque<std::pair<qint64, qint64>> arrivals {{0, reader.partialBytes()}};
    for (;;) {
        // An answer in hand is given before more is read: what the server sends ahead waits in
        // the network's buffers, not in this process.
        if (reader.done())
            return {};
        if (const QByteArray bytes = m_socket.readAll(); !bytes.isEmpty()) {
            idle.restart();
            reader.feed(bytes);
        }
        if (reader.done())
            return {};
        const qint64 received = reader.partialBytes();
        // A negative `expected` reaches the callback as 0, "unknown".
        if (m_progress && !m_progress(received, qMax<qint64>(0, expected)))
            return stopped();
        // The state is checked after reading, so bytes that came before the server hung up are
        // still fed.
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return connectionLost(phase);
        // A window of 0 seconds or less turns the rate check off.
        if (phase == Phase::Transfer && windowMs > 0) {
            arrivals.emplace_back(clock.elapsed(), received);
            // Keeps as the front the newest sample at least one window old. With a 30000 ms
            // window, samples at 0, 10000, 31000 and elapsed 40000, the cut-off is 10000, so only
            // the 0 sample goes and the front is the 10000 one.
            while (arrivals.size() > 2 && arrivals[1].first <= clock.elapsed() - windowMs)
                arrivals.pop_front();
            const auto &[since, before] = arrivals.front();
            // No verdict is given until a whole window has passed since the front sample. From
            // there, with minimumRate 100 and a 30 s window, fewer than 3000 bytes fail.
            if (clock.elapsed() - since >= windowMs
                && received - before < qint64(m_account.minimumRate) * m_account.rateWindowSeconds)
                return fail(MailFailure::Incomplete,
                            QStringLiteral("the server sent less than %1 bytes a second for %2 seconds")
                                .arg(m_account.minimumRate)
                                .arg(m_account.rateWindowSeconds));
        }
        // Only arriving bytes restart the idle timer; progress ticks do not.
        if (idle.elapsed() >= idleLimitMs) {
            if (phase == Phase::Transfer)
                return fail(MailFailure::Incomplete,
                            QStringLiteral("the server sent nothing for %1 seconds").arg(m_account.stallSeconds));
            return noAnswer();
        }
        // Returns early when data arrives, else after kTickMs, so the stop request and limits are
        // looked at at least that often.
        m_socket.waitForReadyRead(kTickMs);
    }
}

MailResult MailConnection::open()
{
    if (m_progress && !m_progress(0, 0))
        return stopped();
    // Configured even for a plain port, so a later startEncryption checks the certificate the same
    // way.
    configureTls();
    if (m_account.tls)
        m_socket.connectToHostEncrypted(m_account.host, quint16(m_account.port));
    else
        m_socket.connectToHost(m_account.host, quint16(m_account.port));
    // A connection attempt cannot be waited for in slices (a timed-out wait abandons it):
    // it has the whole sign-in limit; the handshake after it is looked at tick by tick.
    if (!m_socket.waitForConnected(1000 * m_account.connectSeconds))
        return connectionLost(Phase::SigningIn);
    // A plain port is done once connected; its encryption comes later through startEncryption.
    return m_account.tls ? awaitEncrypted() : MailResult();
}

MailResult MailConnection::startEncryption()
{
    m_socket.startClientEncryption();
    return awaitEncrypted();
}

void MailConnection::configureTls()
{
    QSslConfiguration tls = m_socket.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    if (!m_account.caFile.isEmpty())
        tls.setCaCertificates(QSslCertificate::fromPath(m_account.caFile, QSsl::Pem));
    m_socket.setSslConfiguration(tls);
    // The certificate must match the account's host name, even when the own CA file is used.
    m_socket.setPeerVerifyName(m_account.host);
}

// Has its own clock, so a TLS port may take up to twice connectSeconds in all: one for the
// connection, one for the handshake.
MailResult MailConnection::awaitEncrypted()
{
    QElapsedTimer clock;
    clock.start();
    while (!m_socket.isEncrypted()) {
        if (m_progress && !m_progress(0, 0))
            return stopped();
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return connectionLost(Phase::SigningIn);
        if (clock.elapsed() >= 1000 * m_account.connectSeconds)
            return noAnswer();
        m_socket.waitForEncrypted(kTickMs);
    }
    return {};
}

std::unique_ptr<MailLink> makeMailLink(const MailLinkMaker &maker, const MailAccount &account,
                                       const MailLink::Progress &progress)
{
    // An empty maker gives the real socket; a test's maker gives its scripted link.
    return maker ? maker(account, progress) : std::make_unique<MailConnection>(account, progress);
}

QString printableServerText(const QByteArray &line)
{
    // Cut to 200 bytes before decoding; then each character steersDisplay flags becomes a space,
    // and simplified folds runs of spaces into one.
    QString text = QString::fromUtf8(line.left(200)).trimmed();
    for (QChar &c : text)
        if (steersDisplay(c))
            c = QLatin1Char(' ');
    return text.simplified();
}
