// Reads each message file named on the command line as an export does (its parts, attachments,
// calendars, TNEF and S/MIME contents, and its page as the browser draws it and as text), and
// writes nothing: what the fuzzing pass runs under the sanitizers. A message that is not one is
// no fault; a crash, a sanitizer report or a hang is.
#include "compose/pagecomposer.h"
#include "mime/mimeparser.h"

#include <QGuiApplication>
#include <QDateTime>
#include <QFile>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // the programs have one: HTML text reads fonts through it
    const PageComposer composer(QStringLiteral(VOSTRELLE_TEMPLATE));
    for (const QString &path : app.arguments().mid(1)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        const std::optional<MessageRecord> message = parseMessage(file.readAll(), QDateTime::currentDateTime(), true);
        if (!message)
            continue;
        (void)attachmentsWithData(*message);
        for (const bool html : {true, false}) {
            QString asText;
            (void)composer.composeDrawable(
                *message, html, [](const QString &id) { return QStringLiteral("cid:") + id; }, false, &asText);
        }
    }
    return 0;
}
