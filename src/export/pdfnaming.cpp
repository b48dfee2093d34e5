/*
 * Turns a message's subject and date into a PDF file path inside a folder and finds a variant of
 * that path not yet taken. It also hands an output path to the PDF writer through the settings
 * store, as two values that PdfWriter::print reads back.
 */
#include "pdfnaming.h"
#include "platform/settingsstore.h"

#include <QDir>
#include <QFileInfo>

namespace {
// The longest file name most file systems take, in bytes, less room for " (99)".
constexpr int kMaxNameBytes = 255 - 5;
}

// Each path-forbidden character and each control character becomes a space, so the subject keeps
// its length.
QString cleanSubject(const QString &subject)
{
    QString cleaned = subject;
    for (const char c : {'/', '\\', '*', ':', '?', '<', '>', '|'})
        cleaned.replace(QLatin1Char(c), QLatin1Char(' '));
    for (QChar &c : cleaned)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return cleaned;
}

QString dateStamp(const QDateTime &when) { return when.toString(QStringLiteral("MM-dd-yyyy HH.mm")); }

QString pdfPathFor(const QString &folder, const QString &subject, const QDateTime &when)
{
    const QString tail = QLatin1Char(' ') + dateStamp(when) + QStringLiteral(".pdf");
    QString name = cleanSubject(subject);
    // The tail is 21 bytes (a space, the 16-character stamp, ".pdf"), which leaves the subject 229
    // bytes of UTF-8. The subject is cut from its end, and a surrogate pair is dropped whole so
    // that no half character remains.
    while (!name.isEmpty() && (name + tail).toUtf8().size() > kMaxNameBytes)
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    const QString sep = QDir::separator();
    QString path = folder + sep + name + tail;
    // A folder that already ends in the separator would otherwise give a doubled one.
    path.replace(sep + sep, sep);
    return path;
}

QString firstFreePath(const QString &path)
{
    if (!QFileInfo::exists(path))
        return path;
    // A path that does not end in ".pdf" keeps its whole name and gains ".pdf" after the number,
    // as in " (2).pdf".
    const QString stem = path.endsWith(QStringLiteral(".pdf")) ? path.chopped(4) : path;
    for (int n = 2;; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1).pdf").arg(n);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString pdfWriterName() { return QStringLiteral("Quorvane PDF Writer"); }
QString pdfWriterApplication() { return pdfWriterName(); }
QString pdfWriterSection() { return QStringLiteral("Software"); }

bool handOverToPdfWriter(SettingsStore &store, const QString &outputFile)
{
    const bool named = store.write(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("OutputFile"), outputFile);
    // Both values are written even when the first fails; the result is true only when both were
    // stored.
    const bool bypass = store.write(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("BypassSaveAs"),
                                    QStringLiteral("1"));
    return named && bypass;
}
