/*
 * Drives the built export program as a child process, mostly through runExportProgram or QProcess,
 * against a mail server started once in initTestCase; init gives every test function, and every
 * data row, a fresh temporary output folder. Each test checks the exit code, the summary and
 * messages on stderr, and what lands on disk: PDFs, the hidden ledger, the CSV report, saved
 * attachments, a bundle. Many also compare the server's mailbox file list or names before and
 * after, to prove runs only read. A few tests call the parsing and password functions directly,
 * with no process.
 */
#include "exportprogram.h"
#include "testmailserver.h"
#include "app/batch/batchexport.h"
#include "app/batch/terminalinput.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QtTest>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <sys/stat.h>

// Runs the built vostrelle-export against the test Dovecot and reads its PDFs back.
class TestBatchExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void exportsEveryMessage();
    void rangeFilterAndTextOnly();
    void refusedPasswordGivesExitThreeAndNoFiles();
    void untrustedCertificateGivesExitFour();
    void refusedRuns_data();
    void refusedRuns();
    void usageErrorsGiveExitTwo();
    void passwordStaysOutOfTheEngine();
    void terminalPromptDoesNotEcho();
    void fullDiskIsSaidInWords();
    void missingFolderIsCreatedAndNamesFollowTheMessagesDates();
    void skipExportedPicksUpWhereTheLastRunStopped();
    void imapReadsAFolderAndChangesNothing_data();
    void imapReadsAFolderAndChangesNothing();
    void imapFoldersGoEachIntoASubfolder();
    void mailboxesOnThisComputer_data();
    void mailboxesOnThisComputer();
    void quietSaysNothingButTheResult();
    void oneBundleHoldsTheWholeExport();
    void killedOrSimultaneousRunsLeaveAWholeLedger();
    void aLedgerThatIsNotAPlainFileStopsTheRun();
    void reportHasARowPerMessage();
    void attachmentsAreSavedBesideTheirPdf();
    void plantedLinksAreNeverWrittenThrough();
    void parsingAndPassword();

private:
    // Starts the program with the connection arguments every server test needs and feeds the
    // password plus a newline on stdin; caFile empty means the server's own CA.
    ProgramRun run(const QStringList &extra, const QByteArray &password = "secret", const QString &caFile = QString());
    QStringList pdfs() const
    {
        // Only PDFs directly in the output folder, sorted by name; subfolders made by folder
        // exports are not listed here.
        return QDir(m_out->path()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    }
    QString text(const QString &name) const;

    // Started once for all tests; its accounts share one fixture folder, so each holds the same
    // messages.
    std::unique_ptr<TestMailServer> m_server;
    // Replaced before each test function and each data row, so files from one never meet the next.
    std::unique_ptr<QTemporaryDir> m_out;
    // The first account's mailbox files as seen before any run, compared after runs to show that
    // nothing was deleted or renamed.
    QStringList m_before;
};

void TestBatchExport::initTestCase()
{
    // The second account gets its own ledger lines in shared output folders, keeping the ledger
    // test apart from the main account.
    m_server = std::make_unique<TestMailServer>(QList<TestMailServer::Account> {
        {QStringLiteral("user@tarvel.com"), QStringLiteral("secret"), TestMailServer::fixtureDir()},
        {QStringLiteral("ledger@tarvel.com"), QStringLiteral("secret"), TestMailServer::fixtureDir()}});
    // Every later test needs the server, so a failure here stops the whole case with the server's
    // own error text.
    QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    m_before = m_server->mailboxFiles(QStringLiteral("user@tarvel.com"));
}

// QTemporaryDir removes its folder when the old pointer is replaced, cleaning up the previous
// test's output.
void TestBatchExport::init() { m_out = std::make_unique<QTemporaryDir>(); }

ProgramRun TestBatchExport::run(const QStringList &extra, const QByteArray &password, const QString &caFile)
{
    // A --user among `extra` comes later and wins.
    const QStringList args {QStringLiteral("--user"),    QStringLiteral("user@tarvel.com"),
                            QStringLiteral("--out"),     m_out->path(),
                            QStringLiteral("--host"),    QStringLiteral("127.0.0.1"),
                            QStringLiteral("--port"),    QString::number(m_server->port()),
                            QStringLiteral("--ca-file"), caFile.isEmpty() ? m_server->caFile() : caFile};
    // Extra arguments are appended after the defaults, so options the program reads last-wins can
    // be overridden by a test.
    return runExportProgram(args + extra, password + "\n");
}

QString TestBatchExport::text(const QString &name) const { return pdfText(m_out->filePath(name)); }

void TestBatchExport::exportsEveryMessage()
{
    // No extra arguments: all messages, one PDF each, with the default look.
    const ProgramRun r = run({});
    QCOMPARE_EXIT(r, 0);
    QVERIFY2(r.err.contains(QStringLiteral("Messages fetched: 8, PDFs written: 8, PDFs failed: 0")), qPrintable(r.err));
    // Without --quiet a progress line of the form "n of total, " goes to stderr;
    // rangeFilterAndTextOnly checks that --quiet removes it.
    QVERIFY(r.err.contains(QStringLiteral("8 of 8, ")));
    QVERIFY(!r.err.contains(QStringLiteral("Sandboxing")));
    const QStringList files = pdfs();
    QCOMPARE(files.size(), 8);
    // Pages are loaded while others print: each file must hold its own message.
    const auto shared = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    for (const QString &file : files) {
        // File names start with the subject, so the text before the first space must appear in
        // that PDF; for "Quarterly report 11-08-2026 12.00.pdf" the word checked is "Quarterly".
        const QString firstWord = file.section(QLatin1Char(' '), 0, 0);
        QVERIFY2(text(file).contains(firstWord), qPrintable(file));
        // Checked against the permissions actually on disk, so a loose umask in the test
        // environment cannot hide a wider mode.
        QVERIFY2(!(QFile::permissions(m_out->filePath(file)) & shared), qPrintable(file)); // whatever the umask
    }
    // value(0) yields an empty name when no file matches, so a missing PDF fails the check below
    // instead of crashing.
    const QString greeting = text(files.filter(QString::fromUtf8("Grüße")).value(0));
    QVERIFY(greeting.contains(QStringLiteral("(HTML-Fassung)")));
    QVERIFY(text(files.filter(QStringLiteral("Quarterly")).value(0)).contains(QStringLiteral("Albatross")));
    // Reading mail must leave the server's files exactly as they were.
    QCOMPARE(m_server->mailboxFiles(QStringLiteral("user@tarvel.com")), m_before);
    // A second run writes new files beside the first ones.
    QCOMPARE(run({QStringLiteral("--quiet")}).exitCode, 0);
    // 8 from the first run plus 8 from the second: a run never overwrites an earlier PDF.
    QCOMPARE(pdfs().size(), 16);
}

