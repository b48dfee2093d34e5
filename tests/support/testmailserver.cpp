/*
 * Starts and stops a real mail server for tests by running a shell script on a temporary directory
 * owned by the object, then reads and changes that server's Maildirs straight from disk. The
 * constructor picks four distinct free local ports. It passes the first port and the accounts as
 * arguments, the other three ports and the SASL mechanisms as environment variables, and records
 * either success or the script's output. The destructor runs the same script with stop on the same
 * directory. mailboxFiles, mailboxNames, renumber and deliver all work on home/<user>/Maildir
 * under that directory.
 */
#include "testmailserver.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <memory>
#include <vector>

namespace {
// Built at compile time by joining the source-directory macro with the script's relative path, so
// tests find it from any working directory.
QString script() { return QStringLiteral(VOSTRELLE_SOURCE_DIR "/scripts/mailserver.sh"); }
} // namespace

QString TestMailServer::fixtureDir() { return QStringLiteral(VOSTRELLE_SOURCE_DIR "/tests/fixtures/mail"); }

int TestMailServer::freePort()
{
    // Port 0 lets the system choose, and serverPort() reads back its choice before the probe
    // closes on return.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

namespace {
// Ports free now, each another: the probes stay open until all are picked, or the system may
// hand out a port just let go twice.
QList<int> freePorts(int count)
{
    // QTcpServer can't be copied or moved, so each probe is held by pointer; the vector frees them
    // all on return, after every port has been read.
    std::vector<std::unique_ptr<QTcpServer>> probes;
    QList<int> ports;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_unique<QTcpServer>());
        probes.back()->listen(QHostAddress::LocalHost, 0);
        ports << probes.back()->serverPort();
    }
    return ports;
}
} // namespace

TestMailServer::TestMailServer(const QList<Account> &accounts, const QString &mechanisms)
{
    // Taken in one call so the four ports differ: index 0 is port(), 1 the plain POP3 port, 2 and
    // 3 the two IMAP ports.
    const QList<int> ports = freePorts(4);
    m_port = ports[0];
    QStringList args {script(), QStringLiteral("start"), m_dir.path(), QString::number(m_port)};
    // Each account becomes one argument, user:password:seedDir, after the start, directory and
    // port arguments.
    for (const Account &a : accounts)
        args << a.user + QLatin1Char(':') + a.password + QLatin1Char(':') + a.seedDir;
    QProcess process;
    // Merged channels put stderr in the same buffer, so the readAll below holds everything the
    // script printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A plain port too, where the client must ask for encryption (STLS) before signing in.
    m_plainPort = ports[1];
    // Starts from the caller's environment so bash and the script keep PATH and the rest, then
    // adds what the arguments don't carry.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VOSTRELLE_PLAIN_PORT"), QString::number(m_plainPort));
    env.insert(QStringLiteral("VOSTRELLE_AUTH_MECHANISMS"), mechanisms);
    m_imapPort = ports[2];
    m_imapPlainPort = ports[3];
    env.insert(QStringLiteral("VOSTRELLE_IMAP_PORT"), QString::number(m_imapPort));
    env.insert(QStringLiteral("VOSTRELLE_IMAP_PLAIN_PORT"), QString::number(m_imapPlainPort));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("bash"), args);
    process.waitForFinished(60000);
    // Counts as running only if the script ended on its own with exit code 0; a crash or any
    // nonzero code keeps m_running false.
    m_running = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!m_running)
        m_error = QString::fromLocal8Bit(process.readAll());
}

TestMailServer::~TestMailServer()
{
    // Members are destroyed after the destructor body, so m_dir still exists when stop runs. The
    // script is run even when start failed.
    QProcess::execute(QStringLiteral("bash"), {script(), QStringLiteral("stop"), m_dir.path()});
}

QStringList TestMailServer::mailboxFiles(const QString &user) const
{
    QStringList files;
    for (const QString &path : mailboxNames(user)) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        // The name's flags may change on the server; the content may not.
        files << QString::number(qHash(f.readAll()));
    }
    // Sorted hashes compare as a multiset: the same messages found in another order give the same
    // list.
    files.sort();
    return files;
}

QStringList TestMailServer::mailboxNames(const QString &user) const
{
    QStringList names;
    QDirIterator it(m_dir.path() + QStringLiteral("/home/") + user + QStringLiteral("/Maildir"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only cur/ and new/ hold delivered messages, so tmp/ files and the server's own files
        // elsewhere in the Maildir are left out.
        if (path.contains(QStringLiteral("/cur/")) || path.contains(QStringLiteral("/new/")))
            names << path;
    }
    names.sort();
    return names;
}

bool TestMailServer::renumber(const QString &user) const
{
    bool removed = false;
    // Matches the uid list, uidvalidity and index files in every folder of the account.
    QDirIterator it(
        m_dir.path() + QStringLiteral("/home/") + user + QStringLiteral("/Maildir"),
        {QStringLiteral("dovecot-uidlist"), QStringLiteral("dovecot-uidvalidity*"), QStringLiteral("dovecot.index*")},
        QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        removed = QFile::remove(it.next()) || removed;
    return removed;
}

bool TestMailServer::deliver(const QString &user, const QByteArray &message) const
{
    const QString home = m_dir.path() + QStringLiteral("/home/") + user + QStringLiteral("/Maildir");
    // Unique as a delivery agent's: two deliveries in one second must not share a name.
    static int delivered = 0;
    const QString name =
        QStringLiteral("%1.M1P%2.delivered").arg(QDateTime::currentSecsSinceEpoch() + 100000000).arg(++delivered);
    // Written into tmp/ first, as the Maildir convention asks, so new/ never holds a half-written
    // file.
    QFile file(home + QStringLiteral("/tmp/") + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size())
        return false;
    file.close();
    // The server's own user must own it; then it moves into new/ as a delivery agent does.
    return QProcess::execute(QStringLiteral("chown"), {QStringLiteral("dovecot:dovecot"), file.fileName()}) == 0
        && QFile::rename(file.fileName(), home + QStringLiteral("/new/") + name);
}

QString TestMailServer::seedWithLargeMessage(const QString &parent)
{
    const QString seed = parent + QStringLiteral("/seed-large");
    // mkpath also succeeds if the folder exists, and QFile::copy won't replace an existing file,
    // so a second call keeps the earlier copies.
    QDir().mkpath(seed);
    const QStringList names = QDir(fixtureDir()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (const QString &name : names)
        QFile::copy(fixtureDir() + QLatin1Char('/') + name, seed + QLatin1Char('/') + name);
    QFile big(seed + QStringLiteral("/99-large.eml"));
    big.open(QIODevice::WriteOnly);
    big.write("From: Archive Robot <robot@archive.example>\r\nTo: user@tarvel.com\r\n"
              "Subject: Large archive message\r\nDate: Tue, 10 Nov 2026 07:00:00 +0000\r\n"
              "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n");
    const QByteArray line =
        QByteArray("Line of the large message, filler text to reach five megabytes. ").repeated(1) + "\r\n";
    // Integer division: each line is 66 bytes with CRLF, so 5242880 / 66 gives 79437 lines,
    // 5242842 bytes of body, just under 5 MiB before the headers and the end marker.
    for (int i = 0; i < 5 * 1024 * 1024 / line.size(); ++i)
        big.write(line);
    big.write("END-OF-LARGE-MESSAGE\r\n");
    return seed;
}
