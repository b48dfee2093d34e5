#include "pdfarchive.h"
#include "mime/mimeparser.h"
#include "pdf/pdfa.h"
#include "pdf/pdfnaming.h"
#include "compose/picturebudget.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <memory>
#include <vector>
#include <stdexcept>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string utf8(const QString &text) { return text.toStdString(); }

// Names unique in the PDF: a second "a.pdf" becomes "a (2).pdf". Each name counts on from
// where it last stopped, so thousands of same-named attachments cost no more than others.
class UniqueNames {
public:
    QString operator()(const QString &name)
    {
        const QString unique = firstFreeName(
            name, [this](const QString &c) { return m_taken.contains(c); }, &m_next[name]);
        m_taken.insert(unique);
        return unique;
    }

private:
    QSet<QString> m_taken;
    QHash<QString, int> m_next;
};

// The name in the older, single-byte /F entry beside /UF: what is not ASCII becomes "_".
std::string compatibleName(const QString &name)
{
    QString ascii = name;
    for (QChar &c : ascii)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            c = QLatin1Char('_');
    return utf8(ascii);
}

QPDFObjectHandle embed(QPDF &pdf, QPDFEmbeddedFileDocumentHelper &files, const EmbeddedFile &file)
{
    const QByteArray data = file.data; // shared, not copied: qpdf reads it when writing
    auto stream = QPDFEFStreamObjectHelper::createEFStream(pdf, [data](Pipeline *out) {
        out->write(reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
        out->finish();
    });
    const QString mimeType =
        file.mimeType.contains(QLatin1Char('/')) ? file.mimeType.toLower() : QStringLiteral("application/octet-stream");
    const QDateTime date = file.date.isValid() ? file.date : QDateTime::currentDateTime();
    stream.setSubtype(utf8(mimeType)).setModDate(pdfDate(date)).setCreationDate(pdfDate(date));
    auto spec = QPDFFileSpecObjectHelper::createFileSpec(pdf, utf8(file.name), stream);
    spec.setFilename(utf8(file.name), compatibleName(file.name));
    spec.getObjectHandle().replaceKey("/AFRelationship", QPDFObjectHandle::newName(file.relationship));
    files.replaceEmbeddedFile(utf8(file.name), spec);
    return spec.getObjectHandle();
}

ArchiveDescription descriptionOf(const PdfContents &contents)
{
    return {contents.title,         contents.author,    contents.subject,
            contents.keywords,      contents.created,   QDateTime::currentDateTime(),
            contents.messageSha256, contents.messageId, contents.account};
}

// New files are readable as the user's file mask allows. The mask is read once: reading it
// means setting it, which must not race with files made on other threads.
mode_t fileMask()
{
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

qint64 sizeOf(const QList<QByteArray> &parts, const PdfContents &contents)
{
    qint64 size = 0;
    for (const QByteArray &part : parts)
        size += part.size();
    for (const EmbeddedFile &file : contents.files)
        size += file.data.size();
    return size;
}
} // namespace

// The writer does not check that buffered bytes reached the disk: done here, so a full disk
// is an error rather than a truncated file.
void writeFileTo(const QString &path, const std::function<void(std::FILE *)> &write)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        throw std::runtime_error(std::strerror(errno));
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    try {
        write(file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file) && fsync(fileno(file)) == 0;
    const int error = errno;
    if (std::fclose(file) != 0 || !flushed)
        throw std::runtime_error(std::strerror(flushed ? errno : error));
}

void writePdfTo(QPDF &pdf, const QString &path)
{
    writeFileTo(path, [&](std::FILE *file) {
        QPDFWriter writer(pdf, "PDF file", file, false);
        writer.setNewlineBeforeEndstream(true); // as archival PDF asks
        writer.write();
    });
}

PdfContents pdfContentsOf(const MessageRecord &record, const QString &pdfPath, bool picturesOnPage)
{
    PdfContents contents;
    contents.title = record.subject;
    contents.author = record.from;
    contents.subject = record.dateGiven ? QStringLiteral("E-mail of %1").arg(record.receivedDate())
                                        : QStringLiteral("E-mail, its date %1").arg(record.receivedDate());
    contents.keywords = record.messageId;
    contents.created = record.dateGiven ? record.date : QDateTime(); // no date made up for the message
    contents.messageId = record.messageId;
    contents.account = record.account;
    UniqueNames uniqueName;
    const QByteArray raw = rawOf(record);
    if (raw.isEmpty() && record.rawSize() > 0) // a PDF without its message is no archive of it
        throw std::runtime_error("the message could not be read back from where it was put aside");
    if (!raw.isEmpty()) {
        contents.messageSha256 = QString::fromLatin1(QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex());
        contents.files.append({uniqueName(QFileInfo(pdfPath).completeBaseName() + QStringLiteral(".eml")),
                               QStringLiteral("message/rfc822"), raw, record.date, "/Source"});
    }
    for (const Attachment &a : attachmentsWithData(record))
        contents.files.append({uniqueName(safeFileName(a.fileName)), a.mimeType, a.data, record.date});
    // Pages of text alone have the pictures the page would draw travel as files instead (those
    // no page draws are attachments already).
    if (!picturesOnPage) {
        int number = 0;
        for (const InlinePart &picture : withContent(record).content.inlineParts) {
            if (picture.drawing != InlinePart::Drawing::Whole)
                continue;
            const QString extension =
                picture.mimeType.section(QLatin1Char('/'), 1).replace(QLatin1String("jpeg"), QLatin1String("jpg"));
            const QString name = picture.fileName.isEmpty()
                ? QStringLiteral("picture-%1.%2").arg(++number).arg(extension)
                : picture.fileName;
            contents.files.append({uniqueName(safeFileName(name)), picture.mimeType, picture.data, record.date});
        }
    }
    return contents;
}

namespace {
const QString kPartPrefix = QStringLiteral(".vostrelle-");
const QString kPartSuffix = QStringLiteral(".part");
} // namespace

namespace {
// Empties and removes a bundle's staging folder a killed run left in the folder open as `dir`:
// only this user's, only files and links at its top (a link goes, never what it leads to),
// nothing reached by a path another program could swap for a link meanwhile.
void removeStaging(int dir, const QByteArray &name, time_t hourAgo)
{
    struct stat info;
    if (fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != getuid() || info.st_mtime >= hourAgo)
        return;
    const int staging = openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staging < 0)
        return;
    if (DIR *entries = fdopendir(staging)) {
        while (const dirent *entry = readdir(entries))
            if (fstatat(staging, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
                && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
                unlinkat(staging, entry->d_name, 0);
        closedir(entries); // closes `staging` too
    } else {
        close(staging);
    }
    unlinkat(dir, name.constData(), AT_REMOVEDIR);
}
} // namespace

void removeLeftoverPartFiles(const QString &folder)
{
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    const QDir dir(folder);
    for (const QFileInfo &file : dir.entryInfoList({kPartPrefix + QLatin1Char('*') + kPartSuffix},
                                                   QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        if (file.lastModified() < hourAgo)
            QFile::remove(file.filePath());
    const int held = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0)
        return;
    for (const QString &name :
         dir.entryList({bundleStagingPrefix() + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks))
        removeStaging(held, QFile::encodeName(name), hourAgo.toSecsSinceEpoch());
    close(held);
}

namespace {
QString folderGone(const QString &folder) { return QStringLiteral("the folder %1 no longer exists").arg(folder); }
} // namespace

ExportResult writeNewPdf(const QString &target, const NewPdfWrite &write, const std::function<bool()> &givenUp)
{
    QString path = firstFreePath(target);
    const QString folder = QFileInfo(path).absolutePath();
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTemporaryFile part(QDir(folder).filePath(kPartPrefix + QStringLiteral("XXXXXX") + kPartSuffix));
        if (!part.open())
            return QFileInfo(folder).isDir() ? ExportResult::failure(part.errorString(), path)
                                             : ExportResult::folderFailure(folderGone(folder), path);
        part.close();
        qint64 bytes = 0;
        try {
            write(path, part.fileName(), &bytes);
        } catch (const std::exception &e) {
            // In words a user acts on: the system's text for a full disk varies, and a folder
            // removed meanwhile has no free space to tell.
            if (!QFileInfo(folder).isDir())
                return ExportResult::folderFailure(folderGone(folder), path);
            if (const qint64 free = QStorageInfo(folder).bytesAvailable(); free >= 0 && free < bytes)
                return ExportResult::folderFailure(QStringLiteral("the disk is full"), path);
            return ExportResult::failure(QString::fromLocal8Bit(e.what()), path);
        }
        chmod(QFile::encodeName(part.fileName()).constData(), 0666 & ~fileMask());
        if (givenUp && givenUp())
            return ExportResult::failure(QStringLiteral("stopped"), path);
        // What the ledger records of the file: its bytes as written, read back before anyone else
        // can see them.
        QFile written(part.fileName());
        QCryptographicHash sha256(QCryptographicHash::Sha256);
        if (!written.open(QIODevice::ReadOnly) || !sha256.addData(&written))
            return ExportResult::failure(written.errorString(), path);
        written.close();
        // QFile::rename never replaces a file (renameat2 with RENAME_NOREPLACE, or a hard link).
        if (written.rename(path)) {
            part.setAutoRemove(false);
            ExportResult result = ExportResult::success(path);
            result.pdfSha256 = QString::fromLatin1(sha256.result().toHex());
            return result;
        }
        if (!QFileInfo::exists(path))
            return ExportResult::failure(written.errorString(), path);
        path = firstFreePath(target); // another program took the name meanwhile
    }
    return ExportResult::failure(QStringLiteral("no free file name was found"), path);
}

ExportResult writePdfFile(const QList<QByteArray> &parts, const ContentsFor &contentsFor, const QString &target,
                          const std::function<bool()> &givenUp)
{
    QString sha256;
    ExportResult result = writeNewPdf(
        target,
        [&](const QString &path, const QString &partFile, qint64 *bytes) {
            const PdfContents contents = contentsFor(path);
            sha256 = contents.messageSha256;
            *bytes = sizeOf(parts, contents);
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processMemoryFile("printed pages", parts.first().constData(), size_t(parts.first().size()));
            // The pages of later parts follow; their documents are read until the file is written.
            std::vector<std::unique_ptr<QPDF>> later;
            QPDFPageDocumentHelper pages(pdf);
            for (qsizetype i = 1; i < parts.size(); ++i) {
                later.push_back(std::make_unique<QPDF>());
                later.back()->setSuppressWarnings(true);
                later.back()->processMemoryFile("printed pages", parts[i].constData(), size_t(parts[i].size()));
                for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(*later.back()).getAllPages())
                    pages.addPage(page, false);
            }
            QPDFEmbeddedFileDocumentHelper files(pdf);
            std::vector<QPDFObjectHandle> specs;
            for (const EmbeddedFile &file : contents.files)
                specs.push_back(embed(pdf, files, file));
            makeArchival(pdf, descriptionOf(contents), specs);
            writePdfTo(pdf, partFile);
        },
        givenUp);
    if (result.ok)
        result.messageSha256 = sha256;
    return result;
}
