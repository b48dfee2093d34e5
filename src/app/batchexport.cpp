/*
 * Turns the command line into a batch run and carries it out. parseBatchArguments reads the
 * options into BatchOptions, or returns help or version text, a --check or --verify command, or a
 * refusal. The password helpers take the secret from a private file, the environment, or a hidden
 * terminal line. BatchExport opens the export session and report, then runs MailSession on a mail
 * thread. On sign-in it picks the range and skips what was exported, building a web-engine profile
 * and an ExportPipeline the first time. Each message is then filtered, printed, counted and
 * reported, and checkDone either starts another session for providers that page the mailbox or
 * prints the summary and ends with an exit status.
 */
#include "batchexport.h"
#include "export/exportsession.h"
#include "runreport.h"
#include "export/contentpolicy.h"
#include "export/exportpipeline.h"
#include "export/pdfnaming.h"
#include "mail/maildate.h"
#include "mail/mailrun.h"
#include "mail/mailsession.h"
#include "oauthaccess.h"
#include "mail/mimeparser.h"
#include "mail/messagerange.h"
#include "platform/untrustedtext.h"
#include "ui/hiddenpagehost.h"
#include "mail/rangecheck.h"
#include "platform/errortrap.h"
#include "platform/providerpresets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWidget>

namespace {
// The options, each with the description the usage text shows.
struct BatchParser {
    QCommandLineParser parser;
    QCommandLineOption user {QStringLiteral("user"),
                             QStringLiteral("The full POP3 user name: account name and domain."),
                             QStringLiteral("NAME")};
    QCommandLineOption out {QStringLiteral("out"), QStringLiteral("The folder the PDF files go to."),
                            QStringLiteral("FOLDER")};
    QCommandLineOption host {QStringLiteral("host"),
                             QStringLiteral("The POP3 over SSL server (default: the provider's)."),
                             QStringLiteral("HOST")};
    QCommandLineOption port {QStringLiteral("port"), QStringLiteral("The server's port (default: the provider's)."),
                             QStringLiteral("PORT")};
    // This is a flag with no value; parseBatchArguments ORs it with the preset's or the settings'
    // STLS choice.
    QCommandLineOption startTls {
        QStringLiteral("stls"),
        QStringLiteral("The port is a plain one: encrypt with STLS before signing in (nothing is sent "
                       "to a server that does not offer it).")};
    QCommandLineOption caFile {QStringLiteral("ca-file"),
                               QStringLiteral("Certificates to trust for the server instead of the system's."),
                               QStringLiteral("FILE")};
    QCommandLineOption passwordFile {
        QStringLiteral("password-file"),
        QStringLiteral("The file holding the password; else VOSTRELLE_PASSWORD; else one line on standard input."),
        QStringLiteral("FILE")};
    QCommandLineOption textOnly {
        QStringLiteral("text-only"),
        QStringLiteral("Print the plain-text bodies (default: the HTML body with its images).")};
    QCommandLineOption remoteImages {
        QStringLiteral("remote-images"),
        QStringLiteral("Load the images a message links to on the web (default: only what the message carries; "
                       "style sheets, fonts, frames and scripts never load).")};
    QCommandLineOption skipExported {
        QStringLiteral("skip-exported"),
        QStringLiteral("Leave out the messages an earlier run exported into FOLDER for this "
                       "account (its ledger, .vostrelle-ledger.tsv), even when their PDF was "
                       "deleted since.")};
    QCommandLineOption saveAttachments {QStringLiteral("save-attachments"),
                                        QStringLiteral("Save each attachment as a file too, in a folder beside its PDF "
                                                       "named like the PDF without \".pdf\".")};
    QCommandLineOption report {
        QStringLiteral("report"),
        QStringLiteral("Write a CSV report with a row per message: number, UIDL, date, From, subject, "
                       "status (written, skipped, failed, filtered out), PDF, attachments, error."),
        QStringLiteral("FILE")};
    // The default value "export" means value("name-date") is never empty, so the later check
    // passes when the option is not given.
    QCommandLineOption nameDate {
        QStringLiteral("name-date"),
        QStringLiteral("The date in each file name: \"export\" (when it was saved, the default) or "
                       "\"message\" (when the message was sent), as MM-dd-yyyy HH.mm."),
        QStringLiteral("export|message"), QStringLiteral("export")};
    QCommandLineOption range {QStringLiteral("range"), QStringLiteral("Only these message numbers."),
                              QStringLiteral("FIRST:LAST")};
    QCommandLineOption filter {
        QStringLiteral("filter"),
        QStringLiteral("Only messages whose plain body, subject or From text holds TEXT (case-sensitive)."),
        QStringLiteral("TEXT")};
    QCommandLineOption timeout {QStringLiteral("timeout"),
                                QStringLiteral("How long the server may stay silent before sign-in or a message fails "
                                               "(default: 20, and 60 while a message arrives)."),
                                QStringLiteral("SECONDS")};
    QCommandLineOption printLimit {
        QStringLiteral("print-limit"),
        QStringLiteral("How long one message's page may take to print before it is printed as text instead, "
                       "with a notice (default: 45)."),
        QStringLiteral("SECONDS")};
    // The bounds 1 to 8 are enforced by readNumber; the default comes from
    // ExportPipeline::defaultLanes.
    QCommandLineOption jobs {
        QStringLiteral("jobs"),
        QStringLiteral(
            "How many messages are laid out and printed at once (default: twice the number of cores, 2 to 6)."),
        QStringLiteral("N")};
    QCommandLineOption quiet {QStringLiteral("quiet"), QStringLiteral("No progress on standard error.")};
    QCommandLineOption verbose {QStringLiteral("verbose"),
                                QStringLiteral("Also the conversation with the server on standard error, passwords "
                                               "and tokens masked, and what each message's export did.")};
    QCommandLineOption provider {
        QStringLiteral("provider"),
        QStringLiteral("The mail provider, as named in providers.ini: its server, port, encryption and sign-in "
                       "(tarvel, gmail, outlook, yahoo, gmx, webde; default: the settings' provider)."),
        QStringLiteral("NAME")};
    QCommandLineOption oauth {
        QStringLiteral("oauth"),
        QStringLiteral("Sign in with OAuth 2.0 (the provider's token, kept by --login) instead of a password; "
                       "implied for providers that offer nothing else.")};
    QCommandLineOption login {
        QStringLiteral("login"),
        QStringLiteral("Sign in with OAuth 2.0 once, in this terminal: shows an address and a code to enter there, "
                       "then keeps the tokens for later runs (see --token-file). Nothing is exported.")};
    QCommandLineOption clientId {QStringLiteral("client-id"),
                                 QStringLiteral("The OAuth 2.0 client ID registered with the provider (default: "
                                                "ClientId in your providers.ini, else \"Client ID\" in section "
                                                "[Provider] of the settings)."),
                                 QStringLiteral("ID")};
    QCommandLineOption clientSecretFile {
        QStringLiteral("client-secret-file"),
        QStringLiteral("A file holding the OAuth 2.0 client secret, for providers that require one."),
        QStringLiteral("FILE")};
    QCommandLineOption tokenFile {
        QStringLiteral("token-file"),
        QStringLiteral("Where the OAuth 2.0 tokens are kept, readable by you alone (default: beside the password "
                       "file, else in ~/.config/vostrelle, named after the user)."),
        QStringLiteral("FILE")};
    QCommandLineOption check {
        QStringLiteral("check"),
        QStringLiteral("Instead of exporting: check each PDF FILE given after the options against the archival "
                       "requirements (PDF/A-3b, Unicode maps for every font) and name every one it breaks.")};
    QCommandLineOption verify {
        QStringLiteral("verify"),
        QStringLiteral("Instead of exporting: check an export folder as a whole. Every PDF its ledger names is "
                       "there, carries the message it recorded (SHA-256) and passes --check; missing, changed and "
                       "unlisted PDFs are named."),
        QStringLiteral("FOLDER")};

