#include "terminalinput.h"
#include "platform/untrustedtext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>
#include <QFile>
#include <QTextStream>

std::optional<QString> takePasswordFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("VOSTRELLE_PASSWORD"))
        return std::nullopt;
    const QString password = qEnvironmentVariable("VOSTRELLE_PASSWORD");
    // The value lies in the block /proc/PID/environ shows for the whole run: wiped there too.
    if (char *value = std::getenv("VOSTRELLE_PASSWORD"))
        std::memset(value, 0, std::strlen(value));
    qunsetenv("VOSTRELLE_PASSWORD");
    return password;
}

namespace {
QString withoutLineEnd(QString line)
{
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

// One line from the terminal with echo off, after a prompt on standard error.
QString readHidden(QTextStream &input)
{
    termios saved {};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (!terminal)
        return input.readLine();
    // Echo goes off before the prompt shows: what is typed once it shows is never flushed away.
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    const QString line = input.readLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
    return line;
}
} // namespace

Outcome<QString> readPrivateLine(const QString &path, const QString &what)
{
    QFile file(path);
    // As ssh does with keys: a secret others can read is no secret.
    const QFileDevice::Permissions shared =
        QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (file.exists() && (file.permissions() & shared))
        return failed(
            QStringLiteral("The %1 %2 can be read or changed by other users. Make it private first: chmod 600 %2")
                .arg(what, path));
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("Cannot read the %1 %2: %3").arg(what, path, file.errorString()));
    return withoutLineEnd(QString::fromUtf8(file.readLine()));
}

Outcome<QString> readPassword(const BatchOptions &options, const std::optional<QString> &fromEnvironment,
                              QTextStream &input)
{
    if (!options.passwordFile.isEmpty())
        return readPrivateLine(options.passwordFile, QStringLiteral("password file"));
    if (fromEnvironment)
        return *fromEnvironment;
    return readHidden(input);
}

QString terminalSafe(const QString &text)
{
    // Mail text must not steer the terminal (colours, cursor, title): control and format
    // characters are written as escapes.
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        if (steersDisplay(c))
            safe += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe;
}
