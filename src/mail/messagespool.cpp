#include "messagespool.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
const QString kPrefix = QStringLiteral("vostrelle-spool-");
const QString kLock = QStringLiteral("in-use.lock");
const qint64 kSetUpSeconds = 3600;

QString spoolParent()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

// A folder whose run has ended lets its lock go; one whose run was killed holds a lock of a
// process that is gone, which QLockFile takes as stale.
void removeLeftBehind(const QString &parent, const QString &ours)
{
    const QDir dir(parent);
    for (const QString &name : dir.entryList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks)) {
        const QString path = dir.filePath(name);
        if (path == ours)
            continue;
        // A run that has made its folder but not yet locked it is starting, not gone: taking the
        // lock here would let the folder be removed under it.
        const QString lockPath = QDir(path).filePath(kLock);
        if (!QFileInfo::exists(lockPath)
            && QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) < kSetUpSeconds)
            continue;
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0); // a live run's lock never grows stale with age
        if (lock.tryLock(0)) {
            lock.unlock();
            QDir(path).removeRecursively();
        }
    }
}

} // namespace

MessageSpool::MessageSpool()
    : m_dir(std::make_unique<QTemporaryDir>(spoolParent() + QLatin1Char('/') + kPrefix + QStringLiteral("XXXXXX")))
{
    if (!m_dir->isValid())
        return;
    m_lock = std::make_unique<QLockFile>(QDir(m_dir->path()).filePath(kLock));
    m_lock->setStaleLockTime(0);
    // Without its lock the folder could be taken for one left behind: better not to spool.
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        m_dir->remove();
    }
    removeLeftBehind(spoolParent(), m_dir->path());
}

MessageSpool::~MessageSpool() = default;

QString MessageSpool::folder() const { return m_lock ? m_dir->path() : QString(); }

MessageRef MessageSpool::put(MessageRecord record)
{
    if (!m_lock || record.raw.isEmpty())
        return std::make_shared<const MessageRecord>(std::move(record));
    const QString path = QDir(m_dir->path()).filePath(QString::number(++m_next) + QStringLiteral(".eml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(record.raw) != record.raw.size()
        || !file.flush()) {
        file.remove();
        return std::make_shared<const MessageRecord>(std::move(record));
    }
    file.close();
    record.spoolFile = path;
    record.spooledSize = record.raw.size();
    record.raw = QByteArray();
    return MessageRef(new MessageRecord(std::move(record)), [](const MessageRecord *r) {
        QFile::remove(r->spoolFile);
        delete r;
    });
}
