/*
 * Tests the POP3 client and MailSession against two servers. A TestMailServer is started once per
 * run with nine seeded messages and a CA file for its certificate. A ScriptedPop3Server answers
 * each command with a scripted reply. cleanup() compares the server's mailbox files with a
 * snapshot after every test, so no test may change the mailbox. Tests that use the scripted
 * server, or that drive a session from its owner, run the client on another thread, either through
 * std::async or MailThread, while the test thread's event loop is pumped with QTRY macros.
 */
#include "fakes.h"
#include "scriptedpop3server.h"
#include "testmailserver.h"
#include "mail/pop3/pop3client.h"
#include "mail/mailrun.h"
#include "mail/mailsession.h"
#include "mime/mimeparser.h"

#include <QtTest>
#include <future>

namespace {
// User "u" and password "secret" for scripted servers; the PLAIN row's expected AUTH line depends
// on both.
MailAccount accountOn(const ScriptedPop3Server &server)
{
    MailAccount a;
    a.host = QStringLiteral("127.0.0.1");
    a.port = server.serverPort();
    a.caFile = server.caFile();
    a.user = QStringLiteral("u");
    a.password = QStringLiteral("secret");
    return a;
}
} // namespace

class TestMailSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void componentListsAndFetchesEveryMessage();
    void signInFailuresSayWhy_data();
    void signInFailuresSayWhy();
    void plainPortEncryptsBeforeSigningIn();
    void aServerTakingLoginAloneSignsIn();
    void saslSignIn_data();
    void saslSignIn();
    void sessionReportsEveryMessageInOrder();
    void firstAfterLastFetchesNothing();
    void cancelDuringAFetchEndsTheRun();
    void runOnTheMailThreadWaitsForItsOwner();
    void addressScan();
    void aTricklingServerFailsTheMessage();

private:
    // Credentials for the shared server; only the password varies, so failure rows can pass a
    // wrong or unsafe one.
    MailAccount account(const QString &password = QStringLiteral("secret")) const;
    // Started in initTestCase and shared by every test.
    std::unique_ptr<TestMailServer> m_server;
    QTemporaryDir m_seedDir;
    // The file list taken at start, compared in cleanup() after each test.
    QStringList m_before;
};

void TestMailSession::initTestCase()
{
    // Seeds a directory including a large message; initTestCase checks that nine mailbox files
    // result.
    const QString seed = TestMailServer::seedWithLargeMessage(m_seedDir.path());
    m_server = std::make_unique<TestMailServer>(
        QList<TestMailServer::Account> {{QStringLiteral("user@tarvel.com"), QStringLiteral("secret"), seed}});
    QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    m_before = m_server->mailboxFiles(QStringLiteral("user@tarvel.com"));
    QCOMPARE(m_before.size(), 9);
}

void TestMailSession::cleanup()
{
    // Nothing a client of ours does may change the server's mailbox.
    QCOMPARE(m_server->mailboxFiles(QStringLiteral("user@tarvel.com")), m_before);
}

// Host, port and CA file come from the running m_server, so this may only be called after
// initTestCase.
MailAccount TestMailSession::account(const QString &password) const
{
    MailAccount a;
    a.host = QStringLiteral("127.0.0.1");
    a.port = m_server->port();
    a.caFile = m_server->caFile();
    a.user = QStringLiteral("user@tarvel.com");
    a.password = password;
    return a;
}

void TestMailSession::componentListsAndFetchesEveryMessage()
{
    Pop3Client client(account());
    const MailResult signIn = client.signIn();
    QVERIFY2(signIn.ok(), qPrintable(signIn.text()));
    QCOMPARE(client.mailbox().size(), 9);
    QSet<QString> uids;
    QList<qint32> numbers;
    for (const MailboxEntry &entry : client.mailbox()) {
        uids.insert(entry.uid);
        numbers << entry.number;
    }
    QStringList subjects;
    // Numbers are 1-based, so number - 1 indexes the listing. A failed message or a size mismatch
    // returns false. The checks below need nine subjects, so every message must pass both tests.
    const MailResult fetched =
        client.fetch(numbers, [&](qint32 number, const MailResult &result, const QByteArray &raw) {
            if (!result.ok())
                return false;
            // every byte the listing announced, and no more
            if (raw.size() != client.mailbox().at(number - 1).size)
                return false;
            const auto message = parseMessage(raw, QDateTime::currentDateTime());
            subjects << (message ? message->subject : QString());
            return true;
        });
    QVERIFY2(fetched.ok(), qPrintable(fetched.text()));
    QCOMPARE(subjects.size(), 9);
    QCOMPARE(uids.size(), 9);
    // Subjects arrive in the order of numbers, which follows the listing, so first, fourth and
    // last pin specific seeded messages.
    QCOMPARE(subjects.first(), QString::fromUtf8("Grüße aus Köln"));
    QCOMPARE(subjects.at(3), QString::fromUtf8("Café crème"));
    QCOMPARE(subjects.last(), QStringLiteral("Large archive message"));
    client.signOut();
    QVERIFY(!client.signedIn());
}