void TestBatchExport::rangeFilterAndTextOnly()
{
    // Range 1:4 fetches four messages; the filter keeps only those that contain the word, and
    // text-only drops the HTML part.
    ProgramRun r = run({QStringLiteral("--range"), QStringLiteral("1:4"), QStringLiteral("--filter"),
                        QStringLiteral("Pumpernickel"), QStringLiteral("--text-only"), QStringLiteral("--quiet")});
    QCOMPARE_EXIT(r, 0);
    // With --quiet the progress line, which contains " of ", must not appear.
    QVERIFY(!r.err.contains(QStringLiteral(" of ")));
    QVERIFY2(r.err.contains(QStringLiteral("Messages fetched: 4, PDFs written: 1, PDFs failed: 0")), qPrintable(r.err));
    QCOMPARE(pdfs().size(), 1);
    const QString only = text(pdfs().first());
    QVERIFY(only.contains(QStringLiteral("Zweite Zeile bleibt eine eigene Zeile.")));
    QVERIFY(!only.contains(QStringLiteral("HTML-Fassung")));
    r = run({QStringLiteral("--range"), QStringLiteral("7:8"), QStringLiteral("--quiet")});
    QCOMPARE_EXIT(r, 0);
    // Range 7:8 with no filter adds two PDFs to the one already there, giving 3.
    QCOMPARE(pdfs().size(), 3);
}

void TestBatchExport::refusedPasswordGivesExitThreeAndNoFiles()
{
    // --verbose makes the program log the protocol exchange, which is what lets the secret checks
    // below mean something.
    const ProgramRun r = run({QStringLiteral("--verbose")}, "wrong-Passw0rd");
    QCOMPARE_EXIT(r, 3);
    QVERIFY(r.err.contains(QStringLiteral("refused the user name or password")));
    QVERIFY(pdfs().isEmpty());
    // What the server said is there for a report; the password, in any form, is not.
    QVERIFY2(r.err.contains(QStringLiteral("vostrelle.pop3: S: -ERR")), qPrintable(r.err));
    // The password is looked for raw, as base64, and as the base64 of a SASL PLAIN blob (NUL,
    // user, NUL, password), the forms in which it could reach a protocol log.
    for (const QByteArray &secret :
         {QByteArray("wrong-Passw0rd"), QByteArray("wrong-Passw0rd").toBase64(),
          (QByteArray(1, '\0') + "user@tarvel.com" + QByteArray(1, '\0') + "wrong-Passw0rd").toBase64()})
        QVERIFY2(!r.err.contains(QString::fromLatin1(secret)), qPrintable(r.err));
}

void TestBatchExport::untrustedCertificateGivesExitFour()
{
    // A CA file that the server's certificate does not chain to, so the TLS handshake must fail
    // before any sign-in.
    const ProgramRun r = run({}, "secret", m_server->otherCaFile());
    QCOMPARE_EXIT(r, 4);
    QVERIFY(r.err.contains(QStringLiteral("certificate")));
    QVERIFY(pdfs().isEmpty());
}

void TestBatchExport::refusedRuns_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // "@" stands for the test's output folder and is replaced in both the arguments and the
    // expected message in refusedRuns.
    QTest::newRow("out below a file") << QStringList {"--out", "@/file/sub"} << 1
                                      << "Cannot write PDF files to @/file/sub: the folder cannot be created";
    QTest::newRow("name date neither") << QStringList {"--name-date", "sent"} << 2
                                       << "--name-date takes export or message.";
    QTest::newRow("out is a file") << QStringList {"--out", "@/file"} << 1
                                   << "Cannot write PDF files to @/file: it is not a folder";
    // Each row expects an exit code and a fragment of stderr; 2 marks usage errors caught while
    // parsing, 1 a refusal about the output folder.
    QTest::newRow("range from zero") << QStringList {"--range", "0:3"} << 2
                                     << "Please input a value greater than zero!";
    QTest::newRow("range backwards") << QStringList {"--range", "5:3"} << 2
                                     << "the first number is larger than the last";
    QTest::newRow("password file others can read")
        << QStringList {"--password-file", "@/shared-password"} << 2 << "chmod 600 @/shared-password";
}

void TestBatchExport::refusedRuns()
{
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    // A plain file named "file" for the rows that use it as --out or as the parent of --out.
    QFile blocker(m_out->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFile shared(m_out->filePath(QStringLiteral("shared-password")));
    QVERIFY(shared.open(QIODevice::WriteOnly));
    shared.write("secret\n");
    shared.close();
    // Readable by others on purpose, so the password-file row must be refused with a chmod hint.
    shared.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    extra.replaceInStrings(QStringLiteral("@"), m_out->path());
    says.replace(QStringLiteral("@"), m_out->path());
    // Created per row, since init gives each row an empty folder.
    const ProgramRun r = run(extra);
    QCOMPARE_EXIT(r, exitCode);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // A refused run writes no PDF and leaves the mailbox as it was.
    QVERIFY(pdfs().isEmpty());
    QCOMPARE(m_server->mailboxFiles(QStringLiteral("user@tarvel.com")), m_before);
}

void TestBatchExport::usageErrorsGiveExitTwo()
{
    QProcess p;
    // Started directly with no --user and nothing on stdin, so the argument check must fail before
    // any prompt.
    p.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), {QStringLiteral("--out"), m_out->path()});
    // The wait result is not checked; a hang shows up as a wrong exit code below.
    p.waitForFinished(60000);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY(err.contains(QStringLiteral("--user is required.")));
    QVERIFY(err.contains(QStringLiteral("Usage: vostrelle-export")));
}

// The password is passed only through the environment, so the test can watch /proc for who still
// holds it while the run goes on.
void TestBatchExport::passwordStaysOutOfTheEngine()
{
    // The engine's helper processes parse hostile HTML: none of them may hold the password.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VOSTRELLE_PASSWORD"), QStringLiteral("secret"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM),
            {QStringLiteral("--user"), QStringLiteral("user@tarvel.com"), QStringLiteral("--out"), m_out->path(),
             QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
             QString::number(m_server->port()), QStringLiteral("--ca-file"), m_server->caFile(),
             QStringLiteral("--quiet")});
    // The process id is needed for the tree walk below.
    QVERIFY(p.waitForStarted());
    // Counts sightings across polls, not distinct processes; any positive value shows the engine
    // ran.
    int engineProcessesSeen = 0;
    QStringList holders;
    // Only the program's own process tree: other programs of the machine are none of its business.
    auto parentOf = [](const QString &pid) {
        // /proc/<pid>/stat puts the command name in parentheses, and that name may contain spaces
        // or ')'.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray fields = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        // Cutting after the last ')' plus the following space leaves "state ppid ..."; for "123
        // (my prog) S 45 ..." the split gives ["S", "45", ...] and value(1) is 45. An unreadable
        // stat yields 0.
        return fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
    };
    // Polls every 100 ms for as long as the program runs.
    while (!p.waitForFinished(100)) {
        QSet<qint64> tree {p.processId()};
        // Every numeric entry of /proc is a process id; the pattern cannot tell a directory "1a"
        // apart, but /proc has none.
        const QStringList pids =
            QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs, QDir::Name);
        // Repeated until nothing is added, because a child may be listed before its parent in name
        // order and only joins once its parent is in the set.
        for (bool grew = true; grew;) {
            grew = false;
            for (const QString &pid : pids)
                if (!tree.contains(pid.toLongLong()) && tree.contains(parentOf(pid)))
                    tree.insert(pid.toLongLong()), grew = true;
        }
        // The program wipes the value first thing; by the time its engine runs it must be gone.
        const bool engineStarted = engineProcessesSeen > 0;
        for (const qint64 pid : tree) {
            // Before any engine process is seen the program may not yet have wiped its own copy,
            // so its own entry is only judged once the engine is up.
            if (pid == p.processId() && !engineStarted)
                continue;
            // A process may end between the listing and these reads; a failed open simply skips
            // it.
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
            // environ is readable only for processes of the same user, which all of this tree is.
            if (!cmdline.open(QIODevice::ReadOnly) || !environment.open(QIODevice::ReadOnly))
                continue;
            const QByteArray command = cmdline.readAll();
            // The engine's helpers are recognised by their command line, which /proc stores with
            // NUL separators.
            if (command.contains("QtWebEngineProcess"))
                ++engineProcessesSeen;
            // The program itself keeps the name in the block it was started with, not the value.
            if (environment.readAll().contains(pid == p.processId() ? "VOSTRELLE_PASSWORD=secret"
                                                                    : "VOSTRELLE_PASSWORD="))
                holders << QString::fromLatin1(command.left(80));
        }
    }
    // Standard error is shown as the failure message so a crashed run says why.
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QVERIFY(engineProcessesSeen > 0);
    // An empty list means no helper ever held the variable and the program itself never kept its
    // value.
    QCOMPARE(holders, QStringList());
}

