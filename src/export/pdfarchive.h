#pragma once
#include "mime/messagerecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdio>
#include <functional>

class QPDF;

// A file carried inside a PDF. Its name is shown in the PDF's attachment list and is never
// used as a path.
struct EmbeddedFile {
    QString name;
    QString mimeType;
    QByteArray data;
    QDateTime date;
    const char *relationship = "/Data"; // how it relates to the document: "/Source" for the message itself
};

// What a PDF says of itself (its document information) and the files it carries.
struct PdfContents {
    QString title;
    QString author;
    QString subject;
    QString keywords;
    QDateTime created;
    QString messageSha256; // of the message as fetched, lower-case hex; empty when none is carried
    QString messageId;
    QString account;
    QList<EmbeddedFile> files;
};

// A message's PDF carries its attachments and the message itself as fetched, named after the
// PDF file at `pdfPath`; its document information names the message, its metadata also the
// message's checksum and the account it came from. Pages that do not draw the message's
// pictures (text alone) have the PDF carry them as files.
PdfContents pdfContentsOf(const MessageRecord &record, const QString &pdfPath, bool picturesOnPage = true);

// How one message's export ended: the file written, or why none was.
struct ExportResult {
    bool ok = false;
    QString path; // the file written, or the one that could not be
    QString error;
    QString messageSha256; // what the written file records of the message
    QString note; // written, but something beside it was not (its ledger line): for the user
    bool endsRun = false; // the folder takes no more files (full, or gone): later ones would fail alike
    QString asText; // written as text, not as a browser draws the message: why
    QString pdfSha256; // of the file as written, in hex

    static ExportResult success(const QString &path = {}) { return {true, path, {}, {}, {}, false, {}, {}}; }
    static ExportResult failure(const QString &error, const QString &path = {})
    {
        return {false, path, error, {}, {}, false, {}, {}};
    }
    static ExportResult folderFailure(const QString &error, const QString &path = {})
    {
        return {false, path, error, {}, {}, true, {}, {}};
    }
};
Q_DECLARE_METATYPE(ExportResult)
// The contents of the file that is about to be written at a path.
using ContentsFor = std::function<PdfContents(const QString &path)>;

// Writes the printed pages (one PDF, or several whose pages follow one another) and their
// contents to `target`, or to the next free name when `target` is taken, also when another
// program takes it meanwhile: no file is ever replaced. The file appears whole or not at all
// (written under a temporary name beside it, then renamed). The file is an archival PDF
// (PDF/A-3u, else 3b) carrying the contents as associated files. When `given up` turns true before
// the file is in place, nothing is left behind.
ExportResult writePdfFile(const QList<QByteArray> &parts, const ContentsFor &contentsFor, const QString &target,
                          const std::function<bool()> &givenUp = {});
// Writes a file that is new at `target`, or at the next free name when it is taken, also when
// another program takes it meanwhile: `write(path, partFile, bytes)` writes the file that will be
// named `path` whole at `partFile` (setting `bytes` to about its size first), or throws. The file
// appears whole or not at all. The result carries the path written.
using NewPdfWrite = std::function<void(const QString &path, const QString &partFile, qint64 *bytes)>;
ExportResult writeNewPdf(const QString &target, const NewPdfWrite &write, const std::function<bool()> &givenUp = {});
// Writes the document to `path`, made durable; throws when it could not be (a full disk too).
void writePdfTo(QPDF &pdf, const QString &path);
// Has `write` write the file at `path` and makes it durable; throws when it could not be.
void writeFileTo(const QString &path, const std::function<void(std::FILE *)> &write);
// How the name of a bundle's staging folder begins, beside the bundle.
inline QString bundleStagingPrefix() { return QStringLiteral(".vostrelle-bundle-"); }
// Removes the temporary files a killed run left in `folder`, and the staging folders of bundles
// it did not finish; those of a run still writing are younger than an hour and stay.
void removeLeftoverPartFiles(const QString &folder);
