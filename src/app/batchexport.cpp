#include "batchexport.h"
#include "ledger.h"
#include "runreport.h"
#include "export/contentpolicy.h"
#include "export/messagepage.h"
#include "export/pagecomposer.h"
#include "export/pageprinter.h"
#include "export/pagescheme.h"
#include "export/pdfnaming.h"
#include "export/pdfwriter.h"
#include "mail/mailrun.h"
#include "mail/mailsession.h"
#include "mail/mimeparser.h"
#include "mail/rangechecker.h"
#include "platform/errortrap.h"
#include "platform/eventpump.h"
#include "platform/settingsstore.h"

#include <cstdio>
#include <deque>
#include <termios.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWebEngineProfile>

namespace {
// The options, each with the description the usage text shows.
struct BatchParser {
    QCommandLineParser parser;
    QCommandLineOption user{QStringLiteral("user"), QStringLiteral("The full POP3 user name: account name and domain."), QStringLiteral("NAME")};
    QCommandLineOption out{QStringLiteral("out"), QStringLiteral("The folder the PDF files go to."), QStringLiteral("FOLDER")};
    QCommandLineOption host{QStringLiteral("host"), QStringLiteral("The POP3 over SSL server (default: the provider's)."), QStringLiteral("HOST")};
    QCommandLineOption port{QStringLiteral("port"), QStringLiteral("The server's port (default: the provider's)."), QStringLiteral("PORT")};
    QCommandLineOption caFile{QStringLiteral("ca-file"), QStringLiteral("Certificates to trust for the server instead of the system's."), QStringLiteral("FILE")};
    QCommandLineOption passwordFile{QStringLiteral("password-file"),
                                    QStringLiteral("The file holding the password; else VOSTRELLE_PASSWORD; else one line on standard input."),
                                    QStringLiteral("FILE")};
    QCommandLineOption textOnly{QStringLiteral("text-only"), QStringLiteral("Print the plain-text bodies (default: the HTML body with its images).")};
    QCommandLineOption remoteImages{QStringLiteral("remote-images"),
                                    QStringLiteral("Load the images a message links to on the web (default: only what the message carries; "
                                                   "style sheets, fonts, frames and scripts never load).")};
    QCommandLineOption skipExported{QStringLiteral("skip-exported"),
                                    QStringLiteral("Leave out the messages an earlier run exported into FOLDER for this "
                                                   "account (its ledger, .vostrelle-ledger.tsv), even when their PDF was "
                                                   "deleted since.")};
    QCommandLineOption saveAttachments{QStringLiteral("save-attachments"),
                                       QStringLiteral("Save each attachment as a file too, in a folder beside its PDF "
                                                      "named like the PDF without \".pdf\".")};
    QCommandLineOption report{QStringLiteral("report"),
                              QStringLiteral("Write a CSV report with a row per message: number, UIDL, date, From, subject, "
                                             "status (written, skipped, failed, filtered out), PDF, attachments, error."),
                              QStringLiteral("FILE")};
    QCommandLineOption nameDate{QStringLiteral("name-date"),
                                QStringLiteral("The date in each file name: \"export\" (when it was saved, the default) or "
                                               "\"message\" (when the message was sent), as MM-dd-yyyy HH.mm."),
                                QStringLiteral("export|message"), QStringLiteral("export")};
    QCommandLineOption range{QStringLiteral("range"), QStringLiteral("Only these message numbers."), QStringLiteral("FIRST:LAST")};
    QCommandLineOption filter{QStringLiteral("filter"),
                              QStringLiteral("Only messages whose plain body, subject or From text holds TEXT (case-sensitive)."),
                              QStringLiteral("TEXT")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("How long the server may stay silent before sign-in or a message fails (default: 20, and 60 while a message arrives)."),
                               QStringLiteral("SECONDS")};
    QCommandLineOption quiet{QStringLiteral("quiet"), QStringLiteral("No progress on standard error.")};

    BatchParser()
    {
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(
            QStringLiteral("Saves every message of the Inbox (or of a range of message numbers) as its own PDF file."));
        parser.addOptions({user, out, host, port, caFile, passwordFile, textOnly, remoteImages, skipExported, saveAttachments,
                           report, nameDate, range, filter, timeout, quiet});
        parser.addHelpOption();
        parser.addVersionOption();
    }
};
} // namespace

