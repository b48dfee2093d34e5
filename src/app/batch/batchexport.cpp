/*
 * Drives one batch export from the command line's options to an exit status. The output folder,
 * its ledger, the report and any bundle are opened before the first sign-in, then each MailSession
 * runs on the mail thread and reports back through signals. Each message that arrives goes to
 * ExportRun's decision and, when it is to be exported, to the ExportPipeline, whose exported and
 * drained signals return here. checkDone is where every path meets: once the session is done and
 * the pipeline idle, it moves to the next folder or session, binds the bundle, or prints the
 * summary and calls end. end emits finished at most once.
 */
#include "batchexport.h"
#include "app/batch/terminalinput.h"
#include "export/exportrun.h"
#include "app/batch/runreport.h"
#include "render/contentpolicy.h"
#include "render/childrenderer.h"
#include "export/exportpipeline.h"
#include "export/pdfbundle.h"
#include "pdf/pdfnaming.h"
#include "mime/maildate.h"
#include "mail/mailrun.h"
#include "mail/mailboxfile.h"
#include "mail/imap/imapfolders.h"
#include "export/ledger.h"
#include "mail/mailsession.h"
#include "app/signin/oauthaccess.h"
#include "mime/mimeparser.h"
#include "mail/messagerange.h"
#include "platform/untrustedtext.h"
#include "render/hiddenpagehost.h"
#include "list/rangecheck.h"
#include "platform/errortrap.h"
#include "platform/providerpresets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWidget>

BatchExport::BatchExport(const BatchOptions &options, QTextStream &err, QObject *parent)
    : QObject(parent), m_options(options), m_err(err)
{
}

// The profile is a member declared before these, so it is destroyed only after this body has
// removed the pipeline and the views.
BatchExport::~BatchExport()
{
    // A bundle being written reports to the pipeline: waited for first. Pages before their
    // views' profile; the mail run ends with its thread.
    m_bundle.reset();
    delete m_pipeline;
    m_viewOwner.reset();
}

// The session waits for the ledger as long as the server may stay silent: --timeout 30 gives 30000
// ms, while a timeout left at 0 gives 60000 ms.
std::unique_ptr<ExportRun> BatchExport::makeExportRun()
{
    ExportRun::Options options;
    options.session.folder = m_options.out;
    options.session.account = m_options.user;
    options.session.createFolder = true;
    options.session.skipExported = m_options.skipExported;
    options.session.nameByMessageDate = m_options.nameByMessageDate;
    options.session.saveAttachments = m_options.saveAttachments;
    options.session.ledgerWaitMs = (m_options.timeoutSeconds > 0 ? m_options.timeoutSeconds : 60) * 1000;
    options.filter = m_options.filter;
    options.foldersFromLabels = m_options.foldersFromLabels;
    ExportRun::Hooks hooks;
    // Notes can carry text from the messages or the server, so they pass through terminalSafe like
    // every other outside text written here.
    hooks.note = [this](const QString &note) { m_err << terminalSafe(note) << Qt::endl; };
    hooks.folderMade = [this](const QString &folder) {
        if (!m_options.quiet)
            m_err << QStringLiteral("Created the folder %1").arg(QFileInfo(folder).absoluteFilePath()) << Qt::endl;
    };
    return std::make_unique<ExportRun>(options, hooks);
}

// The ExportRun is made on the first call and kept, so every folder of the run shares one. start
// passes an empty path for the output folder itself.
bool BatchExport::openFolderAndReport(const QString &folderPath)
{
    if (!m_exportRun)
        m_exportRun = makeExportRun();
    if (const Done opened = m_exportRun->openFolder(folderPath); !opened.ok()) {
        m_err << terminalSafe(opened.text()) << Qt::endl;
        return false;
    }
    // The bundle is opened once, on the first folder that opens; later folders find m_bundle set
    // and skip this.
    if (!m_options.bundle.isEmpty() && !m_bundle) {
        // Its folder exists now: the messages' own PDFs wait beside it until they are bound.
        m_bundle = std::make_unique<PdfBundle>(m_options.bundle);
        if (const Done bundleOpened = m_bundle->open(); !bundleOpened.ok()) {
            m_err << terminalSafe(QStringLiteral("Cannot write %1: %2.").arg(m_options.bundle, bundleOpened.text()))
                  << Qt::endl;
            return false;
        }
        m_exportRun->stageForBundle(m_bundle->stagingFolder());
    }
    // A report that opened stays for the whole run. A report that failed to open ends the run,
    // because this check is reached only on the first successful call.
    if (m_report)
        return true; // one report for the run, whatever folders it fills
    m_report = std::make_unique<RunReport>(m_options.report); // the output folder exists: it may hold the report
    if (!m_options.report.isEmpty() && !m_report->isOpen()) {
        m_err << QStringLiteral("Cannot write the report %1: %2").arg(m_options.report, m_report->errorString())
              << Qt::endl;
        return false;
    }
    return true;
}

