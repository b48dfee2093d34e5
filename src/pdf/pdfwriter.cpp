/*
 * Names the PDF writer and stores, under its own application and section, the file its next job
 * writes and a flag set to "1".
 */
#include "pdfwriter.h"
#include "platform/settingsstore.h"

QString pdfWriterName() { return QStringLiteral("Quorvane PDF Writer"); }
QString pdfWriterApplication() { return pdfWriterName(); }
QString pdfWriterSection() { return QStringLiteral("Software"); }

bool recordPdfWriterTarget(SettingsStore &store, const QString &outputFile)
{
    const bool named =
        store.write(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("OutputFile"), outputFile);
    // Both writes run even when the first fails.
    const bool bypass =
        store.write(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("BypassSaveAs"), QStringLiteral("1"));
    return named && bypass;
}
