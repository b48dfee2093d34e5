/*
 * Reads whole UTF-8 text files and writes them line by line, raising AppError with the file's name
 * on each failure. One TextFile may be opened again on another path, and writeText() needs it
 * open.
 */
#include "filereadwrite.h"
#include "platform/errortrap.h"

namespace {
AppError fileError(const QFile &file)
{
    // An open that failed on a path that does not exist gets a plainer message than the system's
    // reason.
    if (file.error() == QFileDevice::OpenError && !file.exists())
        return AppError(QStringLiteral("File not found: %1").arg(file.fileName()));
    return AppError(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
}
} // namespace

QString ReadAllText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fileError(file);
    return QString::fromUtf8(file.readAll());
}

void TextFile::open(const QString &path, bool forReading)
{
    m_file.close();
    m_file.setFileName(path);
    if (!m_file.open(forReading ? QIODevice::ReadOnly : (QIODevice::WriteOnly | QIODevice::Truncate)))
        throw fileError(m_file);
}

void TextFile::writeText(const QString &text)
{
    if (!m_file.isOpen())
        throw AppError(QStringLiteral("Bad file name or number"));
    const QByteArray bytes = text.toUtf8() + "\r\n";
    // Flushed after every line, so a failed write is raised by the call that made it.
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        throw AppError(QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString()));
}

void TextFile::close() { m_file.close(); }
