#include "ledger.h"
#include "mime/maildate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <unistd.h>

namespace {
QString field(QString text)
{
    // Tabs and line ends would split a line: they never occur in UIDLs, dates or our names.
    return text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}
} // namespace

Ledger::Ledger(const QString &folder, QString account)
    : m_path(QDir(folder).filePath(fileName())), m_account(std::move(account)),
      m_lock(std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral(".vostrelle-ledger.lock"))))
{
}

Ledger::~Ledger() = default;

Done Ledger::lock(int waitMs)
{
    m_lock->setStaleLockTime(0); // a run that died leaves a lock that is not stale by age, only by its process
    if (m_lock->tryLock(waitMs))
        return {};
    qint64 pid = 0;
    QString host, program;
    if (m_lock->getLockInfo(&pid, &host, &program))
        return Done::failure(FailureKind::Busy,
                             QStringLiteral("%1 (process %2 on %3)").arg(program).arg(pid).arg(host));
    return Done::failure(FailureKind::Busy,
                         QStringLiteral("%1 cannot be created")
                             .arg(QFileInfo(m_path).dir().filePath(QStringLiteral(".vostrelle-ledger.lock"))));
}

namespace {
// Why the ledger at `path` may be neither read nor written: a link or a pipe would have the lines
// written where it leads, or block the run. Done when it is a plain file or not there.
Done plainFileOrNone(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return failed(QStringLiteral("%1 is not a plain file").arg(path));
    return {};
}

// Reads the ledger at `path` line by line into `each`.
Done readLedgerFile(const QString &path, const std::function<void(const LedgerLine &)> &each, QStringList *warnings)
{
    if (Done plain = plainFileOrNone(path); !plain.ok())
        return plain;
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    // Lines are far shorter than this: a longer one is damage, and is not held in memory whole.
    constexpr qint64 kLongestLine = 4096;
    int number = 0;
    QByteArray raw;
    while (!file.atEnd()) {
        raw = file.readLine(kLongestLine);
        ++number;
        bool tooLong = false;
        for (QByteArray rest = raw; !rest.endsWith('\n') && !file.atEnd(); tooLong = true)
            rest = file.readLine(kLongestLine);
        const QStringList fields = QString::fromUtf8(raw).chopped(raw.endsWith('\n') ? 1 : 0).split(QLatin1Char('\t'));
        // Lines of earlier versions have no checksums, or only the message's.
        const bool complete = !tooLong && raw.endsWith('\n') && fields.size() >= 5 && fields.size() <= 7
            && !fields[1].isEmpty() && !fields[3].isEmpty() && QDateTime::fromString(fields[4], Qt::ISODate).isValid();
        if (!complete) {
            warnings->append(QStringLiteral("%1, line %2: damaged, passed over").arg(path).arg(number));
            continue;
        }
        each({fields[0], fields[1], fields[2], fields[3], fields[4], fields.value(5), fields.value(6)});
    }
    return {};
}
} // namespace

Done Ledger::load(QStringList *warnings)
{
    return readLedgerFile(
        m_path,
        [this](const LedgerLine &line) {
            if (line.account == m_account) {
                const QMutexLocker lock(&m_uidsMutex);
                m_uids.insert(line.uid);
                m_lines.append(line);
                if (!line.messageSha256.isEmpty() && !m_byDigest.contains(line.messageSha256))
                    m_byDigest.insert(line.messageSha256, line);
                if (line.pdfSha256.isEmpty())
                    ++m_unverifiable;
            }
        },
        warnings);
}

Done Ledger::readAll(const QString &folder, QList<LedgerLine> *lines, QStringList *warnings)
{
    return readLedgerFile(
        QDir(folder).filePath(fileName()), [lines](const LedgerLine &line) { lines->append(line); }, warnings);
}

bool Ledger::record(const QString &uid, const QDateTime &messageDate, const QString &pdfPath,
                    const QString &messageSha256, const QString &pdfSha256)
{
    // A message the server gave no id of its own cannot be recognised in a later session.
    if (uid.isEmpty())
        return true;
    return record({{uid, messageDate, messageSha256}}, pdfPath, pdfSha256);
}

bool Ledger::record(const QList<Entry> &entries, const QString &pdfPath, const QString &pdfSha256)
{
    // The lines of one PDF say one time: a bundle's lines are told apart from an earlier
    // file's of the same name by it.
    const QString writtenAt = QDateTime::currentDateTime().toString(Qt::ISODate);
    QList<LedgerLine> lines;
    for (const Entry &entry : entries)
        if (!entry.uid.isEmpty())
            lines.append({m_account, entry.uid, storedDate(entry.messageDate), QFileInfo(pdfPath).fileName(), writtenAt,
                          entry.messageSha256, pdfSha256});
    return append(lines);
}

bool Ledger::recordNewId(const QString &uid, const QString &messageSha256)
{
    LedgerLine line;
    {
        const QMutexLocker lock(&m_uidsMutex);
        const auto known = m_byDigest.constFind(messageSha256);
        if (uid.isEmpty() || m_uids.contains(uid) || known == m_byDigest.cend())
            return true;
        line = *known;
    }
    line.uid = uid;
    line.account = m_account;
    return append({line});
}

bool Ledger::append(const QList<LedgerLine> &lines)
{
    const QMutexLocker appending(&m_appendMutex);
    QFile file(m_path);
    if (!plainFileOrNone(m_path).ok() || !file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // A run that died while writing left its last line without an end: ended first, so that this
    // line stands on its own. Read here, under the lock, not when the ledger was loaded.
    const bool tornEnd = file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n";
    QString text = tornEnd ? QStringLiteral("\n") : QString();
    for (const LedgerLine &line : lines)
        text += QStringList {field(line.account), field(line.uid),           line.messageDate,     field(line.pdfName),
                             line.writtenAt,      field(line.messageSha256), field(line.pdfSha256)}
                    .join(QLatin1Char('\t'))
            + QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();
    // One write of whole lines, then to the disk: a crash leaves whole lines or a torn last
    // line, which the next run passes over.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    if (written) {
        const QMutexLocker lock(&m_uidsMutex);
        m_lines.append(lines);
        for (const LedgerLine &line : lines) {
            m_uids.insert(line.uid);
            if (!line.messageSha256.isEmpty() && !m_byDigest.contains(line.messageSha256))
                m_byDigest.insert(line.messageSha256, line);
        }
    }
    return written;
}