// Any failure here ends the run with ExitSomeFailed before an account is built or a thread
// started.
void BatchExport::start(const QString &password, const QString &accessToken)
{
    // Before signing in: a folder, ledger or report that cannot be had stops the run before
    // the server is asked.
    if (!openFolderAndReport({}))
        return end(ExitSomeFailed);
    m_account.mailboxPath = m_options.from;
    m_account.protocol = m_options.imap ? MailProtocol::Imap : MailProtocol::Pop3;
    // Several folders: the first session lists them, so a folder named goes where `all` puts it
    // (its levels split at the server's separator).
    m_folderQueue.clear();
    m_account.wantedFolders = m_options.folders;
    // An empty folder name means the first session is to list the folders (see foldersListed), not
    // read one. A plain run reads INBOX.
    m_account.folder = m_options.allFolders || !m_options.folders.isEmpty() ? QString() : QStringLiteral("INBOX");
    m_account.host = m_options.host;
    m_account.port = m_options.port;
    m_account.caFile = m_options.caFile;
    // TLS from the first byte unless --stls asked for STARTTLS on a plain port.
    m_account.tls = !m_options.startTls;
    m_account.user = m_options.user;
    m_account.password = password;
    m_account.accessToken = accessToken;
    // A timeout of 0 means none was given, and the account keeps its own connect and stall limits.
    if (m_options.timeoutSeconds > 0) {
        m_account.connectSeconds = m_options.timeoutSeconds;
        m_account.stallSeconds = m_options.timeoutSeconds;
    }
    // The thread is made only here, which is what started() reports.
    m_mailThread = std::make_unique<MailThread>();
    startSession();
}

// Called from checkDone once the previous folder's session and pipeline are finished. Each folder
// first gets its own subfolder and ledger through openFolderAndReport.
void BatchExport::nextFolder()
{
    // A folder is a unit of failure: one whose subfolder cannot be had is said, and the run
    // goes on with the next.
    while (!m_folderQueue.isEmpty()) {
        const MailFolder folder = m_folderQueue.takeFirst();
        if (!openFolderAndReport(folder.path)) {
            folderFailed(folder.name);
            continue;
        }
        m_account.folder = folder.name;
        if (!m_options.quiet)
            m_err << terminalSafe(QStringLiteral("Folder %1").arg(folder.name)) << Qt::endl;
        // With OAuth, the session waits until the caller answers tokenWanted with
        // continueWithToken, because the token may have expired meanwhile.
        if (!m_account.accessToken.isEmpty())
            return emit tokenWanted();
        return startSession();
    }
    // With no folder left, the mail side is done and checkDone goes on to the bundle or the
    // summary.
    m_mailDone = true;
    checkDone();
}

// With --no-subfolders the queue stays empty, so only the folder already read is exported; the
// others are only named.
void BatchExport::foldersListed(const QList<MailFolder> &folders)
{
    if (!m_options.noSubfolders) {
        m_folderQueue = folders;
        return;
    }
    QStringList names;
    for (const MailFolder &folder : folders)
        names << folder.path;
    m_err << terminalSafe(
        QStringLiteral("Left out, as asked: the subfolders %1.").arg(names.join(QStringLiteral(", "))))
          << Qt::endl;
}

void BatchExport::continueWithToken(const QString &accessToken)
{
    m_account.accessToken = accessToken;
    startSession();
}

