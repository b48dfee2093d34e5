/*
 * Runs a command line through QProcess and collects what it writes, and probes whether a mail
 * server can be reached. RunCommandCapture starts the program with its input closed, then loops:
 * it handles pending window events, waits briefly for output and appends it, until the process
 * ends or the time limit kills it.
 */
#include "commandcapture.h"
#include "errortrap.h"
#include "messagebox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>

QString failedToStartText()
{
    return QStringLiteral("Failed to create process, Check the path of the command line.");
}

QString RunCommandCapture(const QString &commandLine, bool captureOutput, bool captureErrors,
                          bool convertOem, int limitMs)
{
    Q_UNUSED(convertOem) // Output is read as the locale's text; there is no OEM code page here.
    if (!captureOutput && !captureErrors)
        throw invalidProcedureCall();

    // Quoting follows QProcess::splitCommand; an empty line counts as a failure to start and
    // returns the same text as one.
    QStringList args = QProcess::splitCommand(commandLine);
    if (args.isEmpty())
        return failedToStartText();
    const QString program = args.takeFirst();

    QProcess process;
    if (captureOutput && captureErrors)
        process.setProcessChannelMode(QProcess::MergedChannels);
    else if (captureOutput)
        process.setStandardErrorFile(QProcess::nullDevice());
    else {
        process.setStandardOutputFile(QProcess::nullDevice());
        // With only errors wanted, the channel read is switched to standard error; otherwise
        // readAll would return nothing.
        process.setReadChannel(QProcess::StandardError);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args, QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return failedToStartText();

    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents();
        // The 50 ms wait bounds the time between event passes; with no limit the loop runs until
        // the command exits.
        process.waitForReadyRead(50);
        bytes += process.readAll();
        if (process.state() == QProcess::NotRunning)
            break;
        if (limitMs > 0 && clock.elapsed() > limitMs) {
            process.kill();
            process.waitForFinished(1000);
            break;
        }
    }
    // Collects output that arrived after the last read, such as between the final wait and the
    // process ending.
    bytes += process.readAll();
    return QString::fromLocal8Bit(bytes);
}

bool pingReplied(const QString &captured)
{
    // Windows' ping writes "bytes=", Linux' "bytes from".
    return captured.contains(QStringLiteral("bytes="), Qt::CaseInsensitive)
        || captured.contains(QStringLiteral("bytes from"), Qt::CaseInsensitive);
}

bool CheckOnline(MessageBoxService &boxes, const QString &host, int port)
{
    // A connection to the mail server's own port: mail servers commonly drop pings. The
    // wait is short, so start-up never stalls.
    QTcpSocket probe;
    probe.connectToHost(host, quint16(port));
    const bool online = probe.waitForConnected(3000);
    probe.abort();
    if (!online)
        boxes.show(QStringLiteral("You must be online to use this software accurately."), BoxPlain);
    return online;
}