    BatchParser()
    {
        // With this mode, -user NAME is read as --user NAME rather than as the single-letter
        // options u, s, e, r.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(
            QStringLiteral("Saves every message of the Inbox (or of a range of message numbers) as its own PDF file."));
        // The order here is the order the options appear in the help text.
        parser.addOptions({user,
                           out,
                           host,
                           port,
                           startTls,
                           caFile,
                           passwordFile,
                           textOnly,
                           remoteImages,
                           skipExported,
                           saveAttachments,
                           report,
                           nameDate,
                           range,
                           filter,
                           timeout,
                           jobs,
                           printLimit,
                           quiet,
                           verbose,
                           provider,
                           oauth,
                           login,
                           clientId,
                           clientSecretFile,
                           tokenFile,
                           check,
                           verify});
        // Positional files are wanted only by --check; any other command refuses them with
        // "Unexpected argument".
        parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("With --check: the PDF files to check."),
                                     QStringLiteral("[FILE...]"));
        parser.addHelpOption();
        parser.addVersionOption();
    }
};
} // namespace

QString batchUsage()
{
    // The first line of Qt's help text names the program by the path it was started with, and that
    // whole line is replaced.
    QString text = BatchParser().parser.helpText();
    // The program's name rather than the path it was started by.
    text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: vostrelle-export [options]"));
    // These statuses are the ones start, signInFailed, signedIn and checkDone end with, and the
    // ones the archive commands report.
    return text
        + QStringLiteral("\nExit status: 0 all written, 1 some PDFs failed, 2 usage error, 3 sign-in refused,\n"
                         "4 server unreachable or certificate not trusted, 75 try again later (mailbox in use,\n"
                         "sign-in delay, a passing server fault).\n"
                         "With --check or --verify: 0 all pass and are whole, 1 some do not, 2 usage error or a\n"
                         "folder or ledger that cannot be read.\n");
}