QString batchUsage()
{
    QString text = BatchParser().parser.helpText();
    // The program's name rather than the path it was started by.
    text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: vostrelle-export [options]"));
    return text
        + QStringLiteral("\nExit status: 0 all written, 1 some PDFs failed, 2 usage error, 3 sign-in refused,\n"
                         "4 server unreachable or certificate not trusted.\n");
}

QString batchVersion() { return QStringLiteral("vostrelle-export " VOSTRELLE_VERSION "\n"); }

std::variant<BatchOptions, BatchInfo, QString> parseBatchArguments(const QStringList &arguments,
                                                                   const ProviderProfile &defaults)
{
    BatchParser options;
    QCommandLineParser &parser = options.parser;
    if (!parser.parse(arguments))
        return parser.errorText();
    auto isSet = [&](const char *name) { return parser.isSet(QLatin1String(name)); };
    auto value = [&](const char *name) { return parser.value(QLatin1String(name)); };
    if (isSet("help"))
        return BatchInfo{batchUsage()};
    if (isSet("version"))
        return BatchInfo{batchVersion()};
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
    if (!isSet("user") || value("user").isEmpty())
        return QStringLiteral("--user is required.");
    if (!isSet("out") || value("out").isEmpty())
        return QStringLiteral("--out is required.");

    BatchOptions o;
    o.user = value("user");
    o.out = value("out");
    o.host = isSet("host") ? value("host") : defaults.host;
    o.port = defaults.port;
    if (isSet("port")) {
        bool ok = false;
        o.port = value("port").toInt(&ok);
        if (!ok || o.port < 1 || o.port > 65535)
            return QStringLiteral("--port takes a number from 1 to 65535.");
    }
    o.caFile = isSet("ca-file") ? value("ca-file") : defaults.caFile;
    o.passwordFile = value("password-file");
    o.textOnly = isSet("text-only");
    o.remoteImages = isSet("remote-images");
    o.skipExported = isSet("skip-exported");
    o.saveAttachments = isSet("save-attachments");
    o.report = value("report");
    // The report may go into the output folder, which the run creates; anywhere else its
    // folder must exist.
    const QString reportFolder = QFileInfo(o.report).absolutePath();
    if (!o.report.isEmpty() && !QFileInfo(reportFolder).isDir() && reportFolder != QFileInfo(o.out).absoluteFilePath())
        return QStringLiteral("--report: the folder %1 does not exist.").arg(reportFolder);
    if (value("name-date") != QLatin1String("export") && value("name-date") != QLatin1String("message"))
        return QStringLiteral("--name-date takes export or message.");
    o.nameByMessageDate = value("name-date") == QLatin1String("message");
    if (isSet("range")) {
        const QStringList parts = value("range").split(QLatin1Char(':'));
        if (parts.size() != 2 || parts[0].trimmed().isEmpty() || parts[1].trimmed().isEmpty())
            return QStringLiteral("--range takes FIRST:LAST, for example 3:5.");
        o.range = qMakePair(parts[0], parts[1]);
    }
    o.filter = value("filter");
    o.quiet = isSet("quiet");
    if (isSet("timeout")) {
        bool ok = false;
        o.timeoutSeconds = value("timeout").toInt(&ok);
        if (!ok || o.timeoutSeconds < 1 || o.timeoutSeconds > 3600)
            return QStringLiteral("--timeout takes a number of seconds from 1 to 3600.");
    }
    return o;
}

std::optional<QString> takePasswordFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("VOSTRELLE_PASSWORD"))
        return std::nullopt;
    const QString password = qEnvironmentVariable("VOSTRELLE_PASSWORD");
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
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (!terminal)
        return input.readLine();
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    const QString line = input.readLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
    return line;
}
} // namespace

