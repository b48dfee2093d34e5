#include "messagespool.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kPrefix = QStringLiteral("vostrelle-spool-");
const QString kLock = QStringLiteral("in-use.lock");
const qint64 kSetUpSeconds = 3600;

QString spoolParent()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

// Removes a spool folder of this user's and the files in it, and nothing else: the folder is
// opened without following a link and checked on the open descriptor (ours, a folder), then
// emptied relative to that descriptor, one level deep. A folder swapped for a link, or planted
// by another user where the temporary folder is shared, is left alone.
void removeSpoolFolder(const QString &parent, const QString &name)
{
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return;
    const QByteArray folderName = QFile::encodeName(name);
    const int fd = ::openat(parentFd, folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st { };
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        if (DIR *entries = fdopendir(fd)) { // takes fd
            while (const dirent *entry = readdir(entries)) {
                struct stat item { };
                if (fstatat(fd, entry->d_name, &item, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(item.st_mode))
                    unlinkat(fd, entry->d_name, 0); // a link goes, never what it points to
            }
            closedir(entries);
            unlinkat(parentFd, folderName.constData(), AT_REMOVEDIR);
        } else {
            ::close(fd);
        }
    } else if (fd >= 0) {
        ::close(fd);
    }
    ::close(parentFd);
}

// A folder whose run has ended lets its lock go; one whose run was killed holds a lock of a
// process that is gone, which QLockFile takes as stale.
void removeLeftBehind(const QString &parent, const QString &ours)
{
    const QDir dir(parent);
    for (const QString &name : dir.entryList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks)) {
        const QString path = dir.filePath(name);
        if (path == ours || QFileInfo(path).ownerId() != geteuid())
            continue; // another user's, in a shared temporary folder: not ours to judge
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
            removeSpoolFolder(parent, name);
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

// One file the messages of a listing are appended to, one after the other: a file per
// message cost the window's thread more than the rest of a row (creating 10,000 files on a
// disk took seconds). It goes when the last record in it goes.
class MessageSpool::Segment {
public:
    explicit Segment(QString path) : m_path(std::move(path))
    {
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    ~Segment()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(QFile::encodeName(m_path).constData());
        }
    }
    Segment(const Segment &) = delete;
    Segment &operator=(const Segment &) = delete;

    const QString &path() const { return m_path; }
    // Where `bytes` now begin in the file, or -1 when they could not be written whole.
    qint64 append(const QByteArray &bytes)
    {
        if (m_fd < 0 || m_broken)
            return -1;
        for (qint64 done = 0; done < bytes.size();) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_broken = true; // a part was written: the end of the file is no longer known
                return -1;
            }
            done += n;
        }
        const qint64 at = m_size;
        m_size += bytes.size();
        return at;
    }

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    bool m_broken = false;
};

void MessageSpool::startAnew() { m_segment.reset(); }

MessageRef MessageSpool::put(MessageRecord record)
{
    if (!m_lock || record.raw.isEmpty())
        return std::make_shared<const MessageRecord>(std::move(record));
    std::shared_ptr<Segment> segment = m_segment.lock();
    if (!segment)
        m_segment = segment = std::make_shared<Segment>(
            QDir(m_dir->path()).filePath(QString::number(++m_next) + QStringLiteral(".spool")));
    const qint64 at = segment->append(record.raw);
    if (at < 0) {
        m_segment.reset(); // the next message tries a fresh file
        return std::make_shared<const MessageRecord>(std::move(record));
    }
    record.spoolFile = segment->path();
    record.spoolOffset = at;
    record.spooledSize = record.raw.size();
    record.raw = QByteArray();
    return MessageRef(new MessageRecord(std::move(record)), [segment](const MessageRecord *r) { delete r; });
}