QString batchVersion() { return QStringLiteral("vostrelle-export " VOSTRELLE_VERSION "\n"); }

namespace {
// A whole number within bounds, or the option's refusal; an option not given leaves *out alone.
QString readNumber(const QCommandLineParser &parser, const char *name, int lowest, int highest, const QString &unit,
                   int *out)
{
    // When the option is not given, the function returns empty and *out keeps its default, such as
    // the preset's port. When the option is given, *out is overwritten before the bounds check,
    // but the caller returns the refusal and never uses the value. For example, --jobs 9 gives
    // "--jobs takes a number from 1 to 8.", and --timeout x gives "--timeout takes a number of
    // seconds from 1 to 3600.".
    if (!parser.isSet(QLatin1String(name)))
        return {};
    bool ok = false;
    *out = parser.value(QLatin1String(name)).toInt(&ok);
    return ok && *out >= lowest && *out <= highest ? QString()
                                                   : QStringLiteral("--%1 takes a number%2 from %3 to %4.")
                                                         .arg(QLatin1String(name), unit)
                                                         .arg(lowest)
                                                         .arg(highest);
}

// --check and --verify, which read files and fetch nothing: the command or its refusal;
// nothing when neither is asked for.
std::optional<std::variant<BatchOptions, BatchInfo, ArchiveCommand, QString>>
archiveCommandOf(const QCommandLineParser &parser)
{
    // Both are read before anything else is checked, so --check and --verify need neither --user
    // nor --out.
    const bool check = parser.isSet(QStringLiteral("check"));
    const bool verify = parser.isSet(QStringLiteral("verify"));
    if (check && verify)
        return QStringLiteral("--check and --verify go one at a time.");
    if (check) {
        if (parser.positionalArguments().isEmpty())
            return QStringLiteral("--check takes the PDF files to check.");
        // The flag is false for --check and true for --verify. --check takes its files from the
        // positional arguments, while --verify takes its one folder from the option's value.
        return ArchiveCommand {false, parser.positionalArguments()};
    }
    if (!verify)
        return std::nullopt;
    // --verify names its folder through the option itself, so any positional argument is an error.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
    return ArchiveCommand {true, {parser.value(QStringLiteral("verify"))}};
}

// The OAuth 2.0 client and token file of a run that signs in with a token; a refusal, or empty.
QString readOAuthOptions(const QCommandLineParser &parser, const ProviderPreset *preset,
                         const ProviderProfile &defaults, BatchOptions &o)
{
    // A preset without a token URL cannot give tokens, and so neither can a run with no
    // --provider.
    if (!preset || preset->tokenUrl.isEmpty())
        return QStringLiteral("OAuth 2.0 needs a --provider that offers it (such as gmail or outlook).");
    // The client ID is taken from --client-id first, then from the preset, then from the settings.
    // An explicit but empty --client-id is still taken and then refused below.
    const QString clientId = parser.isSet(QStringLiteral("client-id")) ? parser.value(QStringLiteral("client-id"))
        : !preset->clientId.isEmpty()                                  ? preset->clientId
                                                                       : defaults.clientId;
    o.oauthProvider = oauthProviderOf(*preset, clientId);
    if (o.oauthProvider.clientId.isEmpty())
        return QStringLiteral("OAuth 2.0 needs the client ID registered with the provider: --client-id "
                              "(the README says how to register one).");
    o.clientSecretFile = parser.value(QStringLiteral("client-secret-file"));
    // Beside the password file, or among the user's settings; one file per user.
    const QString tokenName = QStringLiteral("vostrelle-token-%1.json").arg(safeFileName(o.user));
    // The token file is --token-file when given, else a file beside the password file, else a file
    // under vostrelle/ in the user's config location.
    o.tokenFile = parser.isSet(QStringLiteral("token-file")) ? parser.value(QStringLiteral("token-file"))
        : !o.passwordFile.isEmpty()                          ? QFileInfo(o.passwordFile).dir().filePath(tokenName)
                                    : QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                          .filePath(QStringLiteral("vostrelle/") + tokenName);
    return {};
}
} // namespace

