#include "exportprogram.h"
#include "fakes.h"
#include "oauthserver.h"
#include "scriptedpop3server.h"
#include "testmain.h"
#include "app/window/mainwindow.h"
#include "list/messagelistmodel.h"
#include "mail/net/oauthclient.h"
#include "ui/otherserverdialog.h"

#include "app/signin/loopbackredirect.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpSocket>

// Servers that misbehave as Dovecot cannot be made to: what the window lists and says,
// and what vostrelle-export reports and returns, for each.
class TestScriptedServer : public QObject {
    Q_OBJECT
private slots:
    void misbehavingServer_data();
    void misbehavingServer();
    void misbehavingImapServer_data();
    void misbehavingImapServer();
    void idsThatDoNotTellMessagesApart_data();
    void idsThatDoNotTellMessagesApart();
    void aPlainPortWithoutEncryptionGetsNoCredentials();
    void oauthLoginThenUnattendedRunsThenARevokedToken();
    void aTokenRefusedBeforeItsTimeIsRenewedOnce_data();
    void aTokenRefusedBeforeItsTimeIsRenewedOnce();
    void aProviderThatPagesIsReadSessionBySession_data();
    void aProviderThatPagesIsReadSessionBySession();
    void theWindowSignsInThroughTheBrowser();
    void theSignInListenerTakesOnlyItsAnswer();
    void theWindowReachesAServerNoPresetNames();
};

namespace {
// Subject "Message n" is what the window's column 3 and the start of each PDF's file name are
// compared with; the body line starting with a dot is what every PDF must still hold, so
// dot-stuffing is undone on the way.
QByteArray message(int n)
{
    return "From: Sender " + QByteArray::number(n) + " <s" + QByteArray::number(n)
        + "@example.org>\r\n"
          "Subject: Message "
        + QByteArray::number(n)
        + "\r\nDate: Tue, 10 Nov 2026 07:00:00 +0000\r\n\r\n"
          "Body of message "
        + QByteArray::number(n) + ".\r\n.A line that starts with a dot.\r\n";
}
using Answer = ScriptedPop3Server::Answer;
using Then = ScriptedPop3Server::Then;
using Script = std::function<void(ScriptedPop3Server &)>;

// The user's own providers file, in a settings folder of its own for the programs this test
// starts, while it lives.
struct UserPresets {
    // The earlier XDG_CONFIG_HOME is read in the initializer, before the body overwrites it, so
    // the destructor can put it back.
    explicit UserPresets(const QString &ini) : before(qgetenv("XDG_CONFIG_HOME"))
    {
        QDir(dir.path()).mkpath(QStringLiteral("vostrelle"));
        QFile file(dir.filePath(QStringLiteral("vostrelle/providers.ini")));
        file.open(QIODevice::WriteOnly);
        file.write(ini.toUtf8());
        // Set only after the file is written, so any program started afterwards finds
        // vostrelle/providers.ini under the temporary dir.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    }
    ~UserPresets() { qputenv("XDG_CONFIG_HOME", before); }
    // Token files are put in this directory too, so they go when the presets go.
    QTemporaryDir dir;
    QByteArray before;
};

// The person's browser: visits the address and follows the authorization server's redirect
// back to the program, as signing in there at once would.
class PlayingBrowser : public UrlOpener {
public:
    // Every URL is recorded; only loopback ones are fetched, and NoLessSafeRedirectPolicy lets the
    // authorization server's redirect reach the program's listener as a real browser would. The
    // reply body is never read; the reply deletes itself when finished.
    void open(const QString &url) override
    {
        opened << url;
        if (QUrl(url).host() != QStringLiteral("127.0.0.1"))
            return; // the home page the window opens now and then at start
        QNetworkRequest request {QUrl(url)};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }
    QNetworkAccessManager network;
    QStringList opened;
};

// Each received line is read as base64 and searched for "auth=Bearer " plus the nth access token,
// so it tells which token the client signed in with; lines that are not base64 just decode to
// something that lacks that text.
bool signedInWithToken(const ScriptedPop3Server &pop, int n)
{
    for (const QByteArray &line : pop.received())
        if (QByteArray::fromBase64(line).contains("auth=Bearer " + LoopbackOAuthServer::accessToken(n).toUtf8()))
            return true;
    return false;
}

// Sign-in only with XOAUTH2, its token in the two-step form (too long for one line).
void requireXOAuth2(ScriptedPop3Server &pop)
{
    // Only XOAUTH2 is offered, so a client that falls back to USER or PLAIN gets no sign-in; the
    // empty challenge makes the client send its token on a line of its own, which the third rule
    // answers with +OK.
    pop.on("CAPA", {"+OK\r\nSASL XOAUTH2\r\nUIDL\r\n.\r\n"});
    pop.on("AUTH XOAUTH2", {"+ \r\n"});
    pop.on("dXNlcj1", {"+OK signed in\r\n"});
}
} // namespace

// notice is looked for in the one message box the fetch leaves; exitCode and exportSays are what
// vostrelle-export must return and print on stderr.
void TestScriptedServer::misbehavingServer_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("exportSays");