// Clears per-session state. m_fetchedUids and the summary are kept across sessions, so a paging
// provider's later session can skip what an earlier one fetched. m_sessions counts towards
// kMostSessions.
void BatchExport::startSession()
{
    ++m_sessions;
    m_mailDone = false;
    m_goneSaid = false;
    m_uids.clear();
    m_idScope.clear();
    m_sessionNew = 0;
    auto *session = new MailSession(m_account);
    m_run = session->control();
    // The network runs ahead of the printing by a few messages, never by the whole mailbox.
    m_run->limitFetchAhead(4, qint64(8) * 1024 * 1024);
    connect(session, &MailSession::signInFailed, this, &BatchExport::signInFailed);
    connect(session, &MailSession::signedIn, this, &BatchExport::signedIn);
    connect(session, &MailSession::noted, this,
            [this](const QString &note) { m_err << terminalSafe(note) << Qt::endl; });
    connect(session, &MailSession::foldersListed, this, &BatchExport::foldersListed);
    connect(session, &MailSession::idScopeKnown, this, [this](const QString &scope) { m_idScope = scope; });
    connect(session, &MailSession::messageListed, this, &BatchExport::arrived);
    connect(session, &MailSession::fetchFailed, this, &BatchExport::fetchFailed);
    // A session whose token was refused ends while its successor waits for a renewed one.
    connect(session, &MailSession::finished, this, [this, run = std::weak_ptr<MailRun>(m_run)] {
        if (run.lock() != m_run)
            return;
        m_mailDone = true;
        checkDone();
    });
    m_mailThread->start(session, true);
}

void BatchExport::end(int exitStatus)
{
    // std::exchange makes later calls do nothing, so a run that fails twice still emits one
    // finished.
    if (std::exchange(m_ended, true))
        return;
    if (m_run)
        m_run->stop();
    // Said once the caller's event loop runs, also when the run ends before it started.
    QMetaObject::invokeMethod(
        this, [this, exitStatus] { emit finished(exitStatus); }, Qt::QueuedConnection);
}

