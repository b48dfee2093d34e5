/*
 * Writes the per-message CSV report. The constructor opens the file without following a link and
 * writes the header row. add either writes a row at once or fills a place that hold kept earlier,
 * and filled places leave in the order they were kept. Each line passes through csvField and is
 * flushed at once. The destructor writes filled rows still queued behind a place that never
 * filled.
 */
#include "runreport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The formula guard runs before quoting. For example, =1,2 first becomes '=1,2, and because it
// holds a comma it is written as "'=1,2". Inner quotes are doubled, so a,"b" is written as
// "a,""b""".
QString csvField(QString value)
{
    // A field a spreadsheet would take for a formula is kept as text.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!value.isEmpty() && formulaStarts.contains(value.front()))
        value.prepend(QLatin1Char('\''));
    if (!value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('\n'))
        && !value.contains(QLatin1Char('\r')))
        return value;
    QString quoted = value;
    return QLatin1Char('"') + quoted.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}
} // namespace

RunReport::RunReport(const QString &path)
{
    // With an empty path m_file stays closed, so isOpen is false, every writeLine returns at once,
    // and errorString falls back to QFile's own text.
    if (path.isEmpty())
        return;
    // Never through a link planted where the report goes: it would empty what it leads to.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link; any
    // other failure keeps the system's text. O_TRUNC empties an existing regular file, and mode
    // 0600 applies only when the file is created.
    if (fd < 0) {
        m_error = errno == ELOOP ? QStringLiteral("it is a link") : QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // AutoCloseHandle hands fd to m_file, which closes it. The header is written only when m_file
    // took the handle.
    if (m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        writeLine({QStringLiteral("number"), QStringLiteral("uidl"), QStringLiteral("date"), QStringLiteral("from"),
                   QStringLiteral("subject"), QStringLiteral("status"), QStringLiteral("pdf"),
                   QStringLiteral("attachments"), QStringLiteral("error")});
}

RunReport::~RunReport()
{
    // A place whose row never came is dropped, and the rows after it are still written in place
    // order.
    for (const auto &[number, row] : m_held)
        if (row)
            write(*row);
}

void RunReport::hold(const QString &number) { m_held.emplace_back(number, std::nullopt); }

void RunReport::add(const Row &row)
{
    // Only an unfilled place with the same number matches, so a second row for a number takes that
    // number's next free place, or is written at once if there is none.
    const auto place =
        std::find_if(m_held.begin(), m_held.end(), [&](const auto &h) { return h.first == row.number && !h.second; });
    if (place == m_held.end())
        return write(row);
    place->second = row;
    // This releases the filled rows at the front and stops at the first empty place. For example,
    // with places 1, 2, 3: add(2) writes nothing; add(1) then writes 1 and 2 and stops at 3.
    for (; !m_held.empty() && m_held.front().second; m_held.pop_front())
        write(*m_held.front().second);
}

void RunReport::write(const Row &r)
{
    writeLine({r.number, r.uid, r.date, r.from, r.subject, r.status, r.pdf, r.attachments, r.error});
}

void RunReport::writeLine(const QStringList &fields)
{
    // With no report asked for, or a failed open, rows are dropped without a word.
    if (!m_file.isOpen())
        return;
    QStringList line;
    for (const QString &f : fields)
        line << csvField(f);
    // Lines end in CRLF as RFC 4180 asks. The flush after each line keeps every finished row on
    // the disk if the run dies.
    m_file.write((line.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8());
    m_file.flush();
}