void TestMailSession::signInFailuresSayWhy_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("otherCa");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    // Each row gives a substring the failure text must contain, and the MailFailure kind stored as
    // an int.
    QTest::newRow("wrong password") << "wrong" << false << false << int(MailFailure::LoginDenied)
                                    << "refused the user name or password";
    QTest::newRow("unknown certificate") << "secret" << true << false << int(MailFailure::Untrusted)
                                         << "certificate (issued for localhost by Vostrelle test CA";
    // A CR LF in the password would let it carry a second command. It must be refused before
    // anything is sent.
    QTest::newRow("line break in the password")
        << "secret\r\nDELE 1" << false << false << int(MailFailure::UnsafeCredentials) << "nothing was sent";
    // freePort() supplies a port with no server, so the connection itself fails.
    QTest::newRow("nothing listening") << "secret" << false << true << int(MailFailure::Unreachable)
                                       << "cannot be reached";
}

void TestMailSession::signInFailuresSayWhy()
{
    QFETCH(QString, password);
    QFETCH(bool, otherCa);
    QFETCH(bool, closedPort);
    QFETCH(int, kind);
    QFETCH(QString, text);
    MailAccount a = account(password);
    if (otherCa)
        a.caFile = m_server->otherCaFile();
    if (closedPort)
        a.port = TestMailServer::freePort();
    MailSession session(a);
    const MailResult result = session.signIn();
    QCOMPARE(int(result.kind()), kind);
    QVERIFY2(result.text().contains(text), qPrintable(result.text()));
    // The password must never be echoed in a failure, including the row whose password holds a CR
    // LF.
    QVERIFY(!result.text().contains(QStringLiteral("secret")));
    QVERIFY(!session.isSignedIn());
    QCOMPARE(session.messageCount(), -1); // a failed sign-in is not an empty mailbox
}

void TestMailSession::plainPortEncryptsBeforeSigningIn()
{
    MailAccount a = account();
    // The plain port with tls off must still sign in and list all nine messages.
    a.port = m_server->plainPort();
    a.tls = false;
    Pop3Client client(a);
    const MailResult signIn = client.signIn();
    QVERIFY2(signIn.ok(), qPrintable(signIn.text()));
    QCOMPARE(client.mailbox().size(), 9);
}

void TestMailSession::aServerTakingLoginAloneSignsIn()
{
    // It offers USER, but refuses PASS as an unknown mechanism.
    QTemporaryDir seed;
    // An empty seed directory, with the server set to "login" mode.
    const TestMailServer loginOnly({{QStringLiteral("user@tarvel.com"), QStringLiteral("secret"), seed.path()}},
                                   QStringLiteral("login"));
    QVERIFY2(loginOnly.running(), qPrintable(loginOnly.error()));
    MailAccount a = account();
    a.port = loginOnly.port();
    a.caFile = loginOnly.caFile();
    QVERIFY2(Pop3Client(a).signIn().ok(), "the right password");
    a.password = QStringLiteral("wrong");
    QCOMPARE(Pop3Client(a).signIn().kind(), MailFailure::LoginDenied);
}

void TestMailSession::saslSignIn_data()
{
    QTest::addColumn<QByteArray>("mechanisms");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("authAnswer");
    QTest::addColumn<QList<QByteArray>>("sent"); // what the server saw from AUTH on
    QTest::addColumn<int>("kind");
    // The XOAUTH2 payload is 6 + 1 + 12 + 300 + 2 = 321 bytes, which is 428 base64 characters.
    // That is well over the 255 the two-step row depends on.
    const QString longToken(300, QLatin1Char('t'));
    const QByteArray longResponse = ("user=u\x01"
                                     "auth=Bearer "
                                     + longToken.toLatin1() + "\x01\x01")
                                        .toBase64();
    // With no token, the password goes out as an initial response on the AUTH line and the
    // server's +OK ends it. PLAIN is listed first and is the mechanism used.
    QTest::newRow("PLAIN in one line") << QByteArray("PLAIN LOGIN") << QString() << QByteArray("+OK\r\n")
                                       << QList<QByteArray> {"AUTH PLAIN AHUAc2VjcmV0"} << int(MailFailure::None);
    // Longer than 255 octets: the command alone, the response after the server's challenge.
    QTest::newRow("XOAUTH2 in two steps") << QByteArray("PLAIN XOAUTH2") << longToken << QByteArray("+ \r\n")
                                          << QList<QByteArray> {"AUTH XOAUTH2", longResponse} << int(MailFailure::None);
    // A refused token comes as a challenge with the error; an empty line ends the exchange.
    QTest::newRow("refused token") << QByteArray("OAUTHBEARER") << QStringLiteral("tok")
                                   << QByteArray("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n")
                                   << QList<QByteArray> {"AUTH OAUTHBEARER "
                                                             + QByteArray("n,a=u,\x01"
                                                                          "auth=Bearer tok\x01\x01")
                                                                   .toBase64(),
                                                         ""}
                                   << int(MailFailure::LoginDenied);
    // Only PLAIN is offered but a token is set. The client must fail with LoginDenied and send no
    // AUTH at all, rather than fall back to the password.
    QTest::newRow("no OAuth offered: nothing sent") << QByteArray("PLAIN") << QStringLiteral("tok") << QByteArray()
                                                    << QList<QByteArray> {} << int(MailFailure::LoginDenied);
}