void TestBatchExport::terminalPromptDoesNotEcho()
{
    // script(1) gives the program a terminal; what the terminal shows comes back on stdout.
    const QString command = QStringLiteral("'%1' --quiet --user user@tarvel.com --out '%2' --host 127.0.0.1 --port %3 "
                                           "--ca-file '%4' --range 1:1")
                                .arg(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), m_out->path())
                                .arg(m_server->port())
                                .arg(m_server->caFile());
    QProcess terminal;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the variable gone the program has no other source than the terminal and must prompt.
    env.remove(QStringLiteral("VOSTRELLE_PASSWORD"));
    terminal.setProcessEnvironment(env);
    // script's -q keeps it quiet, -e passes the program's exit code through, -c runs the command
    // line, and /dev/null discards the typescript file.
    terminal.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    QVERIFY(terminal.waitForStarted());
    // Each readAllStandardOutput consumes what it returns, so the prompt is looked for chunk by
    // chunk; a process that has already stopped also ends the wait so the later checks can report
    // it.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return terminal.readAllStandardOutput().contains("Password: ") || terminal.state() != QProcess::Running;
        },
        30000));
    // Typed only after the prompt appeared, so what the terminal echoes would come after it.
    terminal.write("secret\n");
    QVERIFY(terminal.waitForFinished(120000));
    // Holds only what the terminal showed after the prompt, which is where an echo of the typed
    // password would be.
    const QByteArray shown = terminal.readAllStandardOutput();
    QCOMPARE(terminal.exitCode(), 0);
    QVERIFY2(!shown.contains("secret"), shown.constData());
    QCOMPARE(pdfs().size(), 1);
}

void TestBatchExport::fullDiskIsSaidInWords()
{
    // A folder on a file system of 96 KB: room for a few PDFs, not for eight.
    const SmallFileSystem small(QStringLiteral("96k"));
    if (!small.mounted())
        QSKIP("a small file system needs mount rights (root)");
    const ProgramRun r = run({QStringLiteral("--out"), small.path(), QStringLiteral("--quiet")});
    const QStringList written = small.pdfs();
    QStringList unreadable;
    // Every PDF left on the full disk must still yield text; a half-written file would be read as
    // empty.
    for (const QString &name : written)
        if (pdfText(small.path() + QLatin1Char('/') + name).isEmpty())
            unreadable << name; // a half-written PDF left behind
    QCOMPARE_EXIT(r, 1);
    QVERIFY2(r.err.contains(QStringLiteral("the disk is full")), qPrintable(r.err));
    // The disk is too small for all eight, so at least one must have failed.
    QVERIFY(written.size() < 8);
    QCOMPARE(unreadable, QStringList());
}

void TestBatchExport::missingFolderIsCreatedAndNamesFollowTheMessagesDates()
{
    // Two levels that do not exist yet, so the program must create both and say so.
    const QString nested = m_out->filePath(QStringLiteral("mail/2026"));
    const ProgramRun r = run({QStringLiteral("--out"), nested, QStringLiteral("--range"), QStringLiteral("1:2"),
                              QStringLiteral("--name-date"), QStringLiteral("message")});
    QCOMPARE_EXIT(r, 0);
    QVERIFY2(r.err.contains(QStringLiteral("Created the folder ") + nested), qPrintable(r.err));
    // Names carry the message's Date header shown in local time, so the expected stamp is
    // converted the same way and the test passes in any time zone.
    auto stamp = [](const QDateTime &sent) { return sent.toLocalTime().toString(QStringLiteral("MM-dd-yyyy HH.mm")); };
    const QStringList expected {
        QString::fromUtf8("Grüße aus Köln ") + stamp(QDateTime(QDate(2026, 11, 3), QTime(14, 5), Qt::UTC))
            + QStringLiteral(".pdf"),
        QStringLiteral("Invoice  b x  b  & y ") + stamp(QDateTime(QDate(2026, 11, 4), QTime(8, 30), Qt::UTC))
            + QStringLiteral(".pdf")};
    QStringList written = QDir(nested).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    // Both lists are sorted because the order of entryList without a sort flag is not fixed.
    written.sort();
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    QCOMPARE(written, sortedExpected);
}

