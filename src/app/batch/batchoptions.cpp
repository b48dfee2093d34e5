/*
 * Turns the export program's arguments into one BatchCommand: help or version text, a --check or
 * --verify command, or the BatchOptions of an export. BatchParser holds every option with the text
 * the usage shows. parseBatchArguments checks in a fixed order: archive commands, stray arguments,
 * options that do not go together, the provider, the server, the numbers, the output options, then
 * OAuth. The first refusal found is returned as its message. A provider preset stands in for the
 * settings' defaults, and options given explicitly stand in for both.
 */
#include "batchoptions.h"
#include "app/signin/oauthaccess.h"
#include "export/exportpipeline.h"
#include "pdf/pdfnaming.h"
#include "platform/providerpresets.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {
// The options, each with the description the usage text shows.
struct BatchParser {
    QCommandLineParser parser;
    QCommandLineOption user {QStringLiteral("user"), QStringLiteral("The full user name: account name and domain."),
                             QStringLiteral("NAME")};
    QCommandLineOption out {QStringLiteral("out"), QStringLiteral("The folder the PDF files go to."),
                            QStringLiteral("FOLDER")};
    QCommandLineOption from {
        QStringLiteral("from"),
        QStringLiteral("Read the messages from a mailbox on this computer instead of a server: an mbox file, a "
                       "Maildir, a folder of .eml files, or one message file (--user then only names the account "
                       "in the ledger; no password is asked)."),
        QStringLiteral("FILE|FOLDER")};
    QCommandLineOption host {QStringLiteral("host"), QStringLiteral("The mail server (default: the provider's)."),
                             QStringLiteral("HOST")};
    QCommandLineOption protocol {
        QStringLiteral("protocol"),
        QStringLiteral("pop3 (the Inbox) or imap (any folder, read only: nothing is marked read, moved or deleted; "
                       "default: the provider's, else pop3)."),
        QStringLiteral("pop3|imap")};
    QCommandLineOption folders {
        QStringLiteral("folders"),
        QStringLiteral("With imap: the folders to read, each into a subfolder of FOLDER named after it: \"all\" "
                       "(every folder but Junk and Trash; only \"All Mail\" where the server has one) or names "
                       "separated by commas (default: INBOX, into FOLDER itself)."),
        QStringLiteral("all|NAME,...")};
    QCommandLineOption labels {
        QStringLiteral("folders-from-labels"),
        QStringLiteral("With --from a Google Takeout mbox: each message into a subfolder of FOLDER named after its "
                       "label (its own label first, else Inbox, Sent or Archived; none: FOLDER itself).")};
    QCommandLineOption noSubfolders {
        QStringLiteral("no-subfolders"),
        QStringLiteral("With --from a Maildir: leave its subfolders (Maildir++: .Sent, .Archive.2026) out, naming "
                       "them (default: each into a subfolder of FOLDER).")};
    QCommandLineOption bundle {
        QStringLiteral("bundle"),
        QStringLiteral("All messages into one PDF, FILE (the next free name when it is taken): a linked contents "
                       "list, an outline entry per message (and per folder), every message's pages, attachments and "
                       "message file. Its folder keeps the ledger; without --out it is the folder written to."),
        QStringLiteral("FILE")};
    QCommandLineOption port {QStringLiteral("port"), QStringLiteral("The server's port (default: the provider's)."),
                             QStringLiteral("PORT")};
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
                       "requirements (PDF/A-3, level U: Unicode maps for every font) and name every one it breaks.")};
    QCommandLineOption verify {
        QStringLiteral("verify"),
        QStringLiteral("Instead of exporting: check an export folder as a whole. Every PDF its ledger names is "
                       "there with the bytes it recorded (SHA-256), carries the message it recorded and passes "
                       "--check; missing, changed, unlisted and unverifiable PDFs are named."),
        QStringLiteral("FOLDER")};

    BatchParser()
    {
        // A single dash reads as a long option, so -user is taken as --user rather than as the
        // letters u, s, e, r.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(
            QStringLiteral("Saves every message of the Inbox or an IMAP folder (or of a range of message numbers) as "
                           "its own PDF file."));
        parser.addOptions({user,
                           out,
                           from,
                           host,
                           protocol,
                           folders,
                           labels,
                           noSubfolders,
                           bundle,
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
        // Only --check takes positional arguments; every other command refuses them.
        parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("With --check: the PDF files to check."),
                                     QStringLiteral("[FILE...]"));
        parser.addHelpOption();
        parser.addVersionOption();
    }
};
} // namespace

