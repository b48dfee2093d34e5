#include "pdfarchive.h"
#include "mail/mimeparser.h"
#include "pdfnaming.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string utf8(const QString &text) { return text.toStdString(); }

std::string pdfTime(const QDateTime &when)
{
    const QDateTime t = when.isValid() ? when : QDateTime::currentDateTime();
    const QDate d = t.date();
    const QTime h = t.time();
    // QPDFTime counts the offset in minutes behind UTC.
    return QUtil::qpdf_time_to_pdf_time(
        QUtil::QPDFTime(d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second(), -t.offsetFromUtc() / 60));
}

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

void embed(QPDF &pdf, QPDFEmbeddedFileDocumentHelper &files, const EmbeddedFile &file)
{
    const QByteArray data = file.data; // shared, not copied: qpdf reads it when writing
    auto stream = QPDFEFStreamObjectHelper::createEFStream(pdf, [data](Pipeline *out) {
        out->write(reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
        out->finish();
    });
    stream.setSubtype(utf8(file.mimeType)).setModDate(pdfTime(file.date)).setCreationDate(pdfTime(file.date));
    files.replaceEmbeddedFile(utf8(file.name), QPDFFileSpecObjectHelper::createFileSpec(pdf, utf8(file.name), stream));
}

void describe(QPDF &pdf, const PdfContents &contents)
{
    QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    auto text = [&](const char *key, const QString &value) {
        if (!value.isEmpty())
            info.replaceKey(key, QPDFObjectHandle::newUnicodeString(utf8(value)));
    };
    text("/Title", contents.title);
    text("/Author", contents.author);
    text("/Subject", contents.subject);
    text("/Keywords", contents.keywords);
    text("/Producer", QStringLiteral("Vostrelle " VOSTRELLE_VERSION));
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(pdfTime(contents.created)));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(pdfTime(QDateTime::currentDateTime())));
    pdf.getTrailer().replaceKey("/Info", info);
    // The engine's own description would contradict ours in readers that prefer it.
    pdf.getRoot().removeKey("/Metadata");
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

// The writer does not check that buffered bytes reached the disk: done here, so a full disk
// is an error rather than a truncated file.
void writeTo(QPDF &pdf, const QString &path)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        throw std::runtime_error(std::strerror(errno));
    try {
        QPDFWriter writer(pdf, "PDF file", file, false);
        writer.write();
    } catch (...) {
        std::fclose(file);
        throw;
    }
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file) && fsync(fileno(file)) == 0;
    const int error = errno;
    if (std::fclose(file) != 0 || !flushed)
        throw std::runtime_error(std::strerror(flushed ? errno : error));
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

PdfContents pdfContentsOf(const MessageRecord &record, const QString &pdfPath)
{
    PdfContents contents;
    contents.title = record.Subject;
    contents.author = record.From;
    contents.subject = QStringLiteral("E-mail of %1").arg(record.ReceivedDate());
    contents.keywords = record.MessageId;
    contents.created = record.Date;
    UniqueNames uniqueName;
    if (!record.Raw.isEmpty())
        contents.files.append({uniqueName(QFileInfo(pdfPath).completeBaseName() + QStringLiteral(".eml")),
                               QStringLiteral("message/rfc822"), record.Raw, record.Date});
    for (const Attachment &a : attachmentsWithData(record))
        contents.files.append({uniqueName(safeFileName(a.fileName)), a.mimeType, a.data, record.Date});
    return contents;
}

ExportResult writePdfFile(const QList<QByteArray> &parts, const ContentsFor &contentsFor, const QString &target,
                          const std::function<bool()> &givenUp)
{
    QString path = firstFreePath(target);
    const QString folder = QFileInfo(path).absolutePath();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const PdfContents contents = contentsFor(path);
        QTemporaryFile part(QDir(folder).filePath(QStringLiteral(".vostrelle-XXXXXX.part")));
        if (!part.open())
            return {false, path, part.errorString()};
        part.close();
        try {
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
            for (const EmbeddedFile &file : contents.files)
                embed(pdf, files, file);
            describe(pdf, contents);
            writeTo(pdf, part.fileName());
        } catch (const std::exception &e) {
            // In words a user acts on: the system's text for a full disk varies.
            if (QStorageInfo(folder).bytesAvailable() < sizeOf(parts, contents))
                return {false, path, QStringLiteral("the disk is full")};
            return {false, path, QString::fromLocal8Bit(e.what())};
        }
        chmod(QFile::encodeName(part.fileName()).constData(), 0666 & ~fileMask());
        if (givenUp && givenUp())
            return {false, path, QStringLiteral("stopped")};
        // QFile::rename never replaces a file (renameat2 with RENAME_NOREPLACE, or a hard link).
        QFile written(part.fileName());
        if (written.rename(path)) {
            part.setAutoRemove(false);
            return {true, path, {}};
        }
        if (!QFileInfo::exists(path))
            return {false, path, written.errorString()};
        path = firstFreePath(path); // another program took the name meanwhile
    }
    return {false, path, QStringLiteral("no free file name was found")};
}