namespace {
QStringList ledgerLines(const QString &folder)
{
    // The ledger sits hidden in the output folder under this fixed name.
    QFile file(QDir(folder).filePath(QStringLiteral(".vostrelle-ledger.tsv")));
    file.open(QIODevice::ReadOnly);
    // A torn last line with no newline still comes back as a line; empty ones are dropped.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

void TestBatchExport::skipExportedPicksUpWhereTheLastRunStopped()
{
    const QStringList ledgerUser {QStringLiteral("--user"), QStringLiteral("ledger@tarvel.com"),
                                  QStringLiteral("--skip-exported")};
    // The first run with --skip-exported writes all eight and records each in the ledger.
    QVERIFY(run(ledgerUser).err.contains(QStringLiteral("PDFs written: 8, PDFs failed: 0, skipped: 0")));
    // Nothing fetched: the ledger already names every message the server lists.
    ProgramRun again = run(ledgerUser);
    QVERIFY2(again.err.contains(QStringLiteral("Messages fetched: 0, PDFs written: 0, PDFs failed: 0, skipped: 8")),
             qPrintable(again.err));
    QCOMPARE(pdfs().size(), 8);
    // A message delivered between two runs is the only new PDF.
    QVERIFY(m_server->deliver(QStringLiteral("ledger@tarvel.com"),
                              "From: late@example.org\r\nSubject: Arrived later\r\n\r\nNew.\r\n"));
    // Skipped 8 are the first eight; the newly delivered message is the one written.
    QVERIFY(run(ledgerUser).err.contains(QStringLiteral("PDFs written: 1, PDFs failed: 0, skipped: 8")));
    QCOMPARE(pdfs().filter(QStringLiteral("Arrived later")).size(), 1);
    // Damaged lines are passed over with a word each, and nothing is exported again; a line
    // as earlier versions wrote it, with no checksum, is trusted, but not without a word.
    QFile ledger(m_out->filePath(QStringLiteral(".vostrelle-ledger.tsv")));
    QVERIFY(ledger.open(QIODevice::Append));
    ledger.write("ledger@tarvel.com\tan-old-id\t2026-11-03T14:05:00Z\tOld.pdf\t2026-11-05T10:00:00\n"
                 "hand-edited garbage\nledger@tarvel.com\t0000");
    ledger.close();
    again = run(ledgerUser);
    // The line numbers follow from the nine lines already there, as traced above.
    QVERIFY2(again.err.contains(QStringLiteral("line 11: damaged"))
                 && again.err.contains(QStringLiteral("line 12: damaged"))
                 && again.err.contains(QStringLiteral("without a checksum of their PDF (an earlier version wrote "
                                                      "them): 1.")),
             qPrintable(again.err));
    // Skipped 9 are the nine messages on the server; the old line names an id the server does not
    // have, so it adds nothing.
    QVERIFY(again.err.contains(QStringLiteral("PDFs written: 0, PDFs failed: 0, skipped: 9")));
    // The torn last line is ended before the next line goes in: that message counts next time.
    QVERIFY(m_server->deliver(QStringLiteral("ledger@tarvel.com"),
                              "From: late@example.org\r\nSubject: After the tear\r\n\r\nNew.\r\n"));
    // Had the new line been glued to the torn one, it would be damaged on the next read and the
    // message would be written again.
    again = run(ledgerUser);
    QVERIFY2(again.err.contains(QStringLiteral("PDFs written: 1, PDFs failed: 0, skipped: 9")), qPrintable(again.err));
    again = run(ledgerUser);
    // 10 skipped shows the line written after the tear was read back whole.
    QVERIFY2(again.err.contains(QStringLiteral("PDFs written: 0, PDFs failed: 0, skipped: 10")), qPrintable(again.err));
    // Another account's ledger lines in the same folder are its own.
    again = run({QStringLiteral("--skip-exported"), QStringLiteral("--range"), QStringLiteral("1:2")});
    QVERIFY(again.err.contains(QStringLiteral("PDFs written: 2, PDFs failed: 0, skipped: 0")));
}

void TestBatchExport::imapReadsAFolderAndChangesNothing_data()
{
    QTest::addColumn<bool>("startTls");
    // Rows pick the implicit-TLS port or the plain port with an upgrade; the argument list below
    // chooses by this flag.
    QTest::newRow("TLS") << false;
    QTest::newRow("STARTTLS") << true;
}

void TestBatchExport::imapReadsAFolderAndChangesNothing()
{
    QFETCH(bool, startTls);
    const QStringList before = m_server->mailboxNames(QStringLiteral("user@tarvel.com"));
    QStringList imap {
        QStringLiteral("--protocol"),      QStringLiteral("imap"),
        QStringLiteral("--port"),          QString::number(startTls ? m_server->imapPlainPort() : m_server->imapPort()),
        QStringLiteral("--skip-exported"), QStringLiteral("--verbose")};
    if (startTls)
        imap << QStringLiteral("--stls");
    ProgramRun r = run(imap);
    QCOMPARE_EXIT(r, 0);
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 8, PDFs failed: 0")), qPrintable(r.err));
    QVERIFY(text(pdfs().filter(QStringLiteral("Quarterly")).value(0)).contains(QStringLiteral("Albatross")));
    // Fails if the password appears anywhere in the verbose log.
    QVERIFY2(!r.err.contains(QStringLiteral("secret")), "the password stays out of the log");
    // A second run asks for no message: every one is in the ledger.
    r = run(imap);
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 0, PDFs failed: 0, skipped: 8")), qPrintable(r.err));
    // Fetching message bodies in IMAP names BODY, so its absence shows no message was fetched at
    // all.
    QVERIFY2(!r.err.contains(QStringLiteral("BODY")), qPrintable(r.err));
    // Read only: no message marked seen, none moved or deleted.
    QCOMPARE(m_server->mailboxNames(QStringLiteral("user@tarvel.com")), before);
}

namespace {
// The report's rows, each split into its fields (the rows used here have no quoted commas).
QList<QStringList> reportRows(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QList<QStringList> rows;
    // Rows end in CRLF, as CSV usually does; each row is split on every comma, so a field holding
    // a comma spans two entries.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows << line.split(QLatin1Char(','));
    return rows;
}
} // namespace

void TestBatchExport::imapFoldersGoEachIntoASubfolder()
{
    // A folder of the seed is a folder on the server; Maildir++ keeps names in modified UTF-7.
    QTemporaryDir seed;
    const QDir fixtures(TestMailServer::fixtureDir());
    // Four messages, one per folder: the top level, Sent, Junk and a folder with a modified UTF-7
    // name.
    for (const auto &[folder, name] :
         {std::pair {".", "01-alternative.eml"}, std::pair {"Sent", "05-no-date.eml"},
          std::pair {"Junk", "06-malformed.eml"}, std::pair {"Entw&APw-rfe", "07-mixed-attachment.eml"}}) {
        QVERIFY(QDir(seed.path()).mkpath(QLatin1String(folder)));
        QVERIFY(QFile::copy(fixtures.filePath(QLatin1String(name)),
                            seed.filePath(QLatin1String(folder) + QLatin1Char('/') + QLatin1String(name))));
    }
    // A second server just for this account, so the shared one keeps its own mailbox.
    const TestMailServer server({{QStringLiteral("folders@tarvel.com"), QStringLiteral("secret"), seed.path()}});
    QVERIFY2(server.running(), qPrintable(server.error()));
    const QStringList before = server.mailboxNames(QStringLiteral("folders@tarvel.com"));
    const QStringList args {
        QStringLiteral("--user"), QStringLiteral("folders@tarvel.com"), QStringLiteral("--protocol"),
        QStringLiteral("imap"),   QStringLiteral("--folders"),          QStringLiteral("all"),
        QStringLiteral("--port"), QString::number(server.imapPort()),   QStringLiteral("--ca-file"),
        server.caFile(),          QStringLiteral("--skip-exported")};
    ProgramRun r = run(args);
    QCOMPARE_EXIT(r, 0);
    // Three written of four: the Junk folder's message is not among them, and no Junk subfolder
    // appears below.
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 3, PDFs failed: 0")), qPrintable(r.err));
    QDir out(m_out->path());
    // The top-level folder comes out as INBOX and the encoded folder name is written decoded.
    QCOMPARE(out.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({QString::fromUtf8("Entwürfe"), QStringLiteral("INBOX"), QStringLiteral("Sent")}));
    QVERIFY(pdfText(out.filePath(QStringLiteral("Sent/")
                                 + QDir(out.filePath(QStringLiteral("Sent"))).entryList({"*.pdf"}).value(0)))
                .contains(QStringLiteral("Message without a date")));
    // Each folder's ledger knows its message, so all three are skipped.
    r = run(args);
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 0, PDFs failed: 0, skipped: 3")), qPrintable(r.err));
    // Numbered anew (another UIDVALIDITY): the ledger still knows the messages by their bytes.
    QVERIFY(server.renumber(QStringLiteral("folders@tarvel.com")));
    r = run(args);
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 0, PDFs failed: 0, skipped: 3")), qPrintable(r.err));
    // That run recorded the new ids: the next asks for no message at all.
    r = run(args);
    QVERIFY2(r.err.contains(QStringLiteral("Messages fetched: 0, PDFs written: 0, PDFs failed: 0, skipped: 3")),
             qPrintable(r.err));
    // A PDF known under two ids is still one PDF, whole.
    const ProgramRun verified =
        runExportProgram({QStringLiteral("--verify"), out.filePath(QStringLiteral("INBOX"))}, {});
    QVERIFY2(verified.exitCode == 0, qPrintable(verified.story()));
    QCOMPARE(server.mailboxNames(QStringLiteral("folders@tarvel.com")), before);
    // A folder named goes where `all` put it (its ledger knows its messages); one the server has
    // not is a folder not exported.
    QStringList named = args;
    // Replaces the value after --folders: Sent exists and its message is known, Nowhere does not
    // exist, hence exit 1.
    named[named.indexOf(QStringLiteral("all"))] = QStringLiteral("Sent,Nowhere");
    r = run(named);
    QCOMPARE_EXIT(r, 1);
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 0, PDFs failed: 0, skipped: 1, folders not exported: 1")),
             qPrintable(r.err));
    // A folder whose subfolder cannot be had costs that folder alone, and is said.
    QVERIFY(QDir(out.filePath(QStringLiteral("Sent"))).removeRecursively());
    QFile blocker(out.filePath(QStringLiteral("Sent")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A message expunged since is a row of the report; its PDF stays.
    QStringList inbox = server.mailboxNames(QStringLiteral("folders@tarvel.com"));
    // Subfolders live under "/Maildir/." paths; what is left is the single INBOX message, which is
    // removed from the server.
    inbox.removeIf([](const QString &path) { return path.contains(QStringLiteral("/Maildir/.")); });
    QVERIFY(inbox.size() == 1 && QFile::remove(inbox[0]));
    const QString report = m_out->filePath(QStringLiteral("report.csv"));
    // Skipped 1 is the decoded folder's message; Sent fails and INBOX has nothing left to fetch.
    r = run(args + QStringList {QStringLiteral("--report"), report});
    QCOMPARE_EXIT(r, 1);
    QVERIFY2(r.err.contains(QStringLiteral("skipped: 1, folders not exported: 1")), qPrintable(r.err));
    QList<QStringList> gone = reportRows(report);
    // Column 5 is the status, as the header in reportHasARowPerMessage shows; only rows marked
    // gone are kept.
    gone.removeIf([](const QStringList &row) { return row.value(5) != QStringLiteral("gone"); });
    QCOMPARE(gone.size(), 1);
    // Column 6 names the PDF relative to its folder; it must still exist after the message left
    // the server.
    QVERIFY2(QFile::exists(out.filePath(QStringLiteral("INBOX/") + gone[0].value(6))), qPrintable(gone[0].join(',')));
}

void TestBatchExport::mailboxesOnThisComputer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("folders");
    const QStringList one {QStringLiteral(".")};
    // Each row names a mailbox layout and the sorted set of folders, relative to the output
    // folder, that the eight PDFs must land in.
    QTest::newRow("mbox") << "mbox" << one;
    QTest::newRow("Maildir, a delivery still in tmp") << "maildir" << one;
    QTest::newRow("folder of .eml files") << "eml" << one;
    QTest::newRow("Maildir++ subfolders into subfolders") << "maildir++" << QStringList {".", "Archive/2026", "Sent"};
    QTest::newRow("Google Takeout mbox sorted by label")
        << "labels" << QStringList {".", QString::fromUtf8("Entwürfe"), "Inbox", "Work/Clients"};
    // Two labels whose names clean to one folder name get a folder each.
    QTest::newRow("labels that clean alike") << "labels alike" << QStringList {".", "Inbox", "Q  1", "Q  1 (2)"};
    QTest::newRow("labels quoted with a comma, in raw UTF-8")
        << "labels quoted" << QStringList {".", "Family, Friends", "Inbox", QString::fromUtf8("Überweisungen")};
}

void TestBatchExport::mailboxesOnThisComputer()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, folders);
    const QDir fixtures(TestMailServer::fixtureDir());
    const QStringList names = fixtures.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    QTemporaryDir box;
    QString from = box.path();
    // Google Takeout's labels: markers are no folders, the person's own label comes first.
    const bool labelled = kind.startsWith(QLatin1String("labels"));
    // Message i gets labels[i % 4]; every fourth one has an empty entry and so no label header at
    // all, which puts it at the top level ".".
    const QList<QByteArray> labels = kind == QLatin1String("labels alike")
        ? QList<QByteArray> {"Inbox", "Q: 1", "Q? 1", ""}
        : kind == QLatin1String("labels quoted")
        ? QList<QByteArray> {"Inbox,Opened", "\"Family, Friends\",Archived",
                             "\xc3\x9c"
                             "berweisungen",
                             ""}
        : QList<QByteArray> {"Inbox,Unread,Category Updates", "Archived,Work/Clients,Opened",
                             "=?UTF-8?Q?Entw=C3=BCrfe?=,Important", ""};
    // An mbox, plain or labelled, is one file and becomes the --from path.
    if (kind == QLatin1String("mbox") || labelled) {
        from = box.filePath(QStringLiteral("Inbox.mbox"));
        QFile mbox(from);
        QVERIFY(mbox.open(QIODevice::WriteOnly));
        for (int i = 0; i < names.size(); ++i) {
            QFile message(fixtures.filePath(names[i]));
            QVERIFY(message.open(QIODevice::ReadOnly));
            // Body lines starting with "From " are escaped with ">" so they are not read as
            // message separators.
            const QByteArray escaped = message.readAll().replace("\nFrom ", "\n>From ");
            // Label is empty for plain mbox, so no label header is written.
            const QByteArray label = labelled ? labels[i % 4] : "";
            mbox.write("From someone@example.org Tue Nov 10 07:00:00 2026\n"
                       + (label.isEmpty() ? "" : "X-Gmail-Labels: " + label + "\n") + escaped + "\n");
        }
    } else {
        const bool maildir = kind.startsWith(QLatin1String("maildir"));
        // Maildir++ keeps the later messages in subfolders: two in ".Sent", two in ".Archive.2026".
        auto place = [&](int i) -> QString {
            // For i = 5 in maildir++ this gives ".Sent/cur", for i = 7 ".Archive.2026/new"; other
            // kinds put the first four in cur and the rest in new.
            if (kind != QLatin1String("maildir++") || i < 4)
                return i < 4 ? QStringLiteral("cur") : QStringLiteral("new");
            return i < 6 ? QStringLiteral(".Sent/cur") : QStringLiteral(".Archive.2026/new");
        };
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(!maildir || QDir(box.path()).mkpath(place(i)));
        QVERIFY(!maildir || QDir(box.path()).mkpath(QStringLiteral("tmp")));
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(QFile::copy(
                fixtures.filePath(names[i]),
                box.filePath(maildir ? QStringLiteral("%1/17000000%2.M1P1:2,").arg(place(i)).arg(i) : names[i])));
        // A copy of the first message in tmp, an unfinished delivery, which the expected count of
        // 8 shows is not exported.
        QVERIFY(!maildir || QFile::copy(fixtures.filePath(names[0]), box.filePath(QStringLiteral("tmp/1.M2P2"))));
    }
    QStringList args {QStringLiteral("--from"),          from,
                      QStringLiteral("--out"),           m_out->path(),
                      QStringLiteral("--skip-exported"), QStringLiteral("--quiet")};
    if (labelled)
        args << QStringLiteral("--folders-from-labels");
    // No server is involved, so nothing goes to stdin.
    ProgramRun r = runExportProgram(args, {});
    QCOMPARE_EXIT(r, 0);
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 8, PDFs failed: 0")), qPrintable(r.err));
    QStringList written;
    QSet<QString> into;
    // Walks subfolders too, collecting each PDF's path and its folder relative to the output.
    for (QDirIterator it(m_out->path(), {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        written << QDir(m_out->path()).relativeFilePath(it.next());
        // A PDF in the output folder itself gives ".", as in the expected lists.
        into << QFileInfo(written.last()).path();
    }
    QCOMPARE(written.size(), 8);
    QStringList intoSorted = into.values();
    intoSorted.sort();
    QCOMPARE(intoSorted, folders);
    QVERIFY(text(written.filter(QStringLiteral("Quarterly")).value(0)).contains(QStringLiteral("Albatross")));
    // Known by their contents: a second run of the same mailbox exports nothing new.
    r = runExportProgram(args, {});
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 0, PDFs failed: 0, skipped: 8")), qPrintable(r.err));
    if (kind != QLatin1String("maildir++"))
        return;
    // Subfolders left out as asked are named, never passed over in silence.
    r = runExportProgram(args + QStringList {QStringLiteral("--no-subfolders")}, {});
    // The omitted subfolders must be named in the summary.
    QVERIFY2(r.err.contains(QStringLiteral("skipped: 4"))
                 && r.err.contains(QStringLiteral("subfolders Archive/2026, Sent")),
             qPrintable(r.err));
}

void TestBatchExport::quietSaysNothingButTheResult()
{
    // A font size of 0 makes Qt warn while the page is laid out: not for --quiet's reader.
    QTemporaryDir box;
    QFile message(box.filePath(QStringLiteral("zero.eml")));
    QVERIFY(message.open(QIODevice::WriteOnly));
    // Zero font size in HTML, used to provoke a layout warning from Qt.
    message.write("From: a@example.org\r\nSubject: zero\r\nContent-Type: text/html\r\n\r\n"
                  "<p>seen <span style=\"font-size:0px\">unseen</span></p>\r\n");
    message.close();
    // Both looks are run, since the warning could come from either way of laying out the page.
    for (const QString &look : {QStringLiteral("--remote-images"), QStringLiteral("--text-only")}) {
        const ProgramRun r = runExportProgram({QStringLiteral("--from"), message.fileName(), QStringLiteral("--out"),
                                               m_out->path(), QStringLiteral("--quiet"), look},
                                              {});
        QCOMPARE_EXIT(r, 0);
        // After trimming, a single line is left: the summary.
        QCOMPARE(r.err.trimmed().split(QLatin1Char('\n')).size(), 1); // the summary alone
    }
}

void TestBatchExport::oneBundleHoldsTheWholeExport()
{
    const QString bundle = m_out->filePath(QStringLiteral("mailbox.pdf"));
    // --bundle instead of --out; the output folder is derived from the bundle's path.
    const QStringList args {QStringLiteral("--user"),         QStringLiteral("user@tarvel.com"),
                            QStringLiteral("--bundle"),       bundle,
                            QStringLiteral("--host"),         QStringLiteral("127.0.0.1"),
                            QStringLiteral("--port"),         QString::number(m_server->port()),
                            QStringLiteral("--ca-file"),      m_server->caFile(),
                            QStringLiteral("--skip-exported")};
    ProgramRun r = runExportProgram(args, "secret\n");
    QCOMPARE_EXIT(r, 0);
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 8, PDFs failed: 0")), qPrintable(r.err));
    // One file; the messages' own PDFs are gone with their staging folder.
    QCOMPARE(QDir(m_out->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral(".vostrelle-ledger.tsv"), QStringLiteral("mailbox.pdf")}));
    const QString words = pdfText(bundle);
    // The bundle's extracted text begins with its table of contents.
    QVERIFY(words.startsWith(QStringLiteral("Contents")));
    for (const char *word : {"Albatross", "Grüße aus Köln", "(HTML-Fassung)"})
        QVERIFY2(words.contains(QString::fromUtf8(word)), word);

    QPDF pdf;
    pdf.processFile(QFile::encodeName(bundle).constData());
    // One outline entry per message.
    QCOMPARE(pdf.getRoot().getKey("/Outlines").getKey("/Count").getIntValue(), 8);
    // Eight messages and the one attachment, each associated with its message's first page.
    const auto files = QPDFEmbeddedFileDocumentHelper(pdf).getEmbeddedFiles();
    // Nine embedded files: eight messages and one attachment.
    QCOMPARE(int(files.size()), 9);
    int associated = 0;
    for (QPDFObjectHandle page : pdf.getAllPages())
        if (QPDFObjectHandle af = page.getKey("/AF"); af.isArray())
            associated += af.getArrayNItems();
    // The page association arrays across all pages must add up to the same nine files.
    QCOMPARE(associated, 9);
    int jumps = 0; // contents lines lead to their pages
    QPDFObjectHandle contents = pdf.getAllPages().front();
    // Counts link annotations on the first page whose destination is an explicit page array; the
    // test expects 16.
    for (QPDFObjectHandle link : contents.getKey("/Annots").aitems())
        jumps += link.getKey("/Dest").isArray() ? 1 : 0;
    QCOMPARE(jumps, 16);

    // --check takes the bundle file and --verify the folder with its ledger; each prints a
    // different success line.
    for (const QString &check : {QStringLiteral("--check"), QStringLiteral("--verify")}) {
        QProcess checking;
        checking.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM),
                       {check, check == QLatin1String("--check") ? bundle : m_out->path()});
        QVERIFY(checking.waitForFinished(60000));
        const QString out = QString::fromUtf8(checking.readAllStandardOutput());
        // The pass line must appear for --check and must not for --verify.
        QVERIFY2(checking.exitCode() == 0
                     && out.contains(QStringLiteral("1 of 1 PDF files pass.")) != (check == QLatin1String("--verify")),
                 qPrintable(out));
        // The whole/missing line must appear for --verify only.
        QVERIFY2(out.contains(QStringLiteral("1 whole, 0 missing")) == (check == QLatin1String("--verify")),
                 qPrintable(out));
    }
    // Its ledger names every message in it: nothing is bound again, and no empty bundle is written.
    r = runExportProgram(args, "secret\n");
    // All eight skipped, and no second bundle written beside the first.
    QVERIFY2(r.err.contains(QStringLiteral("PDFs written: 0, PDFs failed: 0, skipped: 8")), qPrintable(r.err));
    QCOMPARE(pdfs(), QStringList {QStringLiteral("mailbox.pdf")});
}