    const QStringList all {"Message 1", "Message 2", "Message 3"};
    const QStringList withoutTwo {"Message 1", "Message 3"};
    // Without UIDL every message must still be listed and exported.
    QTest::newRow("no UIDL") << Script([](ScriptedPop3Server &s) { s.on("UIDL", {"-ERR no such command\r\n"}); }) << all
                             << "Done." << 0 << "PDFs written: 3, PDFs failed: 0";
    // Commands go out without waiting for answers (after the first message, which comes alone):
    // the server answers nothing from the second RETR until the third has arrived. A client
    // waiting for each answer would stall and fail.
    QTest::newRow("pipelined") << Script([](ScriptedPop3Server &s) { s.holdAnswers("RETR 2", "RETR 3"); }) << all
                               << "Done." << 0 << "PDFs written: 3, PDFs failed: 0";
    // The server answers nothing from LIST until UIDL has arrived, so a client that waits for LIST
    // before sending UIDL would stall.
    QTest::newRow("listing pipelined") << Script([](ScriptedPop3Server &s) { s.holdAnswers("LIST", "UIDL"); }) << all
                                       << "Done." << 0 << "PDFs written: 3, PDFs failed: 0";
    // With CAPA refused nothing is known of the server's abilities, and all three must still come.
    QTest::newRow("no pipelining") << Script([](ScriptedPop3Server &s) { s.on("CAPA", {"-ERR no such command\r\n"}); })
                                   << all << "Done." << 0 << "PDFs written: 3, PDFs failed: 0";
    // Message 2 is refused and message 3 cut after 30 bytes by a close: the window lists only
    // message 1, its notice names message 3's failure, and the program exits 1.
    QTest::newRow("-ERR in the middle of a pipelined window, dropped connection with commands outstanding")
        << Script([](ScriptedPop3Server &s) {
               // This -ERR comes while later commands are already out, so it must be matched to
               // RETR 2 alone.
               s.on("RETR 2", {"-ERR message is locked\r\n"});
               s.on("RETR 3", {"+OK\r\n" + message(3).left(30), Then::Close});
           })
        << QStringList {"Message 1"} << "Message 3: the connection ended before the message was complete" << 1
        << "Message 3 could not be downloaded: the connection ended before the message was complete";
    // Without "octets" in the answers nothing in them says which command they belong to.
    QTest::newRow("a pipelined answer left out") << Script([](ScriptedPop3Server &s) { s.on("RETR 2", {}); })
                                                 << withoutTwo << "Message 2: the server sent nothing for 1 seconds"
                                                 << 1 << "Message 2 could not be downloaded: the server sent nothing";
    // The server's text appears in parentheses; messages 1 and 3 are still listed and exported.
    QTest::newRow("-ERR on RETR") << Script(
        [](ScriptedPop3Server &s) { s.on("RETR 2", {"-ERR message is locked\r\n"}); })
                                  << withoutTwo << "Message 2: the server refused it (message is locked)" << 1
                                  << "Message 2 could not be downloaded: the server refused it (message is locked)";
    QTest::newRow("dropped in the middle of a message")
        << Script([](ScriptedPop3Server &s) {
               // The close after 40 bytes of message 2 must be told apart from a complete message.
               s.on("RETR 2", {"+OK\r\n" + message(2).left(40), Then::Close});
           })
        << withoutTwo << "Message 2: the connection ended before the message was complete" << 1
        << "Message 2 could not be downloaded: the connection ended before the message was complete";
    QTest::newRow("no terminating dot") << Script([](ScriptedPop3Server &s) {
        // Message 2 arrives whole but without its closing dot, then nothing: the 1-second limit
        // runs out and the notice says so.
        s.on("RETR 2", {"+OK\r\n" + message(2), Then::Silence});
    }) << withoutTwo << "Message 2: the server sent nothing for 1 seconds"
                                        << 1
                                        << "Message 2 could not be downloaded: the server sent nothing for 1 seconds";
    // 200000 bytes is far more than message 2's own size, and must be refused rather than read to
    // the end.
    QTest::newRow("longer than announced")
        << Script([](ScriptedPop3Server &s) { s.on("RETR 2", {"+OK\r\n" + QByteArray(200000, 'x') + "\r\n.\r\n"}); })
        << withoutTwo << "Message 2: the server sent more than it announced" << 1
        << "Message 2 could not be downloaded: the server sent more than it announced";
    QTest::newRow("silence after the greeting") << Script([](ScriptedPop3Server &s) {
        // USER gets no answer at all: sign-in fails, nothing is listed, and the program exits 4.
        s.on("USER", {QByteArray(), Then::Silence});
    }) << QStringList() << "cannot be reached (no answer within 1 seconds)"
                                                << 4 << "cannot be reached (no answer within 1 seconds)";
    // The greeting is an HTTP status line followed by an escape sequence; the notice quotes only
    // the status line, and stderr is checked below for any ESC byte.
    QTest::newRow("garbage instead of a greeting")
        << Script([](ScriptedPop3Server &s) { s.setGreeting({"HTTP/1.1 400 Bad Request\r\n\x1b[31m\r\n"}); })
        << QStringList() << "does not answer as a POP3 mail server (it sent \"HTTP/1.1 400 Bad Request\")" << 4
        << "does not answer as a POP3 mail server";
    QTest::newRow("mailbox in use") << Script([](ScriptedPop3Server &s) {
        // PASS answered with IN-USE: nothing listed, exit 75, and both say the mailbox is in use.
        s.on("PASS", {"-ERR [IN-USE] locked by another session\r\n"});
    }) << QStringList() << "in use by another session"
                                    << 75 << "in use by another session";
    QTest::newRow("an answer that belongs to another message")
        << Script([](ScriptedPop3Server &s) {
               // RETR 2 is answered with message 3's content under a 99999-octet count, and must
               // be refused as another message's answer instead of filed as message 2.
               s.on("RETR 2", {"+OK 99999 octets\r\n" + ScriptedPop3Server::multiline(message(3))});
           })
        << withoutTwo << "Message 2: the server's answer was for another message" << 1
        << "Message 2 could not be downloaded: the server's answer was for another message";
    // The window shows "Invalid login." while the program says the user name or password was
    // refused, exiting 3.
    QTest::newRow("password refused") << Script([](ScriptedPop3Server &s) { s.on("PASS", {"-ERR [AUTH] no\r\n"}); })
                                      << QStringList() << "Invalid login." << 3 << "refused the user name or password";
}

