#include "programstart.h"
#include "mime/mimeparser.h"
#include "render/pagescheme.h"
#include "platform/crashreport.h"
#include "platform/environment.h"

#include <QCoreApplication>
#include <QString>
#include <atomic>

void prepareProgram()
{
    writeBacktraceOnCrash();
    // GMime's set-up reads the environment, which the browser engine's threads write as they
    // start: done here, before any thread, it cannot read it half-written.
    prepareMimeParsing();
    returnLargeBuffersPromptly();
    keepNewFilesPrivate();
    PageSchemeHandler::prepareEngine();
}

void nameProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vostrelle"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
}

namespace {
QtMessageHandler defaultHandler = nullptr;
std::atomic_bool qtWarningsQuiet = qEnvironmentVariableIsSet("VOSTRELLE_QUIET");

// The browser engine's start-up notes are of no use on a terminal; real warnings pass.
void quietEngineNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool engineNote = QByteArray(context.category ? context.category : "").startsWith("qt.webengine")
        || message.startsWith(QLatin1String("Sandboxing disabled"))
        || message.startsWith(QLatin1String("WebEngineContext used before"))
        || message.startsWith(QLatin1String("No suitable graphics backend"))
        || message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"));
    const bool qtOwn = !QByteArray(context.category ? context.category : "").startsWith("vostrelle");
    if ((engineNote || (qtWarningsQuiet && qtOwn)) && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    defaultHandler(type, context, message);
}
} // namespace

void quietenEngineNotes() { defaultHandler = qInstallMessageHandler(quietEngineNotes); }

void quietenQtWarnings()
{
    qtWarningsQuiet = true;
    qputenv("VOSTRELLE_QUIET", "1"); // for the render helpers
}