void TestBatchExport::aLedgerThatIsNotAPlainFileStopsTheRun()
{
    // A pipe would block the run; a link would have the lines written where it leads.
    for (const bool pipe : {true, false}) {
        QTemporaryDir out;
        const QString ledger = out.filePath(QStringLiteral(".vostrelle-ledger.tsv"));
        // A FIFO with owner-only mode, or a link pointing to a file that does not exist yet.
        QVERIFY(pipe ? ::mkfifo(QFile::encodeName(ledger).constData(), 0600) == 0
                     : QFile::link(out.filePath(QStringLiteral("elsewhere.txt")), ledger));
        const ProgramRun r =
            run({QStringLiteral("--out"), out.path(), QStringLiteral("--range"), QStringLiteral("1:1")});
        QCOMPARE_EXIT(r, 1);
        QVERIFY2(r.err.contains(QStringLiteral("is not a plain file")), qPrintable(r.err));
        // The link's target must still not exist, proving nothing was written through it.
        QVERIFY(!QFile::exists(out.filePath(QStringLiteral("elsewhere.txt"))));
        QCOMPARE(QDir(out.path()).entryList({QStringLiteral("*.pdf")}).size(), 0);
    }
}

void TestBatchExport::killedOrSimultaneousRunsLeaveAWholeLedger()
{
    // The password comes from the environment here, since these processes get no stdin.
    const QStringList args {QStringLiteral("--user"),          QStringLiteral("user@tarvel.com"),
                            QStringLiteral("--out"),           m_out->path(),
                            QStringLiteral("--host"),          QStringLiteral("127.0.0.1"),
                            QStringLiteral("--port"),          QString::number(m_server->port()),
                            QStringLiteral("--ca-file"),       m_server->caFile(),
                            QStringLiteral("--skip-exported"), QStringLiteral("--quiet")};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VOSTRELLE_PASSWORD"), QStringLiteral("secret"));
    // A run killed after its second PDF, then a run that finishes the work.
    QProcess killed;
    killed.setProcessEnvironment(env);
    killed.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), args);
    // Waits until at least two PDFs exist, or the run has ended on its own.
    QVERIFY(QTest::qWaitFor([&] { return pdfs().size() >= 2 || killed.state() == QProcess::NotRunning; }, 60000));
    killed.kill();
    // No exit code is checked: the kill is the point.
    killed.waitForFinished();
    // Two runs at once: the second waits for the first, then finds nothing left to do.
    QProcess first, second;
    // Both start at once and share one output folder and ledger.
    for (QProcess *p : {&first, &second}) {
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), args);
    }
    QVERIFY(first.waitForFinished(120000) && second.waitForFinished(120000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);
    // Read after all three runs, so it reflects the killed run and both parallel ones.
    const QStringList lines = ledgerLines(m_out->path());
    QSet<QString> uids;
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // Seven tab-separated fields per line; a torn or mixed line would have another count.
        QCOMPARE(fields.size(), 7);
        // 64 lowercase hex digits, the length of a SHA-256 digest in hex.
        for (const int checksum : {5, 6}) // the message's, the PDF's
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(fields[checksum]).hasMatch(),
                     qPrintable(line));
        uids.insert(fields[1]);
        // Field 3 is the PDF name relative to the output folder.
        QFile pdf(m_out->filePath(fields[3])); // never a line without its PDF, and the PDF as recorded
        QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(fields[3]));
        // Field 6 must equal the SHA-256 of the PDF as it is now on disk.
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(pdf.readAll(), QCryptographicHash::Sha256).toHex()),
                 fields[6]);
    }
    QCOMPARE(uids.size(), 8);
    // Eight distinct ids and eight lines: no message recorded twice across the three runs.
    QCOMPARE(lines.size(), 8);
}

