#include "environment.h"
#include "errortrap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <malloc.h>
#include <sys/stat.h>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTime>

QString programFolder() { return QCoreApplication::applicationDirPath(); }

QString besideProgram(const QString &name) { return programFolder() + QDir::separator() + name; }

QString dataFile(const QString &name)
{
    const QString beside = besideProgram(name);
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = QDir::cleanPath(programFolder() + QStringLiteral("/" VOSTRELLE_DATA_FROM_BIN "/") + name);
    // Where it is not found either, it is reported missing beside the program.
    return QFileInfo::exists(installed) ? installed : beside;
}

bool fileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QFileInfo(path).lastModified().isValid();
}

bool inDesignEnvironment() { return qEnvironmentVariableIntValue("VOSTRELLE_DESIGN_MODE") != 0; }

QString desktopPath()
{
    // The folder the desktop names (xdg-user-dirs may localise it); many set-ups have none,
    // and a destination that does not exist would make every export fail.
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir())
        desktop = QDir::homePath();
    if (desktop.isEmpty())
        throw invalidProcedureCall();
    desktop = QDir::toNativeSeparators(desktop);
    while (desktop.endsWith(QDir::separator()) && desktop.size() > 1)
        desktop.chop(1);
    return desktop + QDir::separator();
}

int homePageDraw(quint32 seed)
{
    QRandomGenerator generator(seed);
    const double r = generator.generateDouble();
    return int(r * 100) + 1;
}

quint32 secondsSinceMidnight() { return quint32(QTime::currentTime().msecsSinceStartOfDay() / 1000); }

QString homePageAddress() { return QStringLiteral("https://www.quorvane.com/"); }

int showHomePageAtRandom(UrlOpener &opener, quint32 seed)
{
    const int n = homePageDraw(seed);
    if (n == 7)
        opener.open(homePageAddress());
    return n;
}

void keepNewFilesPrivate() { ::umask(::umask(0) | 077); }

void returnLargeBuffersPromptly()
{
    // glibc raises its threshold for mapping a block of its own after each large free, so
    // that later large buffers stay in the heap, which rarely shrinks; a fixed threshold
    // keeps each large buffer in a mapping of its own.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}