QString batchUsage()
{
    // The help text's first line names the path the program was started by; everything up to the
    // first newline is replaced.
    QString text = BatchParser().parser.helpText();
    // The program's name rather than the path it was started by.
    text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: vostrelle-export [options]"));
    return text
        + QStringLiteral("\nExit status: 0 all written, 1 some PDFs failed, 2 usage error, 3 sign-in refused,\n"
                         "4 server unreachable or certificate not trusted, 75 try again later (mailbox in use,\n"
                         "sign-in delay, a passing server fault).\n"
                         "With --check or --verify: 0 all pass and are whole, 1 some do not, 2 usage error or a\n"
                         "folder or ledger that cannot be read.\n");
}

// VOSTRELLE_VERSION is joined to the literals at compile time, so it must be a string literal.
QString batchVersion() { return QStringLiteral("vostrelle-export " VOSTRELLE_VERSION "\n"); }

namespace {
// A whole number within bounds, or the option's refusal; an option not given leaves *out alone.
Done readNumber(const QCommandLineParser &parser, const char *name, int lowest, int highest, const QString &unit,
                int *out)
{
    // An option not given keeps the caller's default in *out. One that is given writes *out even
    // when refused. Example: --port 70000 reads as a number but is over 65535, giving "--port
    // takes a number from 1 to 65535."; --timeout x fails toInt and gives "--timeout takes a
    // number of seconds from 1 to 3600."
    if (!parser.isSet(QLatin1String(name)))
        return {};
    bool ok = false;
    *out = parser.value(QLatin1String(name)).toInt(&ok);
    if (ok && *out >= lowest && *out <= highest)
        return {};
    return failed(
        QStringLiteral("--%1 takes a number%2 from %3 to %4.").arg(QLatin1String(name), unit).arg(lowest).arg(highest));
}

// --check and --verify, which read files and fetch nothing: the command or its refusal;
// nothing when neither is asked for.
std::optional<Outcome<BatchCommand>> archiveCommandOf(const QCommandLineParser &parser)
{
    const bool check = parser.isSet(QStringLiteral("check"));
    const bool verify = parser.isSet(QStringLiteral("verify"));
    // Checked before either command, so giving both is refused whatever else is given.
    if (check && verify)
        return failed(QStringLiteral("--check and --verify go one at a time."));
    if (check) {
        if (parser.positionalArguments().isEmpty())
            return failed(QStringLiteral("--check takes the PDF files to check."));
        // The flag says whether the command is --verify: false with the files to check, true below
        // with the one folder, the option's own value.
        return ArchiveCommand {false, parser.positionalArguments()};
    }
    if (!verify)
        return std::nullopt;
    if (!parser.positionalArguments().isEmpty())
        return failed(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    return ArchiveCommand {true, {parser.value(QStringLiteral("verify"))}};
}

// The OAuth 2.0 client and token file of a run that signs in with a token, or the refusal.
Done readOAuthOptions(const QCommandLineParser &parser, const ProviderPreset *preset, const ProviderProfile &defaults,
                      BatchOptions &o)
{
    // OAuth needs a preset that names a token URL; none given, or one without it, is refused
    // before a client ID is sought.
    if (!preset || preset->tokenUrl.isEmpty())
        return failed(QStringLiteral("OAuth 2.0 needs a --provider that offers it (such as gmail or outlook)."));
    // The client ID comes from --client-id, else the preset's, else the settings'. oauthProviderOf
    // may still end with none, which is refused below.
    const QString clientId = parser.isSet(QStringLiteral("client-id")) ? parser.value(QStringLiteral("client-id"))
        : !preset->clientId.isEmpty()                                  ? preset->clientId
                                                                       : defaults.clientId;
    o.oauthProvider = oauthProviderOf(*preset, clientId);
    if (o.oauthProvider.clientId.isEmpty())
        return failed(QStringLiteral("OAuth 2.0 needs the client ID registered with the provider: --client-id "
                                     "(the README says how to register one)."));
    o.clientSecretFile = parser.value(QStringLiteral("client-secret-file"));
    // Beside the password file, or among the user's settings; one file per user.
    const QString tokenName = QStringLiteral("vostrelle-token-%1.json").arg(safeFileName(o.user));
    // Token file: --token-file, else the password file's folder, else the user's configuration
    // folder under vostrelle/.
    o.tokenFile = parser.isSet(QStringLiteral("token-file")) ? parser.value(QStringLiteral("token-file"))
        : !o.passwordFile.isEmpty()                          ? QFileInfo(o.passwordFile).dir().filePath(tokenName)
                                    : QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                          .filePath(QStringLiteral("vostrelle/") + tokenName);
    return {};
}

// How the run signs in and what it writes: the options without a number, or the refusal.
Done readOutputOptions(const QCommandLineParser &parser, const ProviderProfile &defaults, const ProviderPreset *preset,
                       BatchOptions &o)
{
    auto isSet = [&](const char *name) { return parser.isSet(QLatin1String(name)); };
    auto value = [&](const char *name) { return parser.value(QLatin1String(name)); };
    // A provider's certificates file stands in for the settings' one, as its host does.
    o.caFile = isSet("ca-file") ? value("ca-file") : preset ? preset->caFile : defaults.caFile;
    // --stls can only turn STARTTLS on; a preset or the settings that ask for it cannot be turned
    // off here.
    o.startTls = isSet("stls") || (preset ? preset->startTls : defaults.startTls);
    o.passwordFile = value("password-file");
    o.textOnly = isSet("text-only");
    o.remoteImages = isSet("remote-images");
    o.skipExported = isSet("skip-exported");
    o.saveAttachments = isSet("save-attachments");
    // o.bundle is set by parseBatchArguments before this runs; otherwise this refusal could not
    // happen.
    if (o.saveAttachments && !o.bundle.isEmpty())
        return failed(QStringLiteral("--save-attachments is not for --bundle: the bundle carries every attachment."));
    o.report = value("report");
    // The report may go into the output folder, which the run creates; anywhere else its
    // folder must exist.
    const QString reportFolder = QFileInfo(o.report).absolutePath();
    if (!o.report.isEmpty() && !QFileInfo(reportFolder).isDir() && reportFolder != QFileInfo(o.out).absoluteFilePath())
        return failed(QStringLiteral("--report: the folder %1 does not exist.").arg(reportFolder));
    if (value("name-date") != QLatin1String("export") && value("name-date") != QLatin1String("message"))
        return failed(QStringLiteral("--name-date takes export or message."));
    o.nameByMessageDate = value("name-date") == QLatin1String("message");
    if (isSet("range")) {
        // Digits alone: the window's number reading takes "1 0" for 10, a command line does not.
        static const QRegularExpression number(QStringLiteral("^\\s*[0-9]{1,9}\\s*$"));
        const QStringList parts = value("range").split(QLatin1Char(':'));
        if (parts.size() != 2 || !number.match(parts[0]).hasMatch() || !number.match(parts[1]).hasMatch())
            return failed(QStringLiteral("--range takes FIRST:LAST, whole numbers, for example 3:5."));
        // Kept as text; signedIn checks the numbers against the mailbox's count through
        // checkRange.
        o.range = qMakePair(parts[0], parts[1]);
    }
    return {};
}
} // namespace

namespace {
// Options that do not go together, or one that must be there and is not, are refused.
Done refusedCombination(const QCommandLineParser &parser)
{
    auto isSet = [&](const char *name) { return parser.isSet(QLatin1String(name)); };
    auto value = [&](const char *name) { return parser.value(QLatin1String(name)); };
    // --from with an empty value, or with a sign-in option, is refused: a local mailbox needs no
    // sign-in.
    if (isSet("from") && (value("from").isEmpty() || isSet("login") || isSet("oauth")))
        return failed(QStringLiteral("--from takes a mailbox file or folder, and signs in nowhere."));
    if (!isSet("from") && (!isSet("user") || value("user").isEmpty()))
        return failed(QStringLiteral("--user is required."));
    // The .pdf ending is compared without regard to case, so "Mail.PDF" is accepted.
    if (isSet("bundle") && !value("bundle").endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return failed(QStringLiteral("--bundle takes the name of a PDF file, ending in .pdf."));
    // --out naming the bundle's own folder says the same twice: accepted.
    if (isSet("bundle") && isSet("out")
        && QDir::cleanPath(QFileInfo(value("out")).absoluteFilePath())
            != QFileInfo(value("bundle")).absoluteDir().absolutePath())
        return failed(QStringLiteral("--bundle names the file; its folder is where it goes: leave --out out."));
    // --login exports nothing, and --bundle supplies the folder, so only these two do without
    // --out.
    if ((!isSet("out") || value("out").isEmpty()) && !isSet("login") && !isSet("bundle"))
        return failed(QStringLiteral("--out is required."));
    return {};
}

// The numbers given (port, time limits, lanes), or the refusal of the first out of range.
Done readNumbers(const QCommandLineParser &parser, BatchOptions &o)
{
    // The default lanes are set first, so a --jobs not given keeps them.
    o.jobs = ExportPipeline::defaultLanes();
    // The initializer list makes every readNumber run before the loop, so all given numbers are
    // written; the first refusal in this order is returned.
    for (const Done &read :
         {readNumber(parser, "port", 1, 65535, QString(), &o.port),
          readNumber(parser, "timeout", 1, 3600, QStringLiteral(" of seconds"), &o.timeoutSeconds),
          readNumber(parser, "jobs", 1, 8, QString(), &o.jobs),
          readNumber(parser, "print-limit", 1, 3600, QStringLiteral(" of seconds"), &o.printLimitSeconds)})
        if (!read.ok())
            return read;
    return {};
}

// The server, its protocol and the folders read, or the refusal.
Done readServer(const QCommandLineParser &parser, const ProviderProfile &defaults, const ProviderPreset *preset,
                BatchOptions &o)
{
    auto isSet = [&](const char *name) { return parser.isSet(QLatin1String(name)); };
    auto value = [&](const char *name) { return parser.value(QLatin1String(name)); };
    // Host: --host, else the preset's, else the settings'.
    o.host = isSet("host") ? value("host") : preset ? preset->host : defaults.host;
    // This port may be replaced below for IMAP; readNumbers runs later in parseBatchArguments, so
    // a --port given wins over both.
    o.port = preset ? preset->port : defaults.port;
    if (isSet("protocol") && value("protocol") != QLatin1String("pop3") && value("protocol") != QLatin1String("imap"))
        return failed(QStringLiteral("--protocol takes pop3 or imap."));
    // --protocol decides when given; otherwise only a preset that says IMAP gives IMAP, and no
    // preset gives POP3.
    o.imap = isSet("protocol") ? value("protocol") == QLatin1String("imap") : preset && preset->imap;
    // IMAP chosen against a preset that is POP3, or with no preset, gets port 993, because the
    // preset's or the settings' port would be a POP3 one.
    if (o.imap && (!preset || !preset->imap)) // a server's IMAP over TLS port
        o.port = 993;
    else if (o.imap)
        o.port = preset->port;
    if (isSet("folders")) {
        // Empty names are dropped, so "," gives no folders and is refused below. "all" is meant
        // only when it stands alone; in "all,INBOX" it is read as a folder name.
        o.folders = value("folders").split(QLatin1Char(','), Qt::SkipEmptyParts);
        o.allFolders = o.folders == QStringList {QStringLiteral("all")};
        if (o.allFolders)
            o.folders.clear();
        if ((o.folders.isEmpty() && !o.allFolders) || !o.imap)
            return failed(QStringLiteral("--folders takes all or folder names of an IMAP server (--protocol imap)."));
    }
    return {};
}
} // namespace

Outcome<BatchCommand> parseBatchArguments(const QStringList &arguments, const ProviderProfile &defaults)
{
    BatchParser options;
    QCommandLineParser &parser = options.parser;
    // A parse failure, such as an unknown option or a missing value, returns the parser's own
    // message.
    if (!parser.parse(arguments))
        return failed(parser.errorText());
    auto isSet = [&](const char *name) { return parser.isSet(QLatin1String(name)); };
    auto value = [&](const char *name) { return parser.value(QLatin1String(name)); };
    // Help, then version, then the archive commands: each returns before any export option is
    // checked.
    if (isSet("help"))
        return BatchInfo {batchUsage()};
    if (isSet("version"))
        return BatchInfo {batchVersion()};
    if (auto archive = archiveCommandOf(parser))
        return std::move(*archive);
    // Positional arguments are allowed only with --check, which returned above.
    if (!parser.positionalArguments().isEmpty())
        return failed(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    if (Done read = refusedCombination(parser); !read.ok())
        return read.why();
    // Made absolute here, so a relative --from names the same mailbox whatever folder is current
    // later.
    const QString from = isSet("from") ? QFileInfo(value("from")).absoluteFilePath() : QString();
    std::optional<ProviderPreset> preset;
    // An unknown --provider is refused with the known keys, listed in the order providerPresets
    // gives.
    if (isSet("provider") && !(preset = providerPreset(value("provider")))) {
        QStringList known;
        for (const ProviderPreset &p : providerPresets())
            known << p.key;
        return failed(QStringLiteral("--provider: there is no provider %1 (known: %2).")
                          .arg(value("provider"), known.join(QStringLiteral(", "))));
    }

    BatchOptions o;
    o.from = from;
    // A local mailbox without --user is named in the ledger by its path.
    o.user = isSet("user") ? value("user") : from; // the account the ledger names
    o.out = value("out");
    if (isSet("bundle")) {
        o.bundle = QFileInfo(value("bundle")).absoluteFilePath();
        // The bundle's folder becomes the output folder; refusedCombination has already refused a
        // --out that names another.
        o.out = QFileInfo(o.bundle).absolutePath();
    }
    if (Done read = readServer(parser, defaults, preset ? &*preset : nullptr, o); !read.ok())
        return read.why();
    o.foldersFromLabels = isSet("folders-from-labels");
    o.noSubfolders = isSet("no-subfolders");
    if (o.noSubfolders && from.isEmpty())
        return failed(QStringLiteral("--no-subfolders leaves out the subfolders of a Maildir (--from)."));
    if (o.foldersFromLabels && from.isEmpty())
        return failed(QStringLiteral("--folders-from-labels sorts the messages of a mailbox file (--from)."));
    // Run after readServer, so a given --port overrides the port the provider chose.
    if (Done read = readNumbers(parser, o); !read.ok())
        return read.why();
    // Run after o.bundle is set, which its --save-attachments check needs.
    if (Done read = readOutputOptions(parser, defaults, preset ? &*preset : nullptr, o); !read.ok())
        return read.why();
    o.filter = value("filter");
    o.quiet = isSet("quiet");
    o.verbose = isSet("verbose");
    o.pagesBySession = preset && preset->pagesBySession;
    o.login = isSet("login");
    // Never OAuth with --from. Otherwise --login, --oauth, or a preset that offers OAuth and no
    // password sign-in.
    o.oauth = from.isEmpty() && (o.login || isSet("oauth") || (preset && preset->oauth && !preset->password));
    // A run without OAuth returns here, so none of the OAuth fields are set or checked.
    if (!o.oauth)
        return o;
    if (Done read = readOAuthOptions(parser, preset ? &*preset : nullptr, defaults, o); !read.ok())
        return read.why();
    return o;
}
