/*
 * Writes the run report as CSV. The header row is written when the file opens, and each add writes
 * one row. A field is quoted only when it must be, and each line ends in CRLF and is flushed at
 * once.
 */
#include "runreport.h"

namespace {
// Only a field holding a quote, comma, CR or LF is quoted, with inner quotes doubled: say "hi",
// Bob becomes "say ""hi"", Bob".
QString csvField(const QString &value)
{
    if (!value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('\n'))
        && !value.contains(QLatin1Char('\r')))
        return value;
    QString quoted = value;
    return QLatin1Char('"') + quoted.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}
} // namespace

RunReport::RunReport(const QString &path)
{
    // With no path, the file never opens, and writeLine drops every row.
    if (path.isEmpty())
        return;
    m_file.setFileName(path);
    // A file that fails to open is handled the same way: later rows are dropped silently.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        writeLine({QStringLiteral("number"), QStringLiteral("uidl"), QStringLiteral("date"), QStringLiteral("from"),
                   QStringLiteral("subject"), QStringLiteral("status"), QStringLiteral("pdf"), QStringLiteral("attachments"),
                   QStringLiteral("error")});
}

void RunReport::add(const Row &r)
{
    writeLine({r.number, r.uid, r.date, r.from, r.subject, r.status, r.pdf, r.attachments, r.error});
}

void RunReport::writeLine(const QStringList &fields)
{
    if (!m_file.isOpen())
        return;
    QStringList line;
    for (const QString &f : fields)
        line << csvField(f);
    m_file.write((line.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8());
    // Flushing each row keeps every row written so far in the file, even if the run ends abruptly.
    m_file.flush();
}