void TestBatchExport::reportHasARowPerMessage()
{
    const QString path = m_out->filePath(QStringLiteral("report.csv"));
    QCOMPARE(run({QStringLiteral("--report"), path, QStringLiteral("--range"), QStringLiteral("1:4"),
                  QStringLiteral("--filter"), QStringLiteral("Pumpernickel"), QStringLiteral("--quiet")})
                 .exitCode,
             0);
    // The report is expected to start with this header of nine columns.
    QList<QStringList> rows = reportRows(path);
    QCOMPARE(rows.value(0),
             (QStringList {"number", "uidl", "date", "from", "subject", "status", "pdf", "attachments", "error"}));
    // Header plus one row per fetched message in range 1:4: five rows.
    QCOMPARE(rows.size(), 5);
    QStringList statuses;
    for (const QStringList &row : rows.mid(1))
        statuses << row.value(5);
    // One written and three filtered out, in message order.
    QCOMPARE(statuses, (QStringList {"written", "filtered out", "filtered out", "filtered out"}));
    QCOMPARE(rows[1].value(0), QStringLiteral("1"));
    // Column 6 is the PDF's name, relative to the output folder.
    QVERIFY(QFile::exists(m_out->filePath(rows[1].value(6))));
    QVERIFY(!rows[1].value(1).isEmpty());
    // A second run skipping what the first wrote says so; a refused sign-in leaves its reason.
    QCOMPARE(run({QStringLiteral("--report"), path, QStringLiteral("--range"), QStringLiteral("1:2"),
                  QStringLiteral("--skip-exported"), QStringLiteral("--quiet")})
                 .exitCode,
             0);
    // The report is written anew by the second run: header plus the two messages of range 1:2.
    rows = reportRows(path);
    QCOMPARE(rows.size(), 3);
    // Message 1 was written by the first run; message 2 was filtered out there, so it is written
    // now.
    QCOMPARE(rows[1].value(5), QStringLiteral("skipped"));
    QCOMPARE(rows[2].value(5), QStringLiteral("written"));
    // Wrong password gives exit 3 and a report with one failed row.
    QCOMPARE(run({QStringLiteral("--report"), path}, "wrong").exitCode, 3);
    rows = reportRows(path);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].value(5), QStringLiteral("failed"));
    // Joined back with commas because the error text may itself contain commas that reportRows
    // split apart.
    QVERIFY(rows[1].join(QLatin1Char(',')).contains(QStringLiteral("refused the user name or password")));
    // A report in a folder that does not exist is refused before anything is fetched.
    const ProgramRun nowhere = run({QStringLiteral("--report"), m_out->filePath(QStringLiteral("no/such/report.csv"))});
    // A missing report folder is a usage error, exit 2.
    QCOMPARE_EXIT(nowhere, 2);
    QVERIFY(nowhere.err.contains(QStringLiteral("does not exist")));
}