std::variant<BatchOptions, BatchInfo, ArchiveCommand, QString> parseBatchArguments(const QStringList &arguments,
                                                                                   const ProviderProfile &defaults)
{
    BatchParser options;
    QCommandLineParser &parser = options.parser;
    // An unknown option or a missing value ends here with Qt's own error text.
    if (!parser.parse(arguments))
        return parser.errorText();
    auto isSet = [&](const char *name) { return parser.isSet(QLatin1String(name)); };
    auto value = [&](const char *name) { return parser.value(QLatin1String(name)); };
    // Help and version come before any required option, so --help alone works.
    if (isSet("help"))
        return BatchInfo {batchUsage()};
    if (isSet("version"))
        return BatchInfo {batchVersion()};
    if (auto archive = archiveCommandOf(parser))
        return *archive;
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
    if (!isSet("user") || value("user").isEmpty())
        return QStringLiteral("--user is required.");
    // --login only signs in and exports nothing, so it needs no output folder.
    if ((!isSet("out") || value("out").isEmpty()) && !isSet("login"))
        return QStringLiteral("--out is required.");
    std::optional<ProviderPreset> preset;
    // The preset is looked up only when --provider is given. Without it, the host, port and STLS
    // come from the settings' profile in defaults.
    if (isSet("provider") && !(preset = providerPreset(value("provider")))) {
        QStringList known;
        for (const ProviderPreset &p : providerPresets())
            known << p.key;
        return QStringLiteral("--provider: there is no provider %1 (known: %2).")
            .arg(value("provider"), known.join(QStringLiteral(", ")));
    }

    BatchOptions o;
    o.user = value("user");
    o.out = value("out");
    // The host is --host when given, else the preset's host, else the settings' host.
    o.host = isSet("host") ? value("host") : preset ? preset->host : defaults.host;
    // This port is the default that readNumber below overwrites when --port is given.
    o.port = preset ? preset->port : defaults.port;
    o.jobs = ExportPipeline::defaultLanes();
    // All four numbers are read before the loop, and the first refusal in list order is returned.
    for (const QString &refusal :
         {readNumber(parser, "port", 1, 65535, QString(), &o.port),
          readNumber(parser, "timeout", 1, 3600, QStringLiteral(" of seconds"), &o.timeoutSeconds),
          readNumber(parser, "jobs", 1, 8, QString(), &o.jobs),
          readNumber(parser, "print-limit", 1, 3600, QStringLiteral(" of seconds"), &o.printLimitSeconds)})
        if (!refusal.isEmpty())
            return refusal;
    o.caFile = isSet("ca-file") ? value("ca-file") : defaults.caFile;
    // STLS can be turned on from the command line but never turned off there.
    o.startTls = isSet("stls") || (preset ? preset->startTls : defaults.startTls);
    o.passwordFile = value("password-file");
    o.textOnly = isSet("text-only");
    o.remoteImages = isSet("remote-images");
    o.skipExported = isSet("skip-exported");
    o.saveAttachments = isSet("save-attachments");
    o.report = value("report");
    // The report may go into the output folder, which the run creates; anywhere else its
    // folder must exist.
    const QString reportFolder = QFileInfo(o.report).absolutePath();
    // The folder check is skipped only when the report goes straight into the output folder, which
    // the run creates. For example, with --out /tmp/new and --report /tmp/new/r.csv, reportFolder
    // equals the out folder, so the option is accepted even though /tmp/new does not exist yet.
    if (!o.report.isEmpty() && !QFileInfo(reportFolder).isDir() && reportFolder != QFileInfo(o.out).absoluteFilePath())
        return QStringLiteral("--report: the folder %1 does not exist.").arg(reportFolder);
    // Any other text, including a different case such as Export, is refused.
    if (value("name-date") != QLatin1String("export") && value("name-date") != QLatin1String("message"))
        return QStringLiteral("--name-date takes export or message.");
    o.nameByMessageDate = value("name-date") == QLatin1String("message");
    if (isSet("range")) {
        // Digits alone: the window's number reading takes "1 0" for 10, a command line does not.
        static const QRegularExpression number(QStringLiteral("^\\s*[0-9]{1,9}\\s*$"));
        const QStringList parts = value("range").split(QLatin1Char(':'));
        if (parts.size() != 2 || !number.match(parts[0]).hasMatch() || !number.match(parts[1]).hasMatch())
            return QStringLiteral("--range takes FIRST:LAST, whole numbers, for example 3:5.");
        // The two numbers are kept as text; signedIn checks them against the mailbox size once
        // that is known.
        o.range = qMakePair(parts[0], parts[1]);
    }
    o.filter = value("filter");
    o.quiet = isSet("quiet");
    o.verbose = isSet("verbose");
    o.pagesBySession = preset && preset->pagesBySession;
    o.login = isSet("login");
    // OAuth is used when --login or --oauth is given, or when the preset offers OAuth and no
    // password sign-in.
    o.oauth = o.login || isSet("oauth") || (preset && preset->oauth && !preset->password);
    if (!o.oauth)
        return o;
    if (const QString refusal = readOAuthOptions(parser, preset ? &*preset : nullptr, defaults, o); !refusal.isEmpty())
        return refusal;
    return o;
}