void TestScriptedServer::misbehavingServer()
{
    QFETCH(Script, script);
    QFETCH(QStringList, listed);
    QFETCH(QString, notice);
    QFETCH(int, exitCode);
    QFETCH(QString, exportSays);
    ScriptedPop3Server server({message(1), message(2), message(3)});
    script(server);

    TestServices env;
    // The provider points at the scripted server's port and certificate file, so the window
    // connects there.
    env.setProvider(QStringLiteral("127.0.0.1"), server.serverPort(), server.caFile());
    MainWindow window(env.services());
    window.load();
    // Boxes shown while loading are dropped, so exactly one box, from the fetch, is counted below.
    env.boxes.boxes.clear();
    // Both time limits are 1 second, as the "1 seconds" notices quote.
    window.listing().setTimeLimits(1, 1);
    window.findChild<QLineEdit *>("accountEdit")->setText(QStringLiteral("user"));
    // Index 0 of the domain list is used as the provider set above.
    window.findChild<QComboBox *>("domainCombo")->setCurrentIndex(0);
    window.findChild<QLineEdit *>("passwordEdit")->setText(QStringLiteral("secret"));
    QStringList progressTexts;
    // Every progress text is kept, so both the first and the last can be checked.
    connect(&window, &MainWindow::progressShown, this, [&](int, const QString &text) { progressTexts << text; });
    QSignalSpy finished(&window.listing(), &InboxListing::runFinished);
    window.findChild<QPushButton *>("getAllButton")->click();
    QVERIFY(finished.wait(30000));
    QStringList subjects;
    for (int r = 0; r < window.rows().rowCount(); ++r)
        subjects << window.rows().text(r, 3);
    QCOMPARE(subjects, listed);
    QCOMPARE(env.boxes.boxes.size(), 1);
    QVERIFY2(env.boxes.boxes[0].text.contains(notice), qPrintable(env.boxes.boxes[0].text));
    QVERIFY(!server.received().contains("DELE"));
    QCOMPARE(progressTexts.first(), QStringLiteral("Signing in…"));
    // After a failed sign-in nothing claims to be done; after a listing the bar says so.
    QCOMPARE(progressTexts.last(), listed.isEmpty() ? QStringLiteral("Not signed in") : QStringLiteral("Done"));

    QTemporaryDir out;
    // The same server is run again by the program, with --timeout 1 to match the window and a
    // report file for the per-message results.
    const ProgramRun run =
        runExportProgram({QStringLiteral("--user"), QStringLiteral("user@tarvel.com"), QStringLiteral("--out"),
                          out.path(), QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                          QString::number(server.serverPort()), QStringLiteral("--ca-file"), server.caFile(),
                          QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("--report"),
                          out.filePath(QStringLiteral("report.csv"))},
                         "secret\n");
    QCOMPARE_EXIT(run, exitCode);
    QVERIFY2(run.err.contains(exportSays), qPrintable(run.err));
    // No ESC byte from the garbage greeting may reach stderr.
    QVERIFY(!run.err.contains(QLatin1Char('\x1b')));
    // The report names the message that failed, with its reason.
    QFile report(out.filePath(QStringLiteral("report.csv")));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(report.readAll());
    // In exit-1 rows message 2 always failed, so a report row for it must start a line, either
    // with uid-2 or with the uid column empty.
    if (exitCode == 1)
        QVERIFY2(rows.contains(QStringLiteral("\r\n2,uid-2,,,,failed,,,"))
                     || rows.contains(QStringLiteral("\r\n2,,,,,failed,,,")),
                 qPrintable(rows));
    const QStringList written = QDir(out.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    // Rows exiting 0 or 1 write one PDF per listed message; every other exit writes none.
    QCOMPARE(written.size(), exitCode == 0 || exitCode == 1 ? listed.size() : 0);
    for (const QString &name : written)
        QVERIFY(pdfText(out.filePath(name)).contains(QStringLiteral("A line that starts with a dot.")));
}

using ImapScript = std::function<void(ScriptedImapServer &)>;
// Lets a std::function taking the IMAP server be a test data column.
Q_DECLARE_METATYPE(ImapScript)

void TestScriptedServer::misbehavingImapServer_data()
{
    QTest::addColumn<ImapScript>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("exportSays");
    QTest::addColumn<int>("pdfs");

    // The messages are UIDs 10, 20 and 30, fetched in one command.
    QTest::newRow("literals split at every byte") << ImapScript([](ScriptedImapServer &s) {
        // The three fetched messages and the tagged OK are sent with Then::Continue and 1; all
        // three must still become PDFs.
        s.on("UID FETCH 10", {s.fetched(0) + s.fetched(1) + s.fetched(2) + "$T OK done\r\n", Then::Continue, 1});
    }) << 0 << "PDFs written: 3, PDFs failed: 0" << 3;
    // What came before the break is kept; the rest is asked again, message 2 alone and twice.
    QTest::newRow("BYE in the middle of a fetch, and on each try of message 2")
        << ImapScript([](ScriptedImapServer &s) {
               // Message 1 comes before the BYE and is kept; every retry of UID FETCH 20 gets BYE
               // too, so only messages 1 and 3 become PDFs and the run exits 1.
               s.on("UID FETCH 10", {s.fetched(0) + "* BYE shutting down\r\n", Then::Close});
               s.on("UID FETCH 20", {"* BYE shutting down\r\n", Then::Close});
           })
        << 1 << "Message 2 could not be downloaded: the mail server 127.0.0.1 closed the connection (shutting down)"
        << 2;
    QTest::newRow("a message gone since the listing") << ImapScript([](ScriptedImapServer &s) {
        // The answer holds messages 1 and 3 only: message 2 is reported as passed over and the run
        // still exits 0.
        s.on("UID FETCH 10", {s.fetched(0) + s.fetched(2) + "$T OK done\r\n"});
    }) << 0 << "Message 2 is no longer on the server; it was passed over."
                                                      << 2;
    QTest::newRow("a fetch refused") << ImapScript([](ScriptedImapServer &s) {
        // A tagged NO after messages 1 and 3 fails message 2 with the server's text and exits 1.
        s.on("UID FETCH 10", {s.fetched(0) + s.fetched(2) + "$T NO [SERVERBUG] backend fault\r\n"});
    }) << 1 << "Message 2 could not be downloaded: the server refused it (backend fault)"
                                     << 2;
    QTest::newRow("answers for other messages on the way") << ImapScript([](ScriptedImapServer &s) {
        // Before the real answers come an untagged FETCH with flags only and one for a message 9
        // with its literal, whose size is counted from the bytes so it parses; neither may become
        // a PDF, as checked below.
        const QByteArray stray = message(9);
        s.on("UID FETCH 10",
             {"* 2 FETCH (FLAGS (\\Seen))\r\n* 9 FETCH (UID 90 BODY[] {" + QByteArray::number(stray.size()) + "}\r\n"
              + stray + ")\r\n" + s.fetched(0) + s.fetched(1) + s.fetched(2) + "$T OK done\r\n"});
    }) << 0 << "PDFs written: 3, PDFs failed: 0" << 3;
    // EXAMINE fails with UNAVAILABLE: exit 75, "try again later", no PDFs.
    QTest::newRow("NO [UNAVAILABLE] on opening the folder")
        << ImapScript([](ScriptedImapServer &s) { s.on("EXAMINE", {"$T NO [UNAVAILABLE] backend down\r\n"}); }) << 75
        << "try again later" << 0;
}

// One front end is enough here: the window shares the session with vostrelle-export.
void TestScriptedServer::misbehavingImapServer()
{
    QFETCH(ImapScript, script);
    QFETCH(int, exitCode);
    QFETCH(QString, exportSays);
    QFETCH(int, pdfs);
    ScriptedImapServer server({message(1), message(2), message(3)});
    script(server);
    QTemporaryDir out;
    const ProgramRun run = runExportProgram(
        {QStringLiteral("--user"), QStringLiteral("user@tarvel.com"), QStringLiteral("--out"), out.path(),
         QStringLiteral("--protocol"), QStringLiteral("imap"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
         QStringLiteral("--port"), QString::number(server.serverPort()), QStringLiteral("--ca-file"), server.caFile(),
         QStringLiteral("--timeout"), QStringLiteral("2")},
        "secret\n");
    QCOMPARE_EXIT(run, exitCode);
    QVERIFY2(run.err.contains(exportSays), qPrintable(run.err));
    const QStringList written = QDir(out.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    QCOMPARE(written.size(), pdfs);
    for (const QString &name : written) {
        const QString text = pdfText(out.filePath(name));
        QVERIFY(text.contains(QStringLiteral("A line that starts with a dot.")));
        QVERIFY(!text.contains(QStringLiteral("Message 9")));
    }
    // The export opens the mailbox read-only: no STORE, EXPUNGE or SELECT is ever sent.
    for (const QByteArray &line : server.received())
        QVERIFY2(!line.contains("STORE") && !line.contains("EXPUNGE") && !line.contains("SELECT"), line.constData());
}

void TestScriptedServer::idsThatDoNotTellMessagesApart_data()
{
    // uidl is the raw UIDL answer; secondRun gives the message numbers making up the mailbox on
    // the second run.
    QTest::addColumn<QByteArray>("uidl");
    QTest::addColumn<QList<int>>("secondRun"); // the mailbox at the second run
    const QList<int> same {1, 2, 3};
    QTest::newRow("no UIDL") << QByteArray("-ERR no such command\r\n") << same;
    QTest::newRow("no UIDL, message 1 deleted and a new one come")
        << QByteArray("-ERR no such command\r\n") << QList<int> {2, 3, 4};
    // Two messages share one id, so that id cannot tell them apart.
    QTest::newRow("an id given twice") << QByteArray("+OK\r\n1 same\r\n2 same\r\n3 uid-3\r\n.\r\n") << same;
    // The UIDL answer looks like a LIST answer, giving every message the id "180".
    QTest::newRow("LIST and UIDL answers swapped") << QByteArray("+OK\r\n1 180\r\n2 180\r\n3 180\r\n.\r\n") << same;
}

// A message without an id of its own from the server is known by its headers: exported once,
// never taken for another, never skipped for one that had its number.
void TestScriptedServer::idsThatDoNotTellMessagesApart()
{
    QFETCH(QByteArray, uidl);
    QFETCH(QList<int>, secondRun);
    ScriptedPop3Server server({message(1), message(2), message(3)});
    server.on("UIDL", {uidl});
    QTemporaryDir out;
    // Both runs use --skip-exported into the same folder; setMessages after each run gives the
    // mailbox for the next, the one after the second going unused.
    for (int run = 0; run < 2; ++run) {
        const ProgramRun done =
            runExportProgram({QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--out"), out.path(),
                              QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                              QString::number(server.serverPort()), QStringLiteral("--ca-file"), server.caFile(),
                              QStringLiteral("--skip-exported")},
                             "secret\n");
        QCOMPARE_EXIT(done, 0);
        QList<QByteArray> mailbox;
        for (const int n : secondRun)
            mailbox << message(n);
        // In the deleted row the second run's numbers 1, 2, 3 hold messages 2, 3, 4: known by
        // number alone all three would be skipped and Message 4 never written.
        server.setMessages(mailbox);
    }
    QStringList subjects;
    // The first two space-separated words of the file name are the subject, e.g. "Message 1".
    for (const QString &pdf : QDir(out.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files))
        subjects << pdf.section(QLatin1Char(' '), 0, 1);
    subjects.sort();
    // Exactly one PDF per message: a duplicate would show up as a repeated subject.
    QStringList expected {QStringLiteral("Message 1"), QStringLiteral("Message 2"), QStringLiteral("Message 3")};
    if (secondRun.contains(4))
        expected << QStringLiteral("Message 4");
    QCOMPARE(subjects, expected);
}

void TestScriptedServer::aPlainPortWithoutEncryptionGetsNoCredentials()
{
    ScriptedPop3Server server({message(1)});
    // The server offers no TLS; with --stls and no CA file the program must stop before signing
    // in.
    server.setPlain(true);
    QTemporaryDir out;
    const ProgramRun run =
        runExportProgram({QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--out"), out.path(),
                          QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                          QString::number(server.serverPort()), QStringLiteral("--stls")},
                         "secret\n");
    QCOMPARE_EXIT(run, 4);
    QVERIFY2(run.err.contains(QStringLiteral("The server offers no encryption; nothing was sent.")),
             qPrintable(run.err));
    // Prefix checks, so no USER, PASS or AUTH line went out with any argument.
    for (const QByteArray &line : server.received())
        QVERIFY2(!line.startsWith("USER") && !line.startsWith("PASS") && !line.startsWith("AUTH"), line.constData());
}

void TestScriptedServer::oauthLoginThenUnattendedRunsThenARevokedToken()
{
    LoopbackOAuthServer oauth;
    oauth.setExpiresIn(1); // every run finds its token expired and renews it
    ScriptedPop3Server pop({message(1)});
    requireXOAuth2(pop);
    // The provider signs in with OAuth through a device URL, so --login runs without a browser and
    // prints a user code.
    const UserPresets presets(
        QStringLiteral("[loopback]\nHost=127.0.0.1\nPort=%1\nSignIn=oauth\nDeviceUrl=%2\nTokenUrl=%3\nScope=mail\n")
            .arg(pop.serverPort())
            .arg(oauth.url(QStringLiteral("/device")), oauth.url(QStringLiteral("/token"))));
    QTemporaryDir out;
    const QString tokenFile = presets.dir.filePath(QStringLiteral("token.json"));
    // The same provider, user, client id, token file and CA file for all three runs.
    const QStringList common {"--provider",  "loopback",     "--user",  "u@example.org", "--client-id",
                              "test-client", "--token-file", tokenFile, "--ca-file",     pop.caFile()};
    auto signedInWith = [&](int n) { return signedInWithToken(pop, n); };

    // Nothing on standard input: the login must not ask for a password.
    const ProgramRun login = runExportProgram(common + QStringList {"--login"}, {});
    QVERIFY2(login.exitCode == 0 && login.err.contains(LoopbackOAuthServer::userCode()), qPrintable(login.err));
    // The token file must not be readable by group or others.
    QCOMPARE(QFile::permissions(tokenFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    QVERIFY(!login.err.contains(LoopbackOAuthServer::accessToken(1))); // tokens are never shown

    // Token 1 from the login has expired, so this run renews it with one refresh_token grant and
    // signs in with token 2.
    const ProgramRun first = runExportProgram(common + QStringList {"--out", out.path()}, {});
    QCOMPARE_EXIT(first, 0);
    QVERIFY2(signedInWith(2), pop.received().join('|').left(400).constData()); // renewed without asking
    QCOMPARE(oauth.grants().count(QStringLiteral("refresh_token")), 1);

    // After RT-1 is revoked the next renewal fails, and the run exits 3 telling the user to sign
    // in again.
    oauth.revoke(QStringLiteral("RT-1"));
    const ProgramRun revoked = runExportProgram(common + QStringList {"--out", out.path()}, {});
    QCOMPARE_EXIT(revoked, 3);
    QVERIFY2(revoked.err.contains(QStringLiteral("Sign in again with --login.")), qPrintable(revoked.err));
}

void TestScriptedServer::aTokenRefusedBeforeItsTimeIsRenewedOnce_data()
{
    // When true, the refresh token is revoked as well before the run.
    QTest::addColumn<bool>("revoked"); // the refresh token too
    QTest::addColumn<bool>("renewedAccepted");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("renewed and accepted") << false << true << 0 << "PDFs written: 1";
    QTest::newRow("renewed and refused again") << false << false << 3 << "refused the OAuth 2.0 access token";
    QTest::newRow("renewal refused") << true << false << 3 << "Sign in again with --login.";
}

void TestScriptedServer::aTokenRefusedBeforeItsTimeIsRenewedOnce()
{
    QFETCH(bool, revoked);
    QFETCH(bool, renewedAccepted);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    LoopbackOAuthServer oauth;
    if (revoked)
        oauth.revoke(QStringLiteral("RT-1"));
    ScriptedPop3Server pop({message(1)});
    // As in requireXOAuth2, but only the line carrying the renewed token has a rule, so the kept
    // token is not the one that signs in.
    pop.on("CAPA", {"+OK\r\nSASL XOAUTH2\r\nUIDL\r\n.\r\n"});
    pop.on("AUTH XOAUTH2", {"+ \r\n"});
    // The XOAUTH2 line for access token 1: user and bearer token separated by \x01, ending with
    // two, then base64.
    const QByteArray renewed = ("user=u@example.org\x01"
                                "auth=Bearer "
                                + LoopbackOAuthServer::accessToken(1).toUtf8() + "\x01\x01")
                                   .toBase64();
    pop.on(renewed, {renewedAccepted ? "+OK signed in\r\n" : "-ERR [AUTH] invalid credentials\r\n"});
    // The provider's own certificates file: no --ca-file below.
    const UserPresets presets(QStringLiteral("[loopback]\nHost=127.0.0.1\nPort=%1\nSignIn=oauth\nTokenUrl=%2\n"
                                             "Scope=mail\nCaFile=%3\n")
                                  .arg(pop.serverPort())
                                  .arg(oauth.url(QStringLiteral("/token")), pop.caFile()));
    const QString tokenFile = presets.dir.filePath(QStringLiteral("token.json"));
    // Its file says it has an hour to live; the server says otherwise (revoked, or expired early).
    const OAuthTokens kept {QString(300, QLatin1Char('s')), QStringLiteral("RT-1"),
                            QDateTime::currentDateTimeUtc().addSecs(3600)};
    QVERIFY(writeTokenFile(tokenFile, kept).ok());
    QTemporaryDir out;
    const ProgramRun run = runExportProgram({"--provider", "loopback", "--user", "u@example.org", "--client-id",
                                             "test-client", "--token-file", tokenFile, "--out", out.path()},
                                            {});
    QCOMPARE_EXIT(run, exitCode);
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
    // Exactly one refresh_token grant in all three rows: a refused renewed token is not renewed
    // again.
    QCOMPARE(oauth.grants(), QStringList {QStringLiteral("refresh_token")}); // once, whatever happens
    // A refused token must not be reported as a wrong user name or password.
    QVERIFY(!run.err.contains(QStringLiteral("user name or password")));
}

void TestScriptedServer::aProviderThatPagesIsReadSessionBySession_data()
{
    QTest::addColumn<bool>("oauth");
    QTest::newRow("password") << false;
    QTest::newRow("OAuth 2.0: each session renews the expired token") << true;
}

void TestScriptedServer::aProviderThatPagesIsReadSessionBySession()
{
    QFETCH(bool, oauth);
    QList<QByteArray> messages;
    for (int n = 1; n <= 7; ++n)
        messages << message(n);
    ScriptedPop3Server pop(messages);
    // Each session lists at most three messages: 7 messages take sessions of 3, 3 and 1, and a
    // fourth finds nothing new.
    pop.setSessionPage(3);
    LoopbackOAuthServer tokens;
    // Tokens live 1 second, so every OAuth session finds its token expired and renews it.
    tokens.setExpiresIn(1);
    if (oauth)
        requireXOAuth2(pop);
    const UserPresets presets(QStringLiteral("[paging]\nHost=127.0.0.1\nPort=%1\nPagesBySession=true\nTokenUrl=%2\n")
                                  .arg(pop.serverPort())
                                  .arg(tokens.url(QStringLiteral("/token"))));
    const QString tokenFile = presets.dir.filePath(QStringLiteral("token.json"));
    // An expired access token with no expiry time at all, so the first OAuth session must renew
    // too.
    QVERIFY(writeTokenFile(tokenFile, {QStringLiteral("expired"), QStringLiteral("RT-1"), QDateTime()}).ok());
    QTemporaryDir out;
    QStringList arguments {"--provider", "paging", "--user", "u", "--out", out.path(), "--ca-file", pop.caFile()};
    if (oauth)
        arguments << QStringList {"--oauth", "--client-id", "test-client", "--token-file", tokenFile};
    // The password goes on standard input only in the password row.
    const ProgramRun run = runExportProgram(arguments, oauth ? QByteArray() : "secret\n");
    QCOMPARE_EXIT(run, 0);
    // 3, 3, 1, then a session with nothing new.
    QVERIFY2(run.err.contains(QStringLiteral("PDFs written: 7, PDFs failed: 0, skipped: 0, sessions: 4")),
             qPrintable(run.err));
    QCOMPARE(QDir(out.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 7);
    // Four sessions, four grants, and the last sign-in used token 4.
    if (oauth)
        QVERIFY(signedInWithToken(pop, 4) && tokens.grants().size() == 4);
}

void TestScriptedServer::theWindowSignsInThroughTheBrowser()
{
    LoopbackOAuthServer oauth;
    oauth.setExpiresIn(1); // the second fetch finds the token expired and renews it
    ScriptedPop3Server pop({message(1)});
    requireXOAuth2(pop);
    const UserPresets presets(
        QStringLiteral("[loopback]\nName=Loopback Mail\nHost=127.0.0.1\nPort=%1\nSignIn=oauth\n"
                       "AuthorizationUrl=%2\nTokenUrl=%3\nScope=mail\nClientId=test-client\n"
                       "CaFile=%4\n")
            .arg(pop.serverPort())
            .arg(oauth.url(QStringLiteral("/authorize")), oauth.url(QStringLiteral("/token")), pop.caFile()));
    TestServices env;
    env.setProvider(QStringLiteral("127.0.0.1")); // the start-up check finds the default provider
    PlayingBrowser browser;
    Services services = env.services();
    services.urlOpener = &browser;
    MainWindow window(services);
    window.load();
    env.boxes.boxes.clear();
    browser.opened.clear(); // the start may have opened the home page (a random draw)
    auto *domain = window.findChild<QComboBox *>("domainCombo");
    // The provider is picked by its Name from the presets file, not by its host.
    domain->setCurrentIndex(domain->findText(QStringLiteral("Loopback Mail")));
    // An OAuth provider takes no password, so its field is disabled.
    QVERIFY(!window.findChild<QLineEdit *>("passwordEdit")->isEnabled());
    window.findChild<QLineEdit *>("accountEdit")->setText(QStringLiteral("u@example.org"));
    QSignalSpy finished(&window.listing(), &InboxListing::runFinished);
    // The first fetch signs in through the browser and gets token 1; the second finds it expired
    // and must sign in with renewed token 2.
    for (int fetch = 1; fetch <= 2; ++fetch) {
        window.findChild<QPushButton *>("getAllButton")->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(window.rows().rowCount(), 1);
        QVERIFY2(signedInWithToken(pop, fetch), pop.received().join('|').left(300).constData());
    }
    // The browser was asked once, with a PKCE challenge; the second fetch renewed the kept token.
    QCOMPARE(browser.opened.size(), 1);
    // The only browser visit carries a PKCE challenge made with S256.
    QVERIFY(browser.opened[0].contains(QStringLiteral("code_challenge_method=S256")));
    // Exactly one authorization_code grant and then one refresh_token grant, in that order.
    QCOMPARE(oauth.grants(), QStringList({QStringLiteral("authorization_code"), QStringLiteral("refresh_token")}));
    QVERIFY(!pop.received().contains("USER"));
    // Every box the fetches left says "Done.".
    for (const RecordedBox &box : env.boxes.boxes)
        QVERIFY2(box.text == QStringLiteral("Done."), qPrintable(box.text));
}

void TestScriptedServer::theSignInListenerTakesOnlyItsAnswer()
{
    LoopbackRedirect redirect;
    QVERIFY(redirect.listen());
    // Only a redirect whose state is s1 may be taken as the answer.
    redirect.setExpectedState(QStringLiteral("s1"));
    QSignalSpy answered(&redirect, &LoopbackRedirect::answered);
    const QUrl at(redirect.uri());
    // Another local program's endless request line is cut off, not held in memory.
    QTcpSocket flood;
    flood.connectToHost(QHostAddress::LocalHost, quint16(at.port()));
    QVERIFY(flood.waitForConnected(5000));
    // 4 << 20 = 4194304 bytes of request line with no end; the listener must drop the connection
    // within 20 seconds.
    flood.write("GET /" + QByteArray(4 << 20, 'a'));
    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QAbstractSocket::UnconnectedState, 20000);
    // Returns everything read until the listener closes; if that takes over 10 seconds, whatever
    // arrived is returned anyway.
    auto visit = [&](const QByteArray &path) {
        QTcpSocket browser;
        browser.connectToHost(QHostAddress::LocalHost, quint16(at.port()));
        browser.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray page;
        QObject::connect(&browser, &QTcpSocket::readyRead, [&] { page += browser.readAll(); });
        [[maybe_unused]] const bool ended =
            QTest::qWaitFor([&] { return browser.state() == QAbstractSocket::UnconnectedState; }, 10000);
        return page + browser.readAll();
    };
    // A visit with another state is turned away, and its page does not say it signed in.
    const QByteArray stranger = visit("/?code=c&state=other");
    QVERIFY2(stranger.startsWith("HTTP/1.1 400") && !stranger.contains("Signed in"), stranger.constData());
    QCOMPARE(answered.size(), 0);
    // %2B must decode to "+", not a space: the code comes out as "c+1".
    const QByteArray ours = visit("/?code=c%2B1&state=s1");
    QVERIFY2(ours.startsWith("HTTP/1.1 200") && ours.contains("Signed in"), ours.constData());
    QCOMPARE(answered.size(), 1);
    QCOMPARE(answered[0][0].value<QUrlQuery>().queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded),
             QStringLiteral("c+1"));
}

void TestScriptedServer::theWindowReachesAServerNoPresetNames()
{
    ScriptedPop3Server pop({message(1), message(2)});
    TestServices env;
    env.setProvider(QStringLiteral("127.0.0.1"));
    MainWindow window(env.services());
    window.load();
    auto *domain = window.findChild<QComboBox *>("domainCombo");
    // Choosing "Other server…" and emitting activated, as a user's pick would, opens the
    // OtherServerDialog.
    const int other = domain->findText(QStringLiteral("Other server…"));
    domain->setCurrentIndex(other);
    emit domain->activated(other);
    auto *dialog = window.findChild<OtherServerDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
    // Host and port typed in point the dialog at the scripted server.
    dialog->findChild<QSpinBox *>("portSpin")->setValue(pop.serverPort());
    // The certificates file is picked from the disk.
    dialog->findChild<QPushButton *>("caBrowseButton")->click();
    auto *picker = dialog->findChild<QFileDialog *>();
    QVERIFY(picker && picker->isVisible());
    emit picker->fileSelected(pop.caFile()); // as when the file is picked
    QCOMPARE(dialog->findChild<QLineEdit *>("caFileEdit")->text(), pop.caFile());
    // Accepting the dialog makes this server the current domain.
    dialog->accept();
    QCOMPARE(domain->currentText(), QStringLiteral("Other server: 127.0.0.1")); // which server, not "…"
    window.findChild<QLineEdit *>("accountEdit")->setText(QStringLiteral("ann"));
    window.findChild<QLineEdit *>("passwordEdit")->setText(QStringLiteral("secret"));
    QSignalSpy finished(&window.listing(), &InboxListing::runFinished);
    window.findChild<QPushButton *>("getAllButton")->click();
    QVERIFY(finished.wait(30000));
    // Both messages are listed from the server typed in by hand.
    QCOMPARE(window.rows().rowCount(), 2);
    // The ID goes as typed: no domain of the default provider is added to it.
    QVERIFY2(pop.received().contains("USER ann"), pop.received().join('|').left(300).constData());
}

VOSTRELLE_GUI_TEST_MAIN(TestScriptedServer)
#include "tst_scriptedserver.moc"