void TestBatchExport::attachmentsAreSavedBesideTheirPdf()
{
    QCOMPARE(run({QStringLiteral("--save-attachments"), QStringLiteral("--range"), QStringLiteral("7:7"),
                  QStringLiteral("--quiet")})
                 .exitCode,
             0);
    const QStringList files = pdfs();
    QCOMPARE(files.size(), 1);
    // The attachment folder shares the PDF's name without ".pdf", beside it in the output folder.
    const QString folder = m_out->filePath(files.first().chopped(4));
    QFile saved(folder + QStringLiteral("/report.bin"));
    QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(folder));
    // The bytes the message carried, decoded from its base64.
    QFile fixture(TestMailServer::fixtureDir() + QStringLiteral("/07-mixed-attachment.eml"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray eml = fixture.readAll();
    // The base64 body starts after the blank line that ends the headers following the report.bin
    // filename; +2 skips the two newlines.
    const qsizetype start = eml.indexOf("\n\n", eml.indexOf("filename=\"report.bin\"")) + 2;
    // The body runs up to the multipart boundary marker.
    const QByteArray encoded = eml.mid(start, eml.indexOf("--mix--") - start);
    // simplified turns line breaks into single spaces, which are then removed before decoding.
    QCOMPARE(saved.readAll(), QByteArray::fromBase64(encoded.simplified().replace(' ', "")));
}

void TestBatchExport::plantedLinksAreNeverWrittenThrough()
{
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
    QFile keep(victim);
    QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write("keep") == 4);
    keep.close();
    // The report as a link to another file: refused before fetching, the file left as it was.
    const QString report = m_out->filePath(QStringLiteral("report.csv"));
    // Symbolic link from the report path to a file outside the output folder.
    QVERIFY(QFile::link(victim, report));
    ProgramRun r = run({QStringLiteral("--report"), report, QStringLiteral("--range"), QStringLiteral("7:7")});
    QCOMPARE_EXIT(r, 1);
    QVERIFY2(r.err.contains(QStringLiteral("it is a link")), qPrintable(r.err));
    // The victim file still holds its four bytes.
    QVERIFY(keep.open(QIODevice::ReadOnly) && keep.readAll() == "keep");
    QVERIFY(QFile::remove(report));
    // A link to nowhere under the PDF's name (the next free name is taken), and a link under
    // the attachment folder's name of that next one (the message fails, nothing goes there).
    const QString name = QStringLiteral("Quarterly report ")
        + QDateTime(QDate(2026, 11, 8), QTime(12, 0), Qt::UTC)
              .toLocalTime()
              .toString(QStringLiteral("MM-dd-yyyy HH.mm"));
    // A dangling link takes that name, so the program must move on to " (2)".
    QVERIFY(
        QFile::link(elsewhere.filePath(QStringLiteral("nowhere.pdf")), m_out->filePath(name + QStringLiteral(".pdf"))));
    // The attachment folder name for " (2)" is a link into the other folder.
    QVERIFY(QFile::link(elsewhere.path(), m_out->filePath(name + QStringLiteral(" (2)"))));
    r = run({QStringLiteral("--range"), QStringLiteral("7:7"), QStringLiteral("--name-date"), QStringLiteral("message"),
             QStringLiteral("--save-attachments")});
    QCOMPARE_EXIT(r, 1);
    // The message fails once its attachment folder turns out to be a link.
    QVERIFY2(r.err.contains(QStringLiteral("is a link, not a folder")), qPrintable(r.err));
    // The PDF under the " (2)" name is still written; only the attachments are refused.
    QVERIFY(QFile::exists(m_out->filePath(name + QStringLiteral(" (2).pdf"))));
    // Nothing was written into the linked folder.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList {QStringLiteral("victim.txt")});
}

