#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// One run of vostrelle-export: its exit status and what it wrote to standard error.
struct ExportRun {
    int exitCode = -1;
    QString err;
};

// Runs vostrelle-export with `arguments` and `input` on standard input, VOSTRELLE_PASSWORD
// unset. This thread's events run meanwhile, so servers in the test process keep answering.
ExportRun runExportProgram(const QStringList &arguments, const QByteArray &input);

// The words of a PDF file, read back with pdftotext; a PDF that is not archival fails the test.
QString pdfText(const QString &path);
// What pdfinfo says of a PDF file: "Key: value" lines.
QString pdfInfo(const QString &path);
// How many pictures the pages of a PDF draw (pdfimages).
int pdfImageCount(const QString &path);
// The files a PDF carries, by name, saved with pdfdetach.
QMap<QString, QByteArray> pdfEmbeddedFiles(const QString &path);