void TestMailSession::saslSignIn()
{
    QFETCH(QByteArray, mechanisms);
    QFETCH(QString, token);
    QFETCH(QByteArray, authAnswer);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(int, kind);
    // One message. Each on() maps a command to its reply, and the AUTH reply is the row's answer.
    ScriptedPop3Server server({"Subject: x\r\n\r\nx\r\n"});
    server.on("CAPA", {"+OK\r\nUIDL\r\nSASL " + mechanisms + "\r\n.\r\n"});
    server.on("AUTH", {authAnswer});
    server.on("dXNlcj1", {"+OK\r\n"}); // the two-step response
    MailAccount a = accountOn(server);
    a.accessToken = token;
    // The scripted server answers on this thread's events: the client waits on another.
    auto signIn = std::async(std::launch::async, [a] { return Pop3Client(a).signIn(); });
    // QTRY pumps this thread's events so the scripted server can reply. The future is only polled,
    // and ten seconds are allowed.
    QTRY_VERIFY_WITH_TIMEOUT(signIn.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 10000);
    QCOMPARE(int(signIn.get().kind()), kind);
    QList<QByteArray> fromAuth;
    // PASS must never appear, and lines are collected from the first AUTH onward, including every
    // line after it.
    for (const QByteArray &line : server.received()) {
        QVERIFY(!line.startsWith("PASS"));
        if (line.startsWith("AUTH") || !fromAuth.isEmpty())
            fromAuth << line;
    }
    // Only as many lines as the row lists are compared, so later commands may follow. The
    // emptiness check makes the no-OAuth row require that no AUTH was sent.
    QCOMPARE(fromAuth.mid(0, sent.size()), sent);
    QCOMPARE(fromAuth.isEmpty(), sent.isEmpty());
}

void TestMailSession::sessionReportsEveryMessageInOrder()
{
    MailSession session(account());
    // The spies are attached before signIn, so any signal emitted during sign-in or listing is
    // caught.
    QSignalSpy listed(&session, &MailSession::messageListed);
    QSignalSpy progress(&session, &MailSession::progress);
    QSignalSpy failed(&session, &MailSession::fetchFailed);
    QVERIFY(session.signIn().ok());
    QCOMPARE(session.messageCount(), 9);
    session.listMessages(1, 9);
    QCOMPARE(listed.size(), 9);
    for (int i = 0; i < 9; ++i) {
        // Argument 1 of messageListed is the message number and argument 0 the record; both must
        // count 1 to 9 in order.
        QCOMPARE(listed[i][1].toInt(), i + 1);
        QCOMPARE(listed[i][0].value<MessageRecord>().number, i + 1);
    }
    const auto first = listed[0][0].value<MessageRecord>();
    QCOMPARE(first.fromName, QString::fromUtf8("Jürgen Müller"));
    QVERIFY(!first.uid.isEmpty());
    QVERIFY(progress.size() >= 9);
    // Progress may fire more than once per message, but its third argument on the last signal must
    // be 9.
    QCOMPARE(progress.last()[2].toInt(), 9);
    QCOMPARE(failed.size(), 0);
}

void TestMailSession::firstAfterLastFetchesNothing()
{
    MailSession session(account());
    QVERIFY(session.signIn().ok());
    QSignalSpy listed(&session, &MailSession::messageListed);
    // First 7 after last 3 lists nothing, yet lastNumber still reports the 3 asked for.
    session.listMessages(7, 3);
    QCOMPARE(listed.size(), 0);
    QCOMPARE(session.lastNumber(), 3);
}

