/*
 * Runs the batch export with no window. The environment the web engine reads, the page scheme and
 * the shared OpenGL contexts are all set up before the QApplication exists. The arguments are then
 * parsed against the saved provider profile, and the password is read. Both are handed to
 * BatchExport, and what its run returns becomes the exit status.
 */
#include "app/batchexport.h"
#include "export/pagescheme.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QTextStream>
#include <cstdio>
#include <unistd.h>
#include <variant>

int main(int argc, char *argv[])
{
    // No window is ever shown: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium's sandbox refuses to start for root.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Set as an environment variable before the engine starts, so the engine context's info notes
    // stay off the error stream.
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    // Custom schemes must be registered before the QApplication is constructed, and so must the
    // shared OpenGL contexts the web engine needs.
    PageSchemeHandler::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vostrelle"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));

    QTextStream err(stderr);
    QTextStream in(stdin);
    const SettingsStore settings;
    const auto parsed = parseBatchArguments(QApplication::arguments(), ProviderProfile::load(settings));
    // A string in the variant holds the reason the arguments are unusable; it is printed ahead of
    // the usage text.
    if (const QString *problem = std::get_if<QString>(&parsed)) {
        err << *problem << Qt::endl << Qt::endl << batchUsage();
        return ExitUsage;
    }
    const BatchOptions &options = std::get<BatchOptions>(parsed);
    QString error;
    const auto password = readPassword(options, in, &error);
    // With no password, error holds why, and the run ends as a usage failure before anything
    // connects.
    if (!password) {
        err << error << Qt::endl;
        return ExitUsage;
    }
    BatchExport batch(options, err);
    return batch.run(*password);
}
