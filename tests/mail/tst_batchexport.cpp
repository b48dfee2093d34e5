/*
 * Runs the built export program as a child process against a test mail server holding one account
 * filled from fixture files. It checks exit codes (0 success, 1 unwritable output, 2 usage error,
 * 3 refused password, 4 untrusted certificate), the summary printed to stderr, and the PDFs
 * written. initTestCase starts the server once and records the mailbox files, so tests can show
 * the server side is unchanged; init gives each test a fresh output directory. run supplies the
 * common arguments and pipes the password, while parsingAndPassword calls the parser and password
 * reader in process.
 */
#include "exportprogram.h"
#include "testmailserver.h"
#include "app/batchexport.h"

#include <QProcess>
#include <QtTest>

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
    void unwritableFolderGivesExitOne();
    void usageErrorsGiveExitTwo();
    void parsingAndPassword();

private:
    // An empty caFile selects the server's own CA. The password is sent on standard input followed
    // by a newline.
    ExportRun run(const QStringList &extra, const QByteArray &password = "secret", const QString &caFile = QString());
    // Sorted by name so that the same files compare equal from one run to the next.
    QStringList pdfs() const { return QDir(m_out->path()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name); }
    QString text(const QString &name) const;

    std::unique_ptr<TestMailServer> m_server;
    std::unique_ptr<QTemporaryDir> m_out;
    // Mailbox file names taken before any export. Later comparisons against it show that exporting
    // left the server's mailbox as it was.
    QStringList m_before;
};

void TestBatchExport::initTestCase()
{
    m_server = std::make_unique<TestMailServer>(QList<TestMailServer::Account>{
        {QStringLiteral("user@tarvel.com"), QStringLiteral("secret"), TestMailServer::fixtureDir()}});
    // Without a running server no test can mean anything, so the whole case stops here and shows
    // the server's error.
    QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    m_before = m_server->mailboxFiles(QStringLiteral("user@tarvel.com"));
}

void TestBatchExport::init() { m_out = std::make_unique<QTemporaryDir>(); }

ExportRun TestBatchExport::run(const QStringList &extra, const QByteArray &password, const QString &caFile)
{
    const QStringList args{QStringLiteral("--user"), QStringLiteral("user@tarvel.com"), QStringLiteral("--out"), m_out->path(),
                           QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(m_server->port()),
                           QStringLiteral("--ca-file"), caFile.isEmpty() ? m_server->caFile() : caFile};
    return runExportProgram(args + extra, password + "\n");
}

QString TestBatchExport::text(const QString &name) const { return pdfText(m_out->filePath(name)); }

void TestBatchExport::exportsEveryMessage()
{
    const ExportRun r = run({});
    QCOMPARE(r.exitCode, 0);
    // The fixture mailbox holds eight messages, and every one must produce a PDF.
    QVERIFY2(r.err.contains(QStringLiteral("Messages fetched: 8, PDFs written: 8, PDFs failed: 0")), qPrintable(r.err));
    // The progress line "8 of 8, " appears only without --quiet; rangeFilterAndTextOnly checks its
    // absence.
    QVERIFY(r.err.contains(QStringLiteral("8 of 8, ")));
    QVERIFY(!r.err.contains(QStringLiteral("Sandboxing")));
    const QStringList files = pdfs();
    QCOMPARE(files.size(), 8);
    // Pages are loaded while others print: each file must hold its own message.
    for (const QString &file : files) {
        // The file name's first word must appear in that file's text. A file named "Quarterly ..."
        // must contain "Quarterly".
        const QString firstWord = file.section(QLatin1Char(' '), 0, 0);
        QVERIFY2(text(file).contains(firstWord), qPrintable(file));
    }
    // When no file matches, value(0) gives an empty name and the check on its text fails.
    const QString greeting = text(files.filter(QString::fromUtf8("Grüße")).value(0));
    QVERIFY(greeting.contains(QStringLiteral("(HTML-Fassung)")));
    QVERIFY(text(files.filter(QStringLiteral("Quarterly")).value(0)).contains(QStringLiteral("Albatross")));
    QCOMPARE(m_server->mailboxFiles(QStringLiteral("user@tarvel.com")), m_before);
    // A second run writes new files beside the first ones.
    QCOMPARE(run({QStringLiteral("--quiet")}).exitCode, 0);
    // The second run writes 8 more files beside the first 8, for 16, so no file was overwritten.
    QCOMPARE(pdfs().size(), 16);
}