void TestMailSession::cancelDuringAFetchEndsTheRun()
{
    MailSession session(account());
    QVERIFY(session.signIn().ok());
    QSignalSpy listed(&session, &MailSession::messageListed);
    QList<int> fetchedNumbers;
    // Progress may repeat for a message, so numbers are recorded once each. Cancelling on message
    // 3 leaves only 1 and 2 listed, even though 3's progress was reported.
    connect(&session, &MailSession::progress, this, [&](int, qint32 current, qint32) {
        if (!fetchedNumbers.contains(current))
            fetchedNumbers << current;
        if (current == 3)
            session.cancel();
    });
    session.listMessages(1, 9);
    QCOMPARE(listed.size(), 2);
    QCOMPARE(fetchedNumbers, (QList<int> {1, 2, 3}));
    QVERIFY(session.cancelled());
}

void TestMailSession::runOnTheMailThreadWaitsForItsOwner()
{
    MailThread thread;
    // Created with new and handed to the thread. The shared MailRun from control() is the channel
    // the test uses to steer the session while it runs on the mail thread.
    auto *session = new MailSession(account());
    const std::shared_ptr<MailRun> run = session->control();
    run->limitFetchAhead(2);
    QList<qint32> numbers;
    qint32 count = -1;
    bool finished = false;
    connect(session, &MailSession::signedIn, this, [&](qint32 n) { count = n; });
    connect(session, &MailSession::messageListed, this, [&](const MessageRecord &, qint32 n) { numbers << n; });
    connect(session, &MailSession::finished, this, [&] { finished = true; });
    thread.start(session, true);
    QTRY_COMPARE(count, 9);
    // The range is chosen only after signedIn reports nine messages. With fetch-ahead 2, messages
    // 2 and 3 are listed and 4 waits.
    run->chooseRange(MessageRange {2, 6});
    // Two messages may wait unconsumed; the third is fetched only after one is taken.
    QTRY_COMPARE(numbers.size(), 2);
    // 300 ms with nothing consumed must bring no third message.
    QTest::qWait(300);
    QCOMPARE(numbers.size(), 2);
    // Three consumptions release messages 4, 5 and 6, giving five in all.
    for (int i = 0; i < 3; ++i)
        run->consumed();
    QTRY_VERIFY(finished);
    QCOMPARE(numbers, (QList<qint32> {2, 3, 4, 5, 6}));
}

void TestMailSession::addressScan()
{
    MailSession session(account());
    QVERIFY(session.signIn().ok());
    QSignalSpy found(&session, &MailSession::addressFound);
    // Argument 0 of addressFound is the address, and the list is expected in message order with no
    // duplicates across these eight messages.
    session.scanAddresses(1, 8, true, false, false);
    QStringList addresses;
    for (const auto &args : found)
        addresses << args[0].toString();
    // Endings of five letters or more (".example") are not addresses to this pattern.
    QCOMPARE(addresses,
             (QStringList {"juergen@example.org", "renee@example.fr", "nodate@example.net", "broken@example.com",
                           "ivan@example.ru"}));
    found.clear();
    // Message 5 alone with other flags gives two spellings that differ only in case, each reported
    // separately. Argument 1 is the message number.
    session.scanAddresses(5, 5, false, false, true);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0][0].toString(), QStringLiteral("Help@Example.COM"));
    QCOMPARE(found[1][0].toString(), QStringLiteral("help@example.com"));
    QCOMPARE(found[1][1].toInt(), 5);
}

void TestMailSession::aTricklingServerFailsTheMessage()
{
    // Ten bytes a second: never silent long enough to stall, far too slow to wait for.
    const QByteArray message = "From: a@b.example\r\nSubject: Slow\r\n\r\n" + QByteArray(400, 'x') + "\r\n";
    ScriptedPop3Server server({message});
    server.on("RETR 1", {"+OK\r\n" + ScriptedPop3Server::multiline(message), ScriptedPop3Server::Then::Continue, 100});
    MailAccount a = accountOn(server);
    // Both windows are 2 seconds, so the slow rate is detected long before the message would
    // finish.
    a.stallSeconds = 2;
    a.rateWindowSeconds = 2;
    // The scripted server answers on this thread's events: the session runs on the mail thread.
    MailThread thread;
    auto *session = new MailSession(a);
    QStringList failures;
    int progress = 0;
    bool finished = false;
    connect(session, &MailSession::fetchFailed, this, [&](qint32, const MailResult &why) { failures << why.text(); });
    connect(session, &MailSession::progress, this, [&] { ++progress; });
    connect(session, &MailSession::finished, this, [&] { finished = true; });
    QElapsedTimer clock;
    clock.start();
    thread.start(session, false);
    // 15 seconds allows for the 2-second windows plus thread start, well short of the message's 44
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures[0].contains(QStringLiteral("less than 100 bytes a second for 2 seconds")),
             qPrintable(failures[0]));
    QVERIFY(clock.elapsed() < 12000);
    QVERIFY(progress >= 5); // the window hears of the wait meanwhile
}

QTEST_GUILESS_MAIN(TestMailSession)
#include "tst_mailsession.moc"