void BatchExport::signInFailed(const MailResult &why)
{
    // A refused token is retried once per run: m_run is dropped and tokenRefused asks for a
    // renewed token. A second refusal falls through and ends the run with ExitSignInRefused and
    // the --login hint.
    const bool tokenDenied = why.kind() == MailFailure::LoginDenied && !m_account.accessToken.isEmpty();
    if (tokenDenied && !std::exchange(m_tokenRenewed, true)) {
        m_run.reset();
        return emit tokenRefused();
    }
    // One folder the server would not open costs that folder, not the others.
    const bool folderRun = !m_options.folders.isEmpty() || m_options.allFolders;
    // In a run of several folders, a folder the server would not open is counted and the run is
    // not ended here.
    if (why.kind() == MailFailure::FolderUnusable && folderRun) {
        m_err << terminalSafe(why.text()) << Qt::endl;
        return folderFailed(m_account.folder);
    }
    m_err << terminalSafe(why.text()) << Qt::endl;
    if (tokenDenied)
        m_err << "Sign in again with --login." << Qt::endl;
    // A sign-in failure has no message to name, so only the status and the reason fill the row.
    m_report->add({{}, {}, {}, {}, {}, QStringLiteral("failed"), {}, {}, why.text()});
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

// The range defaults to every listed message. A count of 0 gives {1, 0}, so the loop below does
// nothing and m_sessionNew is 0.
void BatchExport::signedIn(qint32 count, const QStringList &uids)
{
    m_uids = uids;
    MessageRange range {1, count};
    if (m_options.range) {
        const Outcome<CheckedRange> check = checkRange(m_options.range->first, m_options.range->second, count);
        const QString refusal = !check.ok() ? check.text()
            : check->first > check->last    ? QStringLiteral("--range: the first number is larger than the last.")
                                            : QString();
        if (!refusal.isEmpty()) {
            // The session is told that no range is wanted before the run ends with the usage
            // error.
            m_run->chooseRange(std::nullopt);
            m_err << refusal << Qt::endl << batchUsage();
            return end(ExitUsage);
        }
        range = {check->first, check->last};
    }
    QSet<qint32> skip;
    // uids.value returns an empty string past the list's end. Example: range 3..10 where 2 are in
    // the ledger and 1 was fetched by an earlier session gives skip 3, m_sessionNew 5 and m_total
    // raised by 5. Only ledger skips get a report row.
    for (qint32 number = range.first; number <= range.last; ++number) {
        const QString uid = uids.value(number - 1);
        // A later session may list again what an earlier one of this run fetched.
        if (m_exportRun->session()->exportedBefore(uid)) {
            skip.insert(number);
            m_report->add({QString::number(number), uid, {}, {}, {}, QStringLiteral("skipped"), {}, {}, {}});
        } else if (!uid.isEmpty() && m_fetchedUids.contains(uid)) {
            skip.insert(number);
        }
    }
    m_summary.skipped += int(skip.size());
    m_sessionNew = (range.last >= range.first ? range.last - range.first + 1 : 0) - int(skip.size());
    m_total += m_sessionNew;
    m_run->chooseRange(range, skip);
    if (m_pipeline)
        return; // a later session: the pages are ready

    // The profile, views and pipeline are built on the first sign-in only, and they serve every
    // later session and folder.
    m_profile = std::make_unique<QWebEngineProfile>();
    ContentPolicy::installOn(m_profile.get())->setRemoteImages(m_options.remoteImages);
    // Lanes: pages load the next messages while one prints, each in a view never shown.
    m_viewOwner = std::make_unique<QWidget>();
    // The messages' pages render in a helper process: a page that brings its engine down costs
    // that message's look, not the run.
    m_pipeline = new ExportPipeline(m_profile.get(), new ChildRenderer(ChildRenderer::helperProgram(), m_options.jobs),
                                    hiddenPageHost(m_viewOwner.get()));
    m_pipeline->renderer()->prepare(); // while the first message arrives
    m_pipeline->setPrintAsHtml(!m_options.textOnly);
    // The option is in seconds and the pipeline takes milliseconds: 45 becomes 45000.
    m_pipeline->setPrintLimit(m_options.printLimitSeconds * 1000);
    m_pipeline->setRemoteImages(m_options.remoteImages);
    connect(m_pipeline, &ExportPipeline::exported, this, &BatchExport::exported);
    connect(m_pipeline, &ExportPipeline::drained, this, &BatchExport::checkDone);
    // The rate in showProgress counts from here, the first sign-in, not from start.
    m_clock.start();
}

void BatchExport::arrived(const MessageRecord &arrivedRecord)
{
    // A shared pointer so the export job can keep the message after this slot returns.
    const MessageRef record = std::make_shared<const MessageRecord>(arrivedRecord);
    ++m_summary.fetched;
    // Once a write has ended the folder (see exported), each later message fails with that reason.
    // consumed is still called, so the fetch-ahead budget keeps moving.
    if (!m_folderFailure.isEmpty()) {
        // Nothing more is laid out for a folder that takes no more files.
        m_report->hold(QString::number(record->number));
        fail(*record, {}, m_folderFailure);
        ++m_done;
        m_run->consumed(record->raw.size());
        return showProgress();
    }
    // Remembered so a later session of this run leaves the message out (see signedIn).
    if (!m_uids.value(record->number - 1).isEmpty())
        m_fetchedUids.insert(record->uid);
    m_report->hold(QString::number(record->number));
    const ExportRun::Decision decision = m_exportRun->decide(*record);
    // Exported messages are counted done and consumed only when the pipeline reports them in
    // exported. Every other passing is settled here.
    if (decision.passing == ExportRun::Passing::Export)
        return m_pipeline->add(decision.session->jobFor(record));
    if (decision.passing == ExportRun::Passing::NoFolder)
        fail(*record, {}, QStringLiteral("its label's folder could not be had"));
    else
        reportRow(*record, ExportRun::passingWord(decision.passing));
    if (decision.passing == ExportRun::Passing::ExportedBefore)
        ++m_summary.skipped;
    ++m_done;
    m_run->consumed(record->raw.size());
    showProgress();
}

void BatchExport::fetchFailed(qint32 number, const MailResult &why)
{
    // Counted done either way, so the progress total is reached even when messages drop out.
    ++m_done;
    // Deleted or moved on the server since the listing: nothing of the run failed.
    if (why.kind() == MailFailure::Vanished) {
        m_err << QStringLiteral("Message %1 is no longer on the server; it was passed over.").arg(number) << Qt::endl;
        m_report->hold(QString::number(number));
        m_report->add({QString::number(number),
                       m_uids.value(number - 1),
                       {},
                       {},
                       {},
                       QStringLiteral("gone"),
                       {},
                       {},
                       why.text()});
        return showProgress();
    }
    ++m_summary.failed;
    m_err << terminalSafe(QStringLiteral("Message %1 could not be downloaded: %2").arg(number).arg(why.text()))
          << Qt::endl;
    m_report->hold(QString::number(number));
    m_report->add(
        {QString::number(number), m_uids.value(number - 1), {}, {}, {}, QStringLiteral("failed"), {}, {}, why.text()});
    showProgress();
}

// Counts the message done and frees its share of the fetch-ahead budget, whatever the outcome.
void BatchExport::exported(const ExportJob &job, const ExportResult &result)
{
    const MessageRecord &record = *job.message;
    ++m_done;
    m_run->consumed(record.raw.size());
    // Written, but not as it looks: said on the terminal and in the report's error column.
    const QString asText = result.asText.isEmpty() ? QString() : QStringLiteral("written as text: ") + result.asText;
    if (result.ok && !asText.isEmpty()) {
        ++m_summary.asText;
        m_err << QStringLiteral("Message %1 \"%2\" was %3").arg(record.number).arg(terminalSafe(record.subject), asText)
              << Qt::endl;
    }
    if (!result.ok) {
        // endsRun marks the folder as taking no more files; arrived then fails each later message
        // without export.
        if (result.endsRun)
            m_folderFailure = QStringLiteral("not exported: %1").arg(result.error);
        fail(record, result.path, result.error);
    } else if (m_bundle) {
        const QString place = m_exportRun->placeInBundle(record);
        if (const Done added = m_bundle->add(bundledMessageOf(record, result, place)); !added.ok())
            fail(record, result.path, added.text());
        else
            m_bundleRows.append(rowOf(record, QStringLiteral("written"), {}, asText));
    } else {
        ++m_summary.written;
        reportRow(record, QStringLiteral("written"), result.path, asText);
        // A non-empty note is read here as a ledger write that failed: the PDF exists, but a later
        // run will not know it.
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
    // Proceeds only when the session is done and the pipeline has nothing in hand. The pipeline's
    // drained and the session's finished both call here, whichever comes last.
    if (!m_mailDone || (m_pipeline && !m_pipeline->idle()) || m_ended)
        return;
    reportGone();
    if (!m_folderQueue.isEmpty())
        return nextFolder();
    // A provider that lists part of the mailbox per session: again, until one brings nothing new.
    if (m_options.pagesBySession && !m_options.range && m_sessionNew > 0 && m_sessions < kMostSessions) {
        if (!m_account.accessToken.isEmpty())
            return emit tokenWanted();
        return startSession();
    }
    // writeBundle sets m_bundleDone and calls back here, so the second pass reaches the summary.
    if (m_bundle && !m_bundleDone)
        return writeBundle();
    m_err << QStringLiteral("Messages fetched: %1, PDFs written: %2, PDFs failed: %3, skipped: %4")
                 .arg(m_summary.fetched)
                 .arg(m_summary.written)
                 .arg(m_summary.failed)
                 .arg(m_summary.skipped)
          << (m_foldersFailed > 0 ? QStringLiteral(", folders not exported: %1").arg(m_foldersFailed) : QString())
          << (m_summary.asText > 0 ? QStringLiteral(", written as text: %1").arg(m_summary.asText) : QString())
          << (m_sessions > 1 ? QStringLiteral(", sessions: %1%2")
                                   .arg(m_sessions)
                                   .arg(m_sessions == kMostSessions && m_sessionNew > 0
                                            ? QStringLiteral(" (the most one run signs in; run again for the rest)")
                                            : QString())
                             : QString())
          << Qt::endl;
    // Failed messages or failed folders give exit 1; skipped and gone messages do not.
    end(m_summary.failed > 0 || m_foldersFailed > 0 ? ExitSomeFailed : ExitAllWritten);
}

void BatchExport::folderFailed(const QString &folder)
{
    ++m_foldersFailed;
    m_report->add({{},
                   {},
                   {},
                   {},
                   {},
                   QStringLiteral("failed"),
                   {},
                   {},
                   QStringLiteral("the folder %1 was not exported").arg(folder)});
}

// Once per session's folder (startSession clears m_goneSaid), and only when the session gave an id
// scope to compare ledger ids against.
void BatchExport::reportGone()
{
    if (std::exchange(m_goneSaid, true) || m_idScope.isEmpty())
        return;
    const QList<LedgerLine> lines = m_exportRun->session()->exportedLines();
    QStringList recorded;
    for (const LedgerLine &line : lines)
        recorded << line.uid;
    QSet<QString> gone = expungedIds(recorded, m_uids, m_idScope);
    if (gone.isEmpty())
        return;
    if (!m_options.quiet)
        m_err
            << QStringLiteral("%1 messages exported before are gone from the server; their PDFs stay.").arg(gone.size())
            << Qt::endl;
    // Removing from the set reports each gone id once, even when the ledger lists it on several
    // lines.
    for (const LedgerLine &line : lines)
        if (gone.remove(line.uid))
            m_report->add({{},
                           line.uid,
                           line.messageDate,
                           {},
                           {},
                           QStringLiteral("gone"),
                           line.pdfName,
                           {},
                           QStringLiteral("gone from the server; its PDF stays")});
}

void BatchExport::writeBundle()
{
    // Set first, so the checkDone that follows either path goes on to the summary.
    m_bundleDone = true;
    // Without a pipeline no session signed in, so nothing was printed and no empty bundle is
    // written.
    if (m_bundle->messages().isEmpty() || !m_pipeline)
        return checkDone(); // nothing to bind: no empty bundle is written
    if (!m_options.quiet)
        m_err << QStringLiteral("Binding %1 messages into %2")
                     .arg(m_bundle->messages().size())
                     .arg(terminalSafe(m_bundle->target()))
              << Qt::endl;
    m_bundle->finish(m_pipeline, [this](const ExportResult &result) { bundleWritten(result); });
}

// Every row waiting for the bundle shares its outcome. On success each row names the bundle's
// file; on failure every bound message counts as failed.
void BatchExport::bundleWritten(const ExportResult &result)
{
    const QString name = QFileInfo(result.path).fileName();
    for (RunReport::Row &row : m_bundleRows) {
        if (result.ok) {
            row.pdf = name;
        } else {
            row.status = QStringLiteral("failed");
            row.error = result.error;
        }
        m_report->add(row);
    }
    if (!result.ok) {
        m_summary.failed += int(m_bundleRows.size());
        m_err << terminalSafe(QStringLiteral("The bundle %1 could not be written: %2").arg(result.path, result.error))
              << Qt::endl;
    } else {
        m_summary.written += int(m_bundleRows.size());
        // The ledger records the bundled messages only after the bundle itself was written.
        if (!m_exportRun->session()->recordBundle(m_bundle->messages(), result))
            m_err << QStringLiteral("The ledger of %1 could not be written: a later run will export these messages "
                                    "again.")
                         .arg(m_options.out)
                  << Qt::endl;
        if (!m_options.quiet)
            m_err << terminalSafe(QStringLiteral("Wrote %1").arg(result.path)) << Qt::endl;
    }
    m_bundleRows.clear();
    checkDone();
}

// An invalid date leaves the date column empty; the PDF column keeps the file name only; the
// attachments column holds their count.
RunReport::Row BatchExport::rowOf(const MessageRecord &r, const QString &status, const QString &pdf,
                                  const QString &error)
{
    return {QString::number(r.number),
            r.uid,
            r.date.isValid() ? storedDate(r.date) : QString(),
            r.from,
            r.subject,
            status,
            QFileInfo(pdf).fileName(),
            QString::number(r.attachments.size()),
            error};
}

void BatchExport::reportRow(const MessageRecord &r, const QString &status, const QString &pdf, const QString &error)
{
    m_report->add(rowOf(r, status, pdf, error));
}

void BatchExport::fail(const MessageRecord &r, const QString &path, const QString &reason)
{
    ++m_summary.failed;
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
    // Elapsed time is at least 1 ms, so the rate never divides by zero. For example, 30 done after
    // 12000 ms shows 2.5 messages/s.
    const double seconds = qMax<qint64>(1, m_clock.elapsed()) / 1000.0;
    m_err << QStringLiteral("%1 of %2, %3 messages/s").arg(m_done).arg(m_total).arg(m_done / seconds, 0, 'f', 1)
          << Qt::endl;
}
