/*
 * Test helpers that run the export program as a child process and read back what it produced.
 * runExportProgram reports how the run ended and what it wrote to standard error. The pdf helpers
 * read a PDF's text, info, picture count and attached files through the pdftotext, pdfinfo,
 * pdfimages and pdfdetach command-line tools. SmallFileSystem gives a size-limited tmpfs folder.
 * runExportProgram keeps this thread's events running while it waits, while the tool helpers block
 * until their tool ends.
 */
#include "exportprogram.h"
#include "pdf/pdfpreflight.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

ProgramRun runExportProgram(const QStringList &arguments, const QByteArray &input)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password is removed from the inherited environment, so a value set in the shell that
    // runs the tests never reaches the program.
    env.remove(QStringLiteral("VOSTRELLE_PASSWORD"));
    p.setProcessEnvironment(env);
    QEventLoop loop;
    // Only its end or a failure to start ends the wait: a program that exits before reading
    // its input makes the write fail, and the run is not over then.
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    // The wait is bounded at 300000 ms, five minutes. If the timer fires, the process is still
    // running, and the state check below turns that into a kill.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    p.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), arguments);
    // The input is written and the write channel closed before the loop starts, so the program
    // reads the whole input and then end of file.
    p.write(input);
    p.closeWriteChannel();
    loop.exec();
    ProgramRun run;
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        run.end = QStringLiteral("did not finish in time");
    } else if (p.exitStatus() == QProcess::CrashExit) {
        // Qt gives the signal's number as the exit code of a process a signal ended.
        run.end = QStringLiteral("killed by signal %1").arg(p.exitCode());
    } else {
        // Only a normal exit sets exitCode. The other two endings leave it at -1, which is what
        // the warning below checks for.
        run.exitCode = p.exitCode();
        run.end = QStringLiteral("exit status %1").arg(run.exitCode);
    }
    // Standard error is read only after the end, so it holds everything the program wrote.
    // Standard output is not kept.
    run.err = QString::fromUtf8(p.readAllStandardError());
    if (run.exitCode < 0)
        qWarning().noquote() << "vostrelle-export" << arguments.join(QLatin1Char(' ')) << run.story();
    return run;
}

namespace {
QString toolOutput(const QString &tool, const QStringList &arguments)
{
    QProcess p;
    p.start(tool, arguments);
    // The wait is at most 30 seconds, and whatever the tool printed by then is returned. Its exit
    // status is not looked at.
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

// The test is failed only when the file exists, so a path that was never written is not reported
// here as an archival failure.
QString pdfText(const QString &path)
{
    // Every PDF a test reads back must be an archival one too.
    if (const QStringList failures = readArchive(path).failures; !failures.isEmpty() && QFileInfo::exists(path))
        QTest::qFail(
            qPrintable(QStringLiteral("%1 is not archival: %2").arg(path, failures.join(QStringLiteral("; ")))),
            __FILE__, __LINE__);
    return toolOutput(QStringLiteral("pdftotext"),
                      {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
}

QString pdfInfo(const QString &path)
{
    return toolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-isodates"), path});
}

int pdfImageCount(const QString &path)
{
    // A heading line and a rule, then a line per picture.
    const QString list = toolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    // For example, a heading, a rule and three picture lines make five non-empty lines, which
    // gives 3.
    return int(list.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) - 2;
}

QMap<QString, QByteArray> pdfEmbeddedFiles(const QString &path)
{
    QTemporaryDir saved;
    // The tool saves each attachment into the temporary folder. The files are read into memory
    // before `saved` is removed at the end of the function, and the map keys are the saved file
    // names.
    toolOutput(QStringLiteral("pdfdetach"), {QStringLiteral("-saveall"), QStringLiteral("-o"), saved.path(), path});
    QMap<QString, QByteArray> files;
    // Hidden files are listed too, so attachments whose names start with a dot are kept.
    for (const QFileInfo &f : QDir(saved.path()).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(f.filePath());
        file.open(QIODevice::ReadOnly);
        files.insert(f.fileName(), file.readAll());
    }
    return files;
}

// The system mount command is run on the temporary folder. Any nonzero exit, such as when not
// running as root, leaves m_mounted false and the folder an ordinary one.
SmallFileSystem::SmallFileSystem(const QString &size)
    : m_mounted(QProcess::execute(QStringLiteral("mount"),
                                  {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                   QStringLiteral("size=") + size, QStringLiteral("tmpfs"), m_dir.path()})
                == 0)
{
}

SmallFileSystem::~SmallFileSystem()
{
    // Only a folder this object mounted is unmounted. m_dir is destroyed after this body and then
    // removes the mount point itself.
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), {m_dir.path()});
}

QStringList SmallFileSystem::pdfs() const
{
    // Returns bare file names, not paths, and only for files directly in the folder.
    return QDir(m_dir.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
}