void TestBatchExport::parsingAndPassword()
{
    ProviderProfile defaults;
    // The first element stands for the program name and is not an option.
    const auto parsed =
        parseBatchArguments({"x", "--user", "a@b.c", "--out", "/o", "--range", "3:5", "--text-only"}, defaults);
    // parsed holds a variant; a plain run parses to BatchOptions.
    QVERIFY(parsed.ok() && std::holds_alternative<BatchOptions>(parsed.value()));
    const BatchOptions o = std::get<BatchOptions>(parsed.value());
    QCOMPARE(o.host, defaults.host);
    // With no --port the default profile gives 995.
    QCOMPARE(o.port, 995);
    QVERIFY(o.textOnly);
    // The range keeps its bounds as text, here "3".
    QCOMPARE(o.range->first, QStringLiteral("3"));
    // Out of range for a TCP port, above 65535.
    QVERIFY(!parseBatchArguments({"x", "--user", "a", "--out", "/o", "--port", "99999"}, defaults).ok());
    // Each is refused: a single number, a space, hex, an exponent, a negative start, a fraction.
    for (const char *range : {"5", "1 0:20", "0x1:2", "1:2e1", "-1:3", "1.5:3"})
        QVERIFY2(!parseBatchArguments({"x", "--user", "a", "--out", "/o", "--range", range}, defaults).ok(), range);
    // A password on the command line is refused.
    QVERIFY(!parseBatchArguments({"x", "--user", "a", "--out", "/o", "--password", "p"}, defaults).ok());
    // --out may name the bundle's own folder; another is refused.
    QVERIFY(parseBatchArguments({"x", "--user", "a", "--out", "/o/", "--bundle", "/o/all.pdf"}, defaults).ok());
    QVERIFY(!parseBatchArguments({"x", "--user", "a", "--out", "/p", "--bundle", "/o/all.pdf"}, defaults).ok());

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("pw")));
    file.open(QIODevice::WriteOnly);
    // CRLF on the first line and a second line, to show only the first line is taken and without
    // its CR.
    file.write("from file\r\nsecond line\n");
    file.close();
    QByteArray stdinText("from stdin\n");
    QTextStream input(&stdinText);
    BatchOptions withFile = o;
    withFile.passwordFile = file.fileName();
    // Narrowed before any read, since the file was created with whatever mode the umask allowed.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("VOSTRELLE_PASSWORD", "from env");
    // Taking the value must also remove the variable from the environment.
    const std::optional<QString> fromEnvironment = takePasswordFromEnvironment();
    QVERIFY(!qEnvironmentVariableIsSet("VOSTRELLE_PASSWORD"));
    // Order shown by these three calls: a password file comes before the environment, which comes
    // before stdin.
    QCOMPARE(readPassword(withFile, fromEnvironment, input).value(), QStringLiteral("from file"));
    QCOMPARE(readPassword(o, fromEnvironment, input).value(), QStringLiteral("from env"));
    // With no environment value the stream is read; its one line is used up here.
    QCOMPARE(readPassword(o, std::nullopt, input).value(), QStringLiteral("from stdin"));
    // Readable by others again, so reading the file is refused with a chmod hint.
    file.setPermissions(file.permissions() | QFileDevice::ReadOther);
    QVERIFY(readPassword(withFile, fromEnvironment, input).text().contains(QStringLiteral("chmod 600")));
    withFile.passwordFile = dir.filePath(QStringLiteral("missing"));
    // The error names the path, which ends in "missing".
    QVERIFY(readPassword(withFile, fromEnvironment, input).text().contains(QStringLiteral("missing")));
}

// A QCoreApplication main, with no GUI.
QTEST_GUILESS_MAIN(TestBatchExport)
#include "tst_batchexport.moc"
