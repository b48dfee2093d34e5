/*
 * Reads a whole UTF-8 file into a string, and raises an AppError naming the file when it cannot be
 * opened.
 */
#include "textfile.h"
#include "platform/errortrap.h"

#include <QFile>

namespace {
AppError fileError(const QFile &file)
{
    // A missing file gets a short message; any other failure carries the system's error text.
    if (file.error() == QFileDevice::OpenError && !file.exists())
        return AppError(QStringLiteral("File not found: %1").arg(file.fileName()));
    return AppError(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
}
} // namespace

QString readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fileError(file);
    return QString::fromUtf8(file.readAll());
}