void TestBatchExport::rangeFilterAndTextOnly()
{
    // Range 1:4 fetches four messages, the filter keeps one of them, and --text-only drops the
    // HTML part, which is why "HTML-Fassung" must be missing.
    ExportRun r = run({QStringLiteral("--range"), QStringLiteral("1:4"), QStringLiteral("--filter"), QStringLiteral("Pumpernickel"),
                 QStringLiteral("--text-only"), QStringLiteral("--quiet")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!r.err.contains(QStringLiteral(" of ")));
    QVERIFY2(r.err.contains(QStringLiteral("Messages fetched: 4, PDFs written: 1, PDFs failed: 0")), qPrintable(r.err));
    QCOMPARE(pdfs().size(), 1);
    const QString only = text(pdfs().first());
    QVERIFY(only.contains(QStringLiteral("Zweite Zeile bleibt eine eigene Zeile.")));
    QVERIFY(!only.contains(QStringLiteral("HTML-Fassung")));
    // Range 7:8 adds two PDFs to the one already there, making three.
    r = run({QStringLiteral("--range"), QStringLiteral("7:8"), QStringLiteral("--quiet")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(pdfs().size(), 3);
}

void TestBatchExport::refusedPasswordGivesExitThreeAndNoFiles()
{
    const ExportRun r = run({}, "wrong");
    QCOMPARE(r.exitCode, 3);
    QVERIFY(r.err.contains(QStringLiteral("refused the user name or password")));
    QVERIFY(pdfs().isEmpty());
}

void TestBatchExport::untrustedCertificateGivesExitFour()
{
    // The other CA did not sign the server's certificate, so the program must stop with exit 4 and
    // write nothing.
    const ExportRun r = run({}, "secret", m_server->otherCaFile());
    QCOMPARE(r.exitCode, 4);
    QVERIFY(r.err.contains(QStringLiteral("certificate")));
    QVERIFY(pdfs().isEmpty());
}

void TestBatchExport::unwritableFolderGivesExitOne()
{
    // Makes a plain file named "file", so the output path "file/sub" cannot be created as a
    // folder.
    m_out = std::make_unique<QTemporaryDir>();
    QFile blocker(m_out->filePath(QStringLiteral("file")));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    // Started directly instead of through run, because the output path here differs from
    // m_out->path().
    QProcess p;
    p.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM),
            {QStringLiteral("--user"), QStringLiteral("user@tarvel.com"), QStringLiteral("--out"), m_out->filePath(QStringLiteral("file/sub")),
             QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(m_server->port()),
             QStringLiteral("--ca-file"), m_server->caFile()});
    p.write("secret\n");
    p.closeWriteChannel();
    p.waitForFinished(60000);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("Cannot write PDF files to ")));
    // A failed output folder must leave the server's mailbox as it was.
    QCOMPARE(m_server->mailboxFiles(QStringLiteral("user@tarvel.com")), m_before);
}

void TestBatchExport::usageErrorsGiveExitTwo()
{
    QProcess p;
    // No --user is given, so the program must reject the arguments with exit 2 and print its usage
    // text.
    p.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), {QStringLiteral("--out"), m_out->path()});
    p.waitForFinished(60000);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY(err.contains(QStringLiteral("--user is required.")));
    QVERIFY(err.contains(QStringLiteral("Usage: vostrelle-export")));
    // A range starting at 0 is a usage error, not an empty export.
    const ExportRun badRange = run({QStringLiteral("--range"), QStringLiteral("0:3")});
    QCOMPARE(badRange.exitCode, 2);
    QVERIFY(badRange.err.contains(QStringLiteral("Please input a value greater than zero!")));
}

void TestBatchExport::parsingAndPassword()
{
    ProviderProfile defaults;
    // The first element stands in the place of the program name, as in argv.
    auto parsed = parseBatchArguments({"x", "--user", "a@b.c", "--out", "/o", "--range", "3:5", "--text-only"}, defaults);
    QVERIFY(std::holds_alternative<BatchOptions>(parsed));
    const BatchOptions o = std::get<BatchOptions>(parsed);
    // Host and port come from the defaults when not given; the port defaults to 995.
    QCOMPARE(o.host, defaults.host);
    QCOMPARE(o.port, 995);
    QVERIFY(o.textOnly);
    // The range is held as strings, so "3:5" gives a first element of "3".
    QCOMPARE(o.range->first, QStringLiteral("3"));
    // 99999 is outside the 16-bit port range and gives an error string instead of options.
    QVERIFY(std::holds_alternative<QString>(parseBatchArguments({"x", "--user", "a", "--out", "/o", "--port", "99999"}, defaults)));
    // A range without a colon is rejected.
    QVERIFY(std::holds_alternative<QString>(parseBatchArguments({"x", "--user", "a", "--out", "/o", "--range", "5"}, defaults)));
    // A password on the command line is refused and returns an error string.
    QVERIFY(std::holds_alternative<QString>(parseBatchArguments({"x", "--user", "a", "--out", "/o", "--password", "p"}, defaults)));

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("pw")));
    file.open(QIODevice::WriteOnly);
    // Only the first line is taken, without its CR: "from file".
    file.write("from file\r\nsecond line\n");
    file.close();
    QByteArray stdinText("from stdin\n");
    QTextStream input(&stdinText);
    QString error;
    BatchOptions withFile = o;
    withFile.passwordFile = file.fileName();
    qputenv("VOSTRELLE_PASSWORD", "from env");
    // The order is password file, then the environment variable, then standard input, as the next
    // three checks show.
    QCOMPARE(readPassword(withFile, input, &error).value(), QStringLiteral("from file"));
    QCOMPARE(readPassword(o, input, &error).value(), QStringLiteral("from env"));
    qunsetenv("VOSTRELLE_PASSWORD");
    QCOMPARE(readPassword(o, input, &error).value(), QStringLiteral("from stdin"));
    withFile.passwordFile = dir.filePath(QStringLiteral("missing"));
    // A missing password file gives no value, and the error names the path.
    QVERIFY(!readPassword(withFile, input, &error).has_value());
    QVERIFY(error.contains(QStringLiteral("missing")));
}

QTEST_GUILESS_MAIN(TestBatchExport)
#include "tst_batchexport.moc"