std::optional<QString> readPassword(const BatchOptions &options, const std::optional<QString> &fromEnvironment,
                                    QTextStream &input, QString *error)
{
    if (!options.passwordFile.isEmpty()) {
        QFile file(options.passwordFile);
        // As ssh does with keys: a password others can read is no secret.
        const QFileDevice::Permissions shared = QFileDevice::ReadGroup | QFileDevice::ReadOther
            | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        if (file.exists() && (file.permissions() & shared)) {
            *error = QStringLiteral("The password file %1 can be read or changed by other users. "
                                    "Make it private first: chmod 600 %1").arg(options.passwordFile);
            return std::nullopt;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("Cannot read the password file %1: %2").arg(options.passwordFile, file.errorString());
            return std::nullopt;
        }
        return withoutLineEnd(QString::fromUtf8(file.readLine()));
    }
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
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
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

QString BatchExport::saveAttachments(const MessageRecord &record, const QString &pdfPath)
{
    if (record.Attachments.isEmpty())
        return {};
    const QList<Attachment> attachments = attachmentsWithData(record);
    const QString folder = pdfPath.endsWith(QStringLiteral(".pdf")) ? pdfPath.chopped(4) : pdfPath + QStringLiteral(" files");
    if (!QDir().mkpath(folder))
        return QStringLiteral("the folder %1 for its attachments cannot be created").arg(folder);
    for (const Attachment &a : attachments) {
        QFile file(firstFreePath(QDir(folder).filePath(safeFileName(a.fileName))));
        // NewOnly: no file is ever overwritten, not even one saved a moment ago.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(a.data) != a.data.size() || !file.flush())
            return QStringLiteral("the attachment %1 could not be saved: %2").arg(file.fileName(), file.errorString());
    }
    return {};
}

bool BatchExport::prepareFolder()
{
    QFileInfo folder(m_options.out);
    if (folder.exists() && !folder.isDir()) {
        m_err << QStringLiteral("Cannot write PDF files to %1: it is not a folder").arg(m_options.out) << Qt::endl;
        return false;
    }
    if (folder.exists())
        return true;
    if (!QDir().mkpath(m_options.out)) {
        m_err << QStringLiteral("Cannot write PDF files to %1: the folder cannot be created").arg(m_options.out) << Qt::endl;
        return false;
    }
    if (!m_options.quiet)
        m_err << QStringLiteral("Created the folder %1").arg(QFileInfo(m_options.out).absoluteFilePath()) << Qt::endl;
    return true;
}

int BatchExport::run(const QString &password)
{
    // Before signing in: a folder that cannot be had stops the run before the server is asked.
    if (!prepareFolder())
        return ExitSomeFailed;
    const QFileInfo folder(m_options.out);
    // Every run keeps the ledger, so that a later run may skip what this one writes.
    Ledger ledger(m_options.out, m_options.user);
    if (!ledger.lock()) {
        m_err << QStringLiteral("Cannot lock the ledger of %1: another run may be stuck there.").arg(m_options.out) << Qt::endl;
        return ExitSomeFailed;
    }
    QStringList ledgerWarnings;
    ledger.load(&ledgerWarnings);
    for (const QString &warning : ledgerWarnings)
        m_err << terminalSafe(warning) << Qt::endl;
    MailAccount account;
    account.host = m_options.host;
    account.port = m_options.port;
    account.caFile = m_options.caFile;
    account.user = m_options.user;
    account.password = password;
    if (m_options.timeoutSeconds > 0) {
        account.connectSeconds = m_options.timeoutSeconds;
        account.stallSeconds = m_options.timeoutSeconds;
    }

    RunReport report(m_options.report); // after the output folder exists: it may hold the report
    auto reportRow = [&](const MessageRecord &r, const QString &status, const QString &pdf = {}, const QString &error = {}) {
        report.add({QString::number(r.Number), r.Uid, r.Date.isValid() ? r.Date.toString(Qt::ISODate) : QString(), r.From,
                    r.Subject, status, QFileInfo(pdf).fileName(), QString::number(r.Attachments.size()), error});
    };
    MailThread thread;
    auto *session = new MailSession(account);
    const std::shared_ptr<MailRun> run = session->control();
    // The network runs ahead of the printing by a few messages, never by the whole mailbox.
    run->limitFetchAhead(3, qint64(8) * 1024 * 1024);
    std::optional<MailResult> signInFailure;
    std::optional<qint32> count;
    QStringList uids;
    std::deque<MessageRecord> arrived;
    QStringList fetchFailures;
    bool finished = false;
    EventWait wait;
    // The session's reports go to this run alone: what is still queued when it returns is dropped.
    QObject thisRun;
    connect(session, &MailSession::signInFailed, &thisRun, [&](const MailResult &why) { signInFailure = why; wait.wake(); });
    connect(session, &MailSession::signedIn, &thisRun, [&](qint32 n, const QStringList &ids) {
        count = n;
        uids = ids;
        wait.wake();
    });
    connect(session, &MailSession::MailExtractListing, &thisRun, [&](const MessageRecord &r) { arrived.push_back(r); wait.wake(); });
    connect(session, &MailSession::fetchFailed, &thisRun, [&](qint32 number, const MailResult &why) {
        ++m_summary.failed;
        fetchFailures << QStringLiteral("Message %1 could not be downloaded: %2").arg(number).arg(why.text());
        report.add({QString::number(number), uids.value(number - 1), {}, {}, {}, QStringLiteral("failed"), {}, {}, why.text()});
        wait.wake();
    });
    connect(session, &MailSession::finished, &thisRun, [&] { finished = true; wait.wake(); });
    thread.start(session, true);

    wait.until([&] { return count || signInFailure || finished; }, -1);
    if (!count) {
        const MailResult why = signInFailure.value_or(MailResult::failure(MailFailure::Unreachable, QString()));
        m_err << terminalSafe(why.text()) << Qt::endl;
        report.add({{}, {}, {}, {}, {}, QStringLiteral("failed"), {}, {}, why.text()});
        return why.kind() == MailFailure::LoginDenied ? ExitSignInRefused : ExitUnreachable;
    }
    MessageRange range{1, *count};
    if (m_options.range) {
        const RangeCheck check = checkRange(m_options.range->first, m_options.range->second, *count);
        if (!check.accepted) {
            run->chooseRange(std::nullopt);
            m_err << check.refusal << Qt::endl << batchUsage();
            return ExitUsage;
        }
        range = {check.first, check.last};
        if (range.first > range.last) {
            run->chooseRange(std::nullopt);
            m_err << QStringLiteral("--range: the first number is larger than the last.") << Qt::endl << batchUsage();
            return ExitUsage;
        }
    }
    if (!folder.isDir() || !folder.isWritable()) {
        run->chooseRange(std::nullopt);
        const QString why = !folder.exists() ? QStringLiteral("no such folder")
            : !folder.isDir()                 ? QStringLiteral("it is not a folder")
                                              : QStringLiteral("permission denied");
        m_err << QStringLiteral("Cannot write PDF files to %1: %2").arg(m_options.out, why) << Qt::endl;
        return ExitSomeFailed;
    }
    QSet<qint32> skip;
    if (m_options.skipExported)
        for (qint32 number = range.first; number <= range.last; ++number)
            if (ledger.contains(uids.value(number - 1)))
                skip.insert(number);
    m_summary.skipped = int(skip.size());
    for (qint32 number = range.first; number <= range.last; ++number)
        if (skip.contains(number))
            report.add({QString::number(number), uids.value(number - 1), {}, {}, {}, QStringLiteral("skipped"), {}, {}, {}});
    run->chooseRange(range, skip);

    // The writer's hand-over and the work pages live apart from the window program's.
    QTemporaryDir work;
    SettingsStore handOver(work.path());
    QWebEngineProfile profile;
    PageSchemeHandler *scheme = PageSchemeHandler::installOn(&profile);
    ContentPolicy::installOn(&profile)->setRemoteImages(m_options.remoteImages);
    PdfWriter writer(handOver);

    // Two pages take turns: one loads the next message while the other prints, so the
    // two cores stay busy. Jobs still reach the writer one at a time, in order, and each
    // file name is chosen only after the file before it was written.
    struct Lane {
        std::unique_ptr<PageComposer> composer;
        std::unique_ptr<QWebEngineView> view;
        std::unique_ptr<PagePrinter> printer;
        QString path;
        MessageRef record;
        bool pending = false;
    };
    Lane lanes[2];
    for (int i = 0; i < 2; ++i) {
        auto *page = new MessagePage(&profile, &profile);
        // A page without a view is laid out zero wide, every word on a line of its own,
        // before it is laid out again for the paper: printing takes half as long again. The
        // view is never shown; its size is the window's hidden browser's.
        lanes[i].view = std::make_unique<QWebEngineView>();
        lanes[i].view->setPage(page);
        lanes[i].view->resize(193, 133);
        lanes[i].composer = std::make_unique<PageComposer>(QString(), work.filePath(QStringLiteral("page%1.tmp").arg(i)));
        lanes[i].printer = std::make_unique<PagePrinter>(page, *scheme, writer);
    }

    QElapsedTimer clock;
    clock.start();
    const int total = (range.last >= range.first ? range.last - range.first + 1 : 0) - m_summary.skipped;
    int done = 0;
    auto showProgress = [&] {
        if (m_options.quiet)
            return;
        const double seconds = qMax<qint64>(1, clock.elapsed()) / 1000.0;
        m_err << QStringLiteral("%1 of %2, %3 messages/s").arg(done).arg(total).arg(done / seconds, 0, 'f', 1)
              << Qt::endl;
    };
    auto fail = [&](const Lane &lane, const QString &reason) {
        ++m_summary.failed;
        m_err << QStringLiteral("Message %1 \"%2\" failed: %3: %4")
                     .arg(lane.record->Number)
                     .arg(terminalSafe(lane.record->Subject), terminalSafe(lane.path), terminalSafe(reason))
              << Qt::endl;
        reportRow(*lane.record, QStringLiteral("failed"), lane.path, reason);
    };
    auto finish = [&](Lane &lane) {
        if (!lane.pending)
            return;
        lane.pending = false;
        const PagePrinter::Result result = lane.printer->waitPrinted();
        if (!result.path.isEmpty())
            lane.path = result.path; // the writer took the next free name
        if (!result.ok) {
            fail(lane, result.error);
            return;
        }
        if (m_options.saveAttachments) {
            const QString failure = saveAttachments(*lane.record, lane.path);
            if (!failure.isEmpty()) {
                fail(lane, failure);
                return;
            }
        }
        ++m_summary.written;
        reportRow(*lane.record, QStringLiteral("written"), lane.path);
        if (!ledger.record(lane.record->Uid, lane.record->Date, lane.path))
            m_err << QStringLiteral("The ledger of %1 could not be written: a later run will export message %2 again.")
                         .arg(m_options.out).arg(lane.record->Number)
                  << Qt::endl;
    };
    constexpr qint64 kSecondPageAfterMs = 4000;
    int turn = 0;
    auto print = [&](const MessageRef &record) {
        // An engine page is at its largest for its first seconds (about 200 MB, then
        // about 60): the second page joins in only when the first has settled, so the
        // two peaks never meet.
        const bool overlap = clock.elapsed() >= kSecondPageAfterMs;
        Lane &lane = lanes[turn];
        Lane &previous = lanes[1 - turn];
        if (overlap)
            turn = 1 - turn;
        lane.record = record;
        lane.path.clear();
        QString page;
        try {
            page = lane.composer->writePage(*record, !m_options.textOnly, scheme->publishParts(record->InlineParts),
                                            m_options.remoteImages);
        } catch (const AppError &e) {
            finish(previous);
            fail(lane, e.description());
            return;
        }
        lane.printer->navigate(page);
        finish(previous);
        lane.printer->waitLoaded();
        // The message's own date sorts a year of mail by arrival; without one it has the
        // fetch time, as good as the export's.
        const QDateTime stamp = m_options.nameByMessageDate ? record->Date.toLocalTime() : QDateTime::currentDateTime();
        lane.path = firstFreePath(pdfPathFor(m_options.out, record->Subject, stamp));
        if (handOverToPdfWriter(handOver, lane.path)) {
            lane.printer->startPrint(lane.path, record);
            lane.pending = true;
            if (!overlap)
                finish(lane);
        } else {
            fail(lane, QStringLiteral("the file name could not be handed to the PDF writer"));
        }
    };
    for (;;) {
        wait.until([&] { return !arrived.empty() || !fetchFailures.isEmpty() || finished; }, -1);
        for (const QString &failure : std::exchange(fetchFailures, {})) {
            ++done;
            m_err << terminalSafe(failure) << Qt::endl;
            showProgress();
        }
        if (arrived.empty()) {
            if (finished)
                break;
            continue;
        }
        const MessageRef record = std::make_shared<const MessageRecord>(std::move(arrived.front()));
        arrived.pop_front();
        ++m_summary.fetched;
        ++done;
        if (filterKeeps(m_options.filter, *record))
            print(record);
        else
            reportRow(*record, QStringLiteral("filtered out"));
        run->consumed(record->Raw.size());
        showProgress();
    }
    for (Lane &lane : lanes)
        finish(lane);
    for (Lane &lane : lanes) {
        lane.printer.reset();
        lane.view.reset();
    }
    qDeleteAll(profile.findChildren<QWebEnginePage *>()); // pages go before their profile
    m_err << QStringLiteral("Messages fetched: %1, PDFs written: %2, PDFs failed: %3, skipped: %4")
                 .arg(m_summary.fetched).arg(m_summary.written).arg(m_summary.failed).arg(m_summary.skipped)
          << Qt::endl;
    return m_summary.failed > 0 ? ExitSomeFailed : ExitAllWritten;
}
