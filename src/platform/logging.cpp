/*
 * Declares the logging categories, shown from warnings up unless logEverything turns on debug for
 * all, and can copy every message to a file: logToFile opens it and installs writeLine, which
 * appends a timestamped, category-tagged line under a mutex, then passes the message to the
 * previously installed handler.
 */
#include "logging.h"
#include "untrustedtext.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <memory>

Q_LOGGING_CATEGORY(lcPop3, "vostrelle.pop3", QtWarningMsg)
Q_LOGGING_CATEGORY(lcImap, "vostrelle.imap", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMime, "vostrelle.mime", QtWarningMsg)
Q_LOGGING_CATEGORY(lcExport, "vostrelle.export", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRender, "vostrelle.render", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUi, "vostrelle.ui", QtWarningMsg)

void logEverything() { QLoggingCategory::setFilterRules(QStringLiteral("vostrelle.*.debug=true")); }

namespace {
QMutex logMutex;
std::unique_ptr<QFile> logFile;
QtMessageHandler before = nullptr;

// Lines of the mail thread and the window's thread alike: one at a time.
void writeLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        const QMutexLocker lock(&logMutex);
        if (logFile)
            logFile->write((QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                            + QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message
                            + QLatin1Char('\n'))
                               .toUtf8());
    }
    // Called outside the lock, so the earlier handler's output never holds the file mutex.
    if (before)
        before(type, context, message);
}
} // namespace

bool logToFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    const QMutexLocker lock(&logMutex);
    logFile = std::move(file);
    before = qInstallMessageHandler(writeLine);
    return true;
}

QString loggable(const QByteArray &line)
{
    // Keeps at most the first 300 bytes, decoded as UTF-8, and replaces each character
    // steersDisplay flags with "?".
    QString text = QString::fromUtf8(line.left(300));
    for (QChar &c : text)
        if (steersDisplay(c))
            c = QLatin1Char('?');
    return text;
}
