/*
 * Maps each server folder or label path to a relative local folder under the output folder, and
 * keeps the map there in a tab-separated, percent-encoded file so later runs reuse it.
 * localFolderFor() loads the file on first use, then returns the recorded folder, or makes a new
 * one from the path's levels cleaned by safeFileName, numbered when already taken, and appends
 * that pair to the file. m_localOf and m_holder are kept as inverses, so each local folder has one
 * owner.
 */
#include "foldermap.h"
#include "pdf/pdfnaming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {
// Far beyond any real account's folders: a larger map is damage, and is not read.
constexpr qint64 kLargestMap = 4 * 1024 * 1024;

QString safeSubpath(const QString &path)
{
    QStringList levels;
    for (const QString &level : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        levels << safeFileName(level);
    return levels.join(QLatin1Char('/'));
}

// Names may hold tabs and line ends: each field is kept percent-encoded.
QByteArray field(const QString &text) { return QUrl::toPercentEncoding(text); }
QString unfield(const QByteArray &bytes) { return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes)); }
} // namespace

void FolderMap::load()
{
    m_loaded = true;
    QFile file(QDir(m_out).filePath(fileName()));
    const QFileInfo info(file.fileName());
    // A missing, linked or oversized map leaves both hashes empty, so folders are assigned as if
    // no run came before.
    if (info.isSymLink() || !info.isFile() || info.size() > kLargestMap || !file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        const QString path = unfield(fields.value(0));
        // A line without exactly two fields gives an empty local path and is skipped; a file
        // ending in a line end yields one such empty last line.
        const QString local = fields.size() == 2 ? unfield(fields[1]) : QString();
        // Only what this program would have made is taken: a line cannot lead outside.
        if (local.isEmpty() || safeSubpath(local) != local || m_localOf.contains(path) || m_holder.contains(local))
            continue;
        m_localOf.insert(path, local);
        m_holder.insert(local, path);
    }
}

bool FolderMap::record(const QString &path, const QString &local)
{
    QFile file(QDir(m_out).filePath(fileName()));
    if (QFileInfo(file.fileName()).isSymLink() || !file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray line = field(path) + '\t' + field(local) + '\n';
    return file.write(line) == line.size() && file.flush();
}

QString FolderMap::localFolderFor(const QString &path, bool *unrecorded)
{
    if (!m_loaded)
        load();
    QString local = m_localOf.value(path);
    if (local.isEmpty()) {
        const QString base = safeSubpath(path);
        local = base;
        // For example, with "Inbox" held by another path, "Inbox (2)" is tried, then "Inbox (3)",
        // until one is free.
        for (int n = 2; m_holder.contains(local); ++n)
            local = base + QStringLiteral(" (%1)").arg(n);
        m_localOf.insert(path, local);
        m_holder.insert(local, path);
        *unrecorded = !record(path, local);
    }
    return QDir(m_out).filePath(local);
}