std::optional<QString> takePasswordFromEnvironment()
{
    // When the variable is set but empty, the result is an empty password, which readPassword uses
    // rather than asking at the terminal.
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
    // Any run of trailing CR and LF is removed, so "pw\r\n" becomes "pw". Line ends inside the
    // text are kept.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

// One line from the terminal with echo off, after a prompt on standard error.
QString readHidden(QTextStream &input)
{
    termios saved {};
    // When standard input is not a terminal, such as a pipe, the line is read as it is, with no
    // prompt.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (!terminal)
        return input.readLine();
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also throws away input typed but not yet read at the moment echo is switched.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    const QString line = input.readLine();
    // The saved settings are restored so the terminal echoes again after the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter key was not echoed, so a line end is written to keep the next output off the
    // prompt line.
    std::fputs("\n", stderr);
    return line;
}
} // namespace

std::optional<QString> readPrivateLine(const QString &path, const QString &what, QString *error)
{
    QFile file(path);
    // As ssh does with keys: a secret others can read is no secret.
    const QFileDevice::Permissions shared =
        QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // The permission check is made only when the file exists; a missing file fails at open with
    // the system's reason.
    if (file.exists() && (file.permissions() & shared)) {
        *error = QStringLiteral("The %1 %2 can be read or changed by other users. Make it private first: chmod 600 %2")
                     .arg(what, path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the %1 %2: %3").arg(what, path, file.errorString());
        return std::nullopt;
    }
    // Only the first line is read. An empty file gives an empty string, not a failure.
    return withoutLineEnd(QString::fromUtf8(file.readLine()));
}

std::optional<QString> readPassword(const BatchOptions &options, const std::optional<QString> &fromEnvironment,
                                    QTextStream &input, QString *error)
{
    // A password file, when given, wins even if the environment holds a password; a failure to
    // read it is returned through *error.
    if (!options.passwordFile.isEmpty())
        return readPrivateLine(options.passwordFile, QStringLiteral("password file"), error);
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

BatchExport::BatchExport(const BatchOptions &options, QTextStream &err, QObject *parent)
    : QObject(parent), m_options(options), m_err(err)
{
}

BatchExport::~BatchExport()
{
    // Pages before their views' profile; the mail run ends with its thread.
    delete m_pipeline;
    // m_pipeline is owned through a raw pointer; both it and the hidden views go before the
    // remaining members are destroyed.
    m_viewOwner.reset();
}

bool BatchExport::openSessionAndReport()
{
    ExportSession::Options options;
    options.folder = m_options.out;
    options.account = m_options.user;
    options.createFolder = true;
    options.skipExported = m_options.skipExported;
    options.nameByMessageDate = m_options.nameByMessageDate;
    options.saveAttachments = m_options.saveAttachments;
    // The ledger wait is given in milliseconds: --timeout 20 gives 20000, and with no --timeout it
    // is 60000.
    options.ledgerWaitMs = (m_options.timeoutSeconds > 0 ? m_options.timeoutSeconds : 60) * 1000;
    m_session = std::make_unique<ExportSession>(options);
    QStringList notes;
    const QString refusal = m_session->open(&notes);
    // The note is printed before any refusal, so the user learns the folder was made even when the
    // session then refuses.
    if (m_session->madeFolder() && !m_options.quiet)
        m_err << QStringLiteral("Created the folder %1").arg(QFileInfo(m_options.out).absoluteFilePath()) << Qt::endl;
    for (const QString &note : std::as_const(notes))
        m_err << terminalSafe(note) << Qt::endl;
    if (!refusal.isEmpty()) {
        m_err << terminalSafe(refusal) << Qt::endl;
        return false;
    }
    // The report is created only after the session opened, because the session may have just
    // created the output folder that holds it.
    m_report = std::make_unique<RunReport>(m_options.report); // the output folder exists: it may hold the report
    // A report that was asked for but cannot be written stops the run. With no report, RunReport
    // stays closed and its rows are dropped.
    if (!m_options.report.isEmpty() && !m_report->isOpen()) {
        m_err << QStringLiteral("Cannot write the report %1: %2").arg(m_options.report, m_report->errorString())
              << Qt::endl;
        return false;
    }
    return true;
}

void BatchExport::start(const QString &password, const QString &accessToken)
{
    // Before signing in: a folder, ledger or report that cannot be had stops the run before
    // the server is asked.
    if (!openSessionAndReport())
        return end(ExitSomeFailed);
    m_account.host = m_options.host;
    m_account.port = m_options.port;
    m_account.caFile = m_options.caFile;
    // With --stls the connection starts in plain text and is encrypted later; otherwise TLS is
    // used from the start.
    m_account.tls = !m_options.startTls;
    m_account.user = m_options.user;
    m_account.password = password;
    m_account.accessToken = accessToken;
    // Without --timeout, the account keeps its own connect and stall limits.
    if (m_options.timeoutSeconds > 0) {
        m_account.connectSeconds = m_options.timeoutSeconds;
        m_account.stallSeconds = m_options.timeoutSeconds;
    }
    // One mail thread serves the whole run; later sessions from checkDone or continueWithToken
    // reuse it.
    m_mailThread = std::make_unique<MailThread>();
    startSession();
}

void BatchExport::continueWithToken(const QString &accessToken)
{
    // The caller passes a renewed token after tokenWanted, and the next session signs in with it.
    m_account.accessToken = accessToken;
    startSession();
}

void BatchExport::startSession()
{
    // The session count is compared with kMostSessions in checkDone and shown in the summary when
    // it is above one.
    ++m_sessions;
    m_mailDone = false;
    // m_sessionNew is set again in signedIn; its zero here means a session that never signed in
    // brings nothing new.
    m_sessionNew = 0;
    auto *session = new MailSession(m_account);
    m_run = session->control();
    // The network runs ahead of the printing by a few messages, never by the whole mailbox.
    m_run->limitFetchAhead(4, qint64(8) * 1024 * 1024);
    connect(session, &MailSession::signInFailed, this, &BatchExport::signInFailed);
    connect(session, &MailSession::signedIn, this, &BatchExport::signedIn);
    connect(session, &MailSession::messageListed, this, &BatchExport::arrived);
    connect(session, &MailSession::fetchFailed, this, &BatchExport::fetchFailed);
    // The mail side being finished is only half of the end: checkDone also waits for the pipeline
    // to go idle.
    connect(session, &MailSession::finished, this, [this] {
        m_mailDone = true;
        checkDone();
    });
    m_mailThread->start(session, true);
}

void BatchExport::end(int exitStatus)
{
    // Only the first call counts, so a later failure cannot change an exit status already chosen.
    if (std::exchange(m_ended, true))
        return;
    // Stopping the run keeps the mail session from fetching more once the run is over.
    if (m_run)
        m_run->stop();
    // Said once the caller's event loop runs, also when the run ends before it started.
    QMetaObject::invokeMethod(
        this, [this, exitStatus] { emit finished(exitStatus); }, Qt::QueuedConnection);
}

void BatchExport::signInFailed(const MailResult &why)
{
    m_err << terminalSafe(why.text()) << Qt::endl;
    // The row has no number, so RunReport writes it at once, with only the status and the error
    // filled.
    m_report->add({{}, {}, {}, {}, {}, QStringLiteral("failed"), {}, {}, why.text()});
    // These are the statuses the usage text lists for sign-in refused, try again later, and server
    // unreachable; any failure kind not named here counts as unreachable.
    switch (why.kind()) {
    case MailFailure::LoginDenied:
    case MailFailure::UnsafeCredentials:
        return end(ExitSignInRefused);
    case MailFailure::InUse:
    case MailFailure::TryLater:
        return end(ExitTryLater);
    default:
        return end(ExitUnreachable);
    }
}

void BatchExport::signedIn(qint32 count, const QStringList &uids)
{
    m_uids = uids;
    // With no --range, the whole mailbox from 1 to count is taken.
    MessageRange range {1, count};
    if (m_options.range) {
        const RangeCheck check = checkRange(m_options.range->first, m_options.range->second, count);
        const QString refusal = !check.accepted ? check.refusal
            : check.first > check.last          ? QStringLiteral("--range: the first number is larger than the last.")
                                                : QString();
        if (!refusal.isEmpty()) {
            // The run is told that no range is wanted before it ends with the usage status.
            m_run->chooseRange(std::nullopt);
            m_err << refusal << Qt::endl << batchUsage();
            return end(ExitUsage);
        }
        range = {check.first, check.last};
    }
    QSet<qint32> skip;
    for (qint32 number = range.first; number <= range.last; ++number) {
        // uids.value gives an empty string when the server listed no id for that number.
        const QString uid = uids.value(number - 1);
        // A later session may list again what an earlier one of this run fetched.
        if (m_session->exportedBefore(uid)) {
            skip.insert(number);
            m_report->add({QString::number(number), uid, {}, {}, {}, QStringLiteral("skipped"), {}, {}, {}});
        } else if (!uid.isEmpty() && m_fetchedUids.contains(uid)) {
            skip.insert(number);
        }
    }
    m_summary.skipped += int(skip.size());
    // Example: a range of 1 to 10 with 3 numbers skipped gives 7 new messages, and m_total grows
    // by 7. An empty range gives 0, which ends the paging in checkDone.
    m_sessionNew = (range.last >= range.first ? range.last - range.first + 1 : 0) - int(skip.size());
    m_total += m_sessionNew;
    m_run->chooseRange(range, skip);
    // The profile, views and pipeline are built only once, at the first sign-in; later sessions
    // reuse them.
    if (m_pipeline)
        return; // a later session: the pages are ready

    m_profile = std::make_unique<QWebEngineProfile>();
    // The content policy is installed on the profile, so it applies to every page the pipeline
    // loads.
    ContentPolicy::installOn(m_profile.get())->setRemoteImages(m_options.remoteImages);
    // Lanes: pages load the next messages while one prints, each in a view never shown.
    m_viewOwner = std::make_unique<QWidget>();
    // Each hidden view is parented under m_viewOwner, so resetting it in the destructor removes
    // them all.
    m_pipeline = new ExportPipeline(m_profile.get(), m_options.jobs, hiddenPageHost(m_viewOwner.get()));
    m_pipeline->setPrintAsHtml(!m_options.textOnly);
    m_pipeline->setPrintLimit(m_options.printLimitSeconds * 1000);
    m_pipeline->setRemoteImages(m_options.remoteImages);
    connect(m_pipeline, &ExportPipeline::exported, this, &BatchExport::exported);
    connect(m_pipeline, &ExportPipeline::drained, this, &BatchExport::checkDone);
    // The clock starts at the first sign-in, so the rate in showProgress leaves out the time spent
    // connecting.
    m_clock.start();
}

void BatchExport::arrived(const MessageRecord &arrivedRecord)
{
    // The record is shared so the job can hold the message while the pipeline lays it out and
    // prints it.
    const MessageRef record = std::make_shared<const MessageRecord>(arrivedRecord);
    ++m_summary.fetched;
    // Once a write has ended the run's use of the folder, each later message is failed without
    // being laid out, but it is still counted and reported.
    if (!m_folderFailure.isEmpty()) {
        // Nothing more is laid out for a folder that takes no more files.
        m_report->hold(QString::number(record->number));
        fail(*record, {}, m_folderFailure);
        ++m_done;
        m_run->consumed(record->raw.size());
        return showProgress();
    }
    // The id is remembered only when the server listed one for this number, because paging
    // sessions compare by the server's ids.
    if (!m_uids.value(record->number - 1).isEmpty())
        m_fetchedUids.insert(record->uid);
    // The place is kept now because the pipeline may finish messages out of order; the row fills
    // it later.
    m_report->hold(QString::number(record->number));
    // Without an id from the server, the message's own is known once it is here.
    const bool exportedBefore = m_uids.value(record->number - 1).isEmpty() && m_session->exportedBefore(record->uid);
    if (exportedBefore || !filterKeeps(m_options.filter, *record)) {
        if (exportedBefore)
            ++m_summary.skipped;
        reportRow(*record, exportedBefore ? QStringLiteral("skipped") : QStringLiteral("filtered out"));
        ++m_done;
        m_run->consumed(record->raw.size());
        showProgress();
        return;
    }
    // The pipeline answers through exported, where the message is counted as done and its fetch
    // budget is returned.
    m_pipeline->add(m_session->jobFor(record));
}

void BatchExport::fetchFailed(qint32 number, const MailResult &why)
{
    // A failed download counts as done and as failed, so the progress total still adds up.
    ++m_summary.failed;
    ++m_done;
    m_err << terminalSafe(QStringLiteral("Message %1 could not be downloaded: %2").arg(number).arg(why.text()))
          << Qt::endl;
    // The place is kept and filled at once, so this row waits behind any earlier message still
    // being printed.
    m_report->hold(QString::number(number));
    m_report->add(
        {QString::number(number), m_uids.value(number - 1), {}, {}, {}, QStringLiteral("failed"), {}, {}, why.text()});
    showProgress();
}

void BatchExport::exported(const ExportJob &job, const ExportResult &result)
{
    const MessageRecord &record = *job.message;
    ++m_done;
    m_run->consumed(record.raw.size());
    if (!result.ok) {
        // This error stops exporting for the rest of the run: arrived fails every later message
        // with this text.
        if (result.endsRun)
            m_folderFailure = QStringLiteral("not exported: %1").arg(result.error);
        fail(record, result.path, result.error);
    } else {
        ++m_summary.written;
        reportRow(record, QStringLiteral("written"), result.path);
        // A non-empty note means the PDF was written but its ledger line was not, so
        // --skip-exported will not know the message.
        if (!result.note.isEmpty())
            m_err << QStringLiteral("The ledger of %1 could not be written: a later run will export message %2 again.")
                         .arg(m_options.out)
                         .arg(record.number)
                  << Qt::endl;
    }
    showProgress();
}

void BatchExport::checkDone()
{
    // This is called both when the mail side finishes and when the pipeline drains; only the call
    // that finds both done goes on.
    if (!m_mailDone || (m_pipeline && !m_pipeline->idle()) || m_ended)
        return;
    // A provider that lists part of the mailbox per session: again, until one brings nothing new.
    if (m_options.pagesBySession && !m_options.range && m_sessionNew > 0 && m_sessions < kMostSessions) {
        // A token session asks for a fresh token first, and continueWithToken then starts the
        // session.
        if (!m_account.accessToken.isEmpty())
            return emit tokenWanted();
        return startSession();
    }
    m_err << QStringLiteral("Messages fetched: %1, PDFs written: %2, PDFs failed: %3, skipped: %4")
                 .arg(m_summary.fetched)
                 .arg(m_summary.written)
                 .arg(m_summary.failed)
                 .arg(m_summary.skipped)
          << (m_sessions > 1 ? QStringLiteral(", sessions: %1%2")
                                   .arg(m_sessions)
                                   .arg(m_sessions == kMostSessions && m_sessionNew > 0
                                            ? QStringLiteral(" (the most one run signs in; run again for the rest)")
                                            : QString())
                             : QString())
          << Qt::endl;
    // Skipped and filtered-out messages do not count as failures.
    end(m_summary.failed > 0 ? ExitSomeFailed : ExitAllWritten);
}

void BatchExport::reportRow(const MessageRecord &r, const QString &status, const QString &pdf, const QString &error)
{
    // Only the PDF's file name goes in the report, not its folder. An invalid date leaves the
    // field empty, and the attachments field holds a count.
    m_report->add({QString::number(r.number), r.uid, r.date.isValid() ? storedDate(r.date) : QString(), r.from,
                   r.subject, status, QFileInfo(pdf).fileName(), QString::number(r.attachments.size()), error});
}

void BatchExport::fail(const MessageRecord &r, const QString &path, const QString &reason)
{
    ++m_summary.failed;
    // The subject, path and reason all come from outside the program, so they pass through
    // terminalSafe before reaching the terminal.
    m_err << QStringLiteral("Message %1 \"%2\" failed: %3: %4")
                 .arg(r.number)
                 .arg(terminalSafe(r.subject), terminalSafe(path), terminalSafe(reason))
          << Qt::endl;
    reportRow(r, QStringLiteral("failed"), path, reason);
}

void BatchExport::showProgress()
{
    if (m_options.quiet)
        return;
    // At least 1 ms avoids dividing by zero. For example, 30 done in 12000 ms gives "30 of 100,
    // 2.5 messages/s", and the total grows as later sessions list more.
    const double seconds = qMax<qint64>(1, m_clock.elapsed()) / 1000.0;
    m_err << QStringLiteral("%1 of %2, %3 messages/s").arg(m_done).arg(m_total).arg(m_done / seconds, 0, 'f', 1)
          << Qt::endl;
}
