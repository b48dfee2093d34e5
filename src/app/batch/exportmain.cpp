#include "app/batch/archivecheck.h"
#include "app/batch/batchexport.h"
#include "app/batch/oauthsignin.h"
#include "render/programstart.h"
#include "platform/logging.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <variant>

namespace {
// Starts the run once the event loop turns: with the password, or with the token the sign-in
// gets first.
void runExport(BatchExport &batch, OAuthSignIn &signIn, const std::optional<QString> &password)
{
    QObject::connect(&batch, &BatchExport::finished, qApp, &QCoreApplication::exit);
    QObject::connect(&signIn, &OAuthSignIn::finished, qApp, &QCoreApplication::exit);
    // A provider that pages asks again before each later session, so a run longer than a
    // token's life renews it on the way.
    QObject::connect(&signIn, &OAuthSignIn::tokenReady, &batch, [&batch](const QString &token) {
        if (batch.started())
            batch.continueWithToken(token);
        else
            batch.start({}, token);
    });
    QObject::connect(&batch, &BatchExport::tokenWanted, &signIn, &OAuthSignIn::fetchAccessToken);
    QObject::connect(&batch, &BatchExport::tokenRefused, &signIn, &OAuthSignIn::renewAccessToken);
    const bool login = batch.options().login;
    QTimer::singleShot(0, &batch, [&batch, &signIn, password, login] {
        if (password)
            batch.start(*password);
        else if (login)
            signIn.login();
        else
            signIn.fetchAccessToken();
    });
}
} // namespace

int main(int argc, char *argv[])
{
    // Before anything can start a process that would inherit it.
    const std::optional<QString> environmentPassword = takePasswordFromEnvironment();
    // No window is ever shown: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    quietenEngineNotes();
    prepareProgram();
    QApplication app(argc, argv);
    nameProgram();

    QTextStream err(stderr);
    QTextStream in(stdin);
    const SettingsStore settings;
    const Outcome<BatchCommand> command =
        parseBatchArguments(QApplication::arguments(), ProviderProfile::load(settings));
    if (!command.ok()) {
        err << command.text() << Qt::endl << Qt::endl << batchUsage();
        return ExitUsage;
    }
    const BatchCommand &parsed = command.value();
    if (const BatchInfo *info = std::get_if<BatchInfo>(&parsed)) {
        QTextStream(stdout) << info->text;
        return ExitAllWritten;
    }
    if (const ArchiveCommand *archive = std::get_if<ArchiveCommand>(&parsed)) {
        QTextStream out(stdout);
        return archive->verify ? verifyFolder(archive->paths.first(), out) : checkPdfFiles(archive->paths, out);
    }
    const BatchOptions &options = std::get<BatchOptions>(parsed);
    if (options.verbose)
        logEverything();
    if (options.quiet)
        quietenQtWarnings();
    // A password, or (OAuth 2.0) a token the sign-in below gets first; a mailbox file needs neither.
    std::optional<QString> password;
    if (!options.from.isEmpty()) {
        password = QString();
    } else if (!options.oauth) {
        const Outcome<QString> read = readPassword(options, environmentPassword, in);
        if (!read.ok()) {
            err << read.text() << Qt::endl;
            return ExitUsage;
        }
        password = read.value();
    }
    BatchExport batch(options, err);
    OAuthSignIn signIn(options, err);
    runExport(batch, signIn, password);
    return app.exec();
}
