#include "mailboxfile.h"
#include "mail/imap/imapconversation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <sys/stat.h>

namespace {
// Lines are read in pieces of at most this; a longer line is read on in the next piece.
constexpr qint64 kPiece = 64 * 1024;

bool isBlank(const QByteArray &line) { return line == "\n" || line == "\r\n"; }

// "From sender Sat Jan  1 00:00:00 2022" and its kin: a time and a year after the sender.
bool looksLikeSeparator(const QByteArray &line)
{
    static const QRegularExpression separator(QStringLiteral("^From \\S+ .*\\d:\\d\\d.*\\d{4}"));
    return line.startsWith("From ") && line.size() < 1000 && separator.match(QString::fromLatin1(line)).hasMatch();
}

// A file whose size the disk does not hold (a sparse file: a size set, nothing written): reading
// it would take minutes for nothing. Mail files are written, never sized.
bool mostlyHoles(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    constexpr qint64 kSmall = 64 * 1024 * 1024;
    return info.st_size > kSmall && qint64(info.st_blocks) * 512 < info.st_size / 8;
}

// The length a "Content-Length:" header line names; -1 for any other line.
qint64 contentLength(const QByteArray &line)
{
    static const QByteArray name = "content-length:";
    if (line.size() > 100 || line.left(name.size()).toLower() != name)
        return -1;
    bool ok = false;
    const qint64 length = line.mid(name.size()).trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

// Whether a message of the length its header names ends where the next begins, or at the end
// (a blank line may stand between, also before the end).
bool endsAtSeparator(QIODevice &mbox, qint64 end)
{
    const qint64 back = mbox.pos();
    bool ends = end == mbox.size();
    if (!ends && end < mbox.size() && mbox.seek(end)) {
        QByteArray next = mbox.readLine(kPiece);
        const bool blank = isBlank(next);
        if (blank)
            next = mbox.readLine(kPiece);
        ends = (blank && next.isEmpty() && mbox.atEnd()) || looksLikeSeparator(next);
    }
    mbox.seek(back);
    return ends;
}

// Where a message whose header (read on from `from`) names its body's length ends, when a
// separator or the file's end is there; else -1. mboxcl2 leaves "From " lines in bodies as
// they are: only the length tells where such a message ends.
qint64 endByLength(QIODevice &mbox, qint64 from, qint64 length)
{
    const qint64 back = mbox.pos();
    qint64 end = -1;
    if (mbox.seek(from)) {
        qint64 body = from;
        QByteArray line;
        while (!mbox.atEnd() && !isBlank(line = mbox.readLine(kPiece)))
            body += line.size();
        if (isBlank(line) && endsAtSeparator(mbox, body + line.size() + length))
            end = body + line.size() + length;
    }
    mbox.seek(back);
    return end;
}

// The split as it goes: the message in hand and what the last line allows.
struct MboxCut {
    std::vector<MboxSpan> spans;
    qint64 start = -1; // where the message in hand begins; -1 before the first
    bool inHeader = false;
    qint64 blankBefore = 0; // the bytes of the blank line just read (0: the line was not blank)
    bool mayPart = true; // a separator may come next

    void close(qint64 at)
    {
        if (start >= 0)
            spans.push_back({start, qMax<qint64>(0, at - blankBefore - start)});
    }
};
} // namespace

std::optional<std::vector<MboxSpan>> splitMbox(QIODevice &mbox, const ReadProgress &progress)
{
    MboxCut cut;
    bool lineStart = true;
    qint64 pos = mbox.pos();
    for (qint64 lines = 0; !mbox.atEnd(); ++lines) {
        if (progress && lines % 4096 == 0 && !progress(pos, mbox.size()))
            return std::nullopt;
        const QByteArray piece = mbox.readLine(kPiece);
        if (piece.isEmpty())
            break;
        const bool wholeLine = lineStart;
        lineStart = piece.endsWith('\n');
        const qint64 next = pos + piece.size();
        if (wholeLine && cut.mayPart && lineStart && looksLikeSeparator(piece)) {
            cut.close(pos);
            cut = {std::move(cut.spans), next, true, 0, false};
        } else if (wholeLine && cut.inHeader && isBlank(piece)) {
            cut.inHeader = false;
            cut.blankBefore = piece.size();
            cut.mayPart = true;
        } else if (wholeLine && cut.inHeader) {
            cut.mayPart = false;
            const qint64 length = contentLength(piece);
            if (const qint64 end = length >= 0 ? endByLength(mbox, next, length) : -1; end >= 0 && mbox.seek(end)) {
                pos = end;
                cut.inHeader = false;
                cut.blankBefore = 0;
                cut.mayPart = true;
                lineStart = true;
                continue;
            }
        } else {
            cut.blankBefore = wholeLine && isBlank(piece) ? piece.size() : 0;
            cut.mayPart = cut.blankBefore > 0;
        }
        pos = next;
    }
    cut.close(pos);
    return cut.spans;
}

QByteArray unescapeMboxMessage(const QByteArray &stored)
{
    if (!stored.contains(">From "))
        return stored;
    QByteArray message;
    message.reserve(stored.size());
    for (qsizetype at = 0; at < stored.size();) {
        const qsizetype newline = stored.indexOf('\n', at);
        const qsizetype end = newline < 0 ? stored.size() : newline + 1;
        qsizetype quoted = at;
        while (quoted < end && stored.at(quoted) == '>')
            ++quoted;
        const bool escaped = quoted > at && QByteArrayView(stored).sliced(quoted, end - quoted).startsWith("From ");
        message.append(QByteArrayView(stored).sliced(escaped ? at + 1 : at, end - (escaped ? at + 1 : at)));
        at = end;
    }
    return message;
}

MailboxFile::MailboxFile(QString path, ReadProgress progress, bool withSubfolders)
    : m_path(std::move(path)), m_progress(std::move(progress)), m_withSubfolders(withSubfolders)
{
}

QString maildirSubfolder(const QString &root, const QString &folder)
{
    if (folder.isEmpty() || folder.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        return root;
    return QDir(root).filePath(QLatin1Char('.') + folder);
}

void MailboxFile::listSubfolders()
{
    // Maildir++: ".Sent", ".Archive.2026" (levels split by dots, names in modified UTF-7), each
    // a Maildir of its own; links are passed over.
    const QDir root(m_path);
    for (const QFileInfo &entry : root.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString name = entry.fileName().mid(1);
        const QDir sub(entry.filePath());
        if (!entry.fileName().startsWith(QLatin1Char('.')) || name.isEmpty() || entry.isSymLink()
            || !(sub.exists(QStringLiteral("cur")) || sub.exists(QStringLiteral("new"))))
            continue;
        m_folders.append({name, fromModifiedUtf7(name.toLatin1()).split(QLatin1Char('.')).join(QLatin1Char('/'))});
    }
}

QString MailboxFile::placeOf(qint32 number) const
{
    if (number < 1 || size_t(number) > m_stored.size())
        return {};
    const Stored &stored = m_stored[size_t(number - 1)];
    return m_mbox ? QStringLiteral("byte %1 of %2").arg(stored.offset).arg(stored.file) : stored.file;
}

MailResult MailboxFile::failure(const QString &why) const
{
    return MailResult::failure(MailFailure::Unreachable,
                               QStringLiteral("The mailbox %1 cannot be read: %2.").arg(m_path, why));
}

MailResult MailboxFile::signIn()
{
    m_stored.clear();
    m_mailbox.clear();
    m_folders.clear();
    const QFileInfo info(m_path);
    if (!info.exists())
        return failure(QStringLiteral("there is no such file or folder"));
    if (info.isDir()) {
        const QDir dir(m_path);
        if (dir.exists(QStringLiteral("cur")) || dir.exists(QStringLiteral("new"))) {
            listFolder({dir.filePath(QStringLiteral("cur")), dir.filePath(QStringLiteral("new"))}, {});
            if (m_withSubfolders)
                listSubfolders();
        } else
            listFolder({m_path}, {QStringLiteral("*.eml")});
    } else if (!info.isFile()) {
        return failure(QStringLiteral("it is neither a file nor a folder"));
    } else {
        if (mostlyHoles(m_path))
            return failure(QStringLiteral("most of it was never written (a sparse file): it holds no mail"));
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return failure(file.errorString());
        m_mbox = looksLikeSeparator(file.readLine(kPiece));
        if (!m_mbox)
            m_stored.push_back({m_path, 0, info.size()});
        else if (MailResult listed = listMbox(file); !listed.ok())
            return listed;
    }
    for (size_t i = 0; i < m_stored.size(); ++i)
        m_mailbox.append({qint32(i + 1), m_stored[i].length, QString()});
    return {};
}

MailResult MailboxFile::listMbox(QFile &file)
{
    if (!file.seek(0))
        return failure(file.errorString());
    const std::optional<std::vector<MboxSpan>> spans = splitMbox(file, m_progress);
    if (!spans)
        return MailResult::failure(MailFailure::Stopped, QStringLiteral("Stopped."));
    for (const MboxSpan &span : *spans)
        m_stored.push_back({m_path, span.offset, span.length});
    return {};
}

void MailboxFile::listFolder(const QStringList &folders, const QStringList &nameFilters)
{
    // In name order: a Maildir's names begin with the time of delivery. Links are passed
    // over: a mailbox holds its messages itself.
    QList<QFileInfo> files;
    for (const QString &folder : folders)
        files += QDir(folder).entryInfoList(nameFilters, QDir::Files | QDir::NoSymLinks, QDir::Name);
    std::stable_sort(files.begin(), files.end(),
                     [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
    for (const QFileInfo &file : files)
        m_stored.push_back({file.filePath(), 0, file.size()});
}

MailResult MailboxFile::read(const Stored &stored, QByteArray *raw) const
{
    const QString name = QFileInfo(stored.file).fileName();
    if (stored.length > kLargestMessage)
        return MailResult::failure(MailFailure::Incomplete,
                                   QStringLiteral("it is larger than %1 MB").arg(kLargestMessage >> 20));
    QFile file(stored.file);
    const QFileInfo info(stored.file);
    if (info.isSymLink() || !info.isFile() || !file.open(QIODevice::ReadOnly) || !file.seek(stored.offset))
        return MailResult::failure(MailFailure::Unreadable, QStringLiteral("%1 cannot be read").arg(name));
    *raw = file.read(stored.length);
    if (raw->size() != stored.length)
        return MailResult::failure(MailFailure::Incomplete,
                                   QStringLiteral("%1 was changed while it was read").arg(name));
    if (m_mbox)
        *raw = unescapeMboxMessage(*raw);
    return {};
}

MailResult MailboxFile::fetch(const QList<qint32> &numbers, const Deliver &deliver)
{
    for (const qint32 number : numbers) {
        if (number < 1 || number > qint32(m_stored.size()))
            continue;
        QByteArray raw;
        const MailResult result = read(m_stored[size_t(number - 1)], &raw);
        if (!deliver(number, result, std::move(raw)))
            break;
    }
    return {};
}
