#include "fakes.h"
#include "scriptedpop3server.h"
#include "testmailserver.h"
#include "mail/mailcomponent.h"
#include "mail/mailrun.h"
#include "mail/mailsession.h"
#include "mail/mimeparser.h"

#include <QtTest>

class TestMailSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void componentListsAndFetchesEveryMessage();
    void signInFailuresSayWhy_data();
    void signInFailuresSayWhy();
    void sessionReportsEveryMessageInOrder();
    void firstAfterLastFetchesNothing();
    void cancelDuringAFetchEndsTheRun();
    void runOnTheMailThreadWaitsForItsOwner();
    void addressScan();
    void aTricklingServerFailsTheMessage();

private:
    MailAccount account(const QString &password = QStringLiteral("secret")) const;
    std::unique_ptr<TestMailServer> m_server;
    QTemporaryDir m_seedDir;
    QStringList m_before;
};

void TestMailSession::initTestCase()
{
    const QString seed = TestMailServer::seedWithLargeMessage(m_seedDir.path());
    m_server = std::make_unique<TestMailServer>(QList<TestMailServer::Account>{
        {QStringLiteral("user@tarvel.com"), QStringLiteral("secret"), seed}});
    QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    m_before = m_server->mailboxFiles(QStringLiteral("user@tarvel.com"));
    QCOMPARE(m_before.size(), 9);
}

void TestMailSession::cleanup()
{
    // Nothing a client of ours does may change the server's mailbox.
    QCOMPARE(m_server->mailboxFiles(QStringLiteral("user@tarvel.com")), m_before);
}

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
    MailComponent component(account());
    const MailResult signIn = component.signIn();
    QVERIFY2(signIn.ok(), qPrintable(signIn.text()));
    QCOMPARE(component.mailbox().size(), 9);
    QSet<QString> uids;
    QStringList subjects;
    for (const MailboxEntry &entry : component.mailbox()) {
        uids.insert(entry.uid);
        QByteArray raw;
        const MailResult fetched = component.retrieve(entry.uid, &raw);
        QVERIFY2(fetched.ok(), qPrintable(fetched.text()));
        QCOMPARE(raw.size(), entry.size); // every byte the listing announced, and no more
        const auto message = parseMessage(raw, QDateTime::currentDateTime());
        QVERIFY(message);
        subjects << message->Subject;
    }
    QCOMPARE(uids.size(), 9);
    QCOMPARE(subjects.first(), QString::fromUtf8("Grüße aus Köln"));
    QCOMPARE(subjects.at(3), QString::fromUtf8("Café crème"));
    QCOMPARE(subjects.last(), QStringLiteral("Large archive message"));
    component.signOut();
    QVERIFY(!component.signedIn());
}

void TestMailSession::signInFailuresSayWhy_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("otherCa");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong password") << "wrong" << false << false << int(MailFailure::LoginDenied)
                                    << "refused the user name or password";
    QTest::newRow("unknown certificate") << "secret" << true << false << int(MailFailure::Untrusted) << "certificate";
    QTest::newRow("nothing listening") << "secret" << false << true << int(MailFailure::Unreachable) << "cannot be reached";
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
    const MailResult result = session.Connect();
    QCOMPARE(int(result.kind()), kind);
    QVERIFY2(result.text().contains(text), qPrintable(result.text()));
    QVERIFY(!result.text().contains(QStringLiteral("secret")));
    QVERIFY(!session.Connected());
    QCOMPARE(session.GetEmailCount(), -1); // a failed sign-in is not an empty mailbox
}

void TestMailSession::sessionReportsEveryMessageInOrder()
{
    MailSession session(account());
    QSignalSpy listed(&session, &MailSession::MailExtractListing);
    QSignalSpy progress(&session, &MailSession::ReadProgress);
    QSignalSpy failed(&session, &MailSession::fetchFailed);
    QVERIFY(session.Connect().ok());
    QCOMPARE(session.GetEmailCount(), 9);
    session.StartMailExtraction(1, 9);
    QCOMPARE(listed.size(), 9);
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(listed[i][1].toInt(), i + 1);
        QCOMPARE(listed[i][0].value<MessageRecord>().Number, i + 1);
    }
    const auto first = listed[0][0].value<MessageRecord>();
    QCOMPARE(first.FromName, QString::fromUtf8("Jürgen Müller"));
    QVERIFY(!first.Uid.isEmpty());
    QVERIFY(progress.size() >= 9);
    QCOMPARE(progress.last()[2].toInt(), 9);
    QCOMPARE(failed.size(), 0);
}

void TestMailSession::firstAfterLastFetchesNothing()
{
    MailSession session(account());
    QVERIFY(session.Connect().ok());
    QSignalSpy listed(&session, &MailSession::MailExtractListing);
    session.StartMailExtraction(7, 3);
    QCOMPARE(listed.size(), 0);
    QCOMPARE(session.MaxMailCount(), 3);
}

void TestMailSession::cancelDuringAFetchEndsTheRun()
{
    MailSession session(account());
    QVERIFY(session.Connect().ok());
    QSignalSpy listed(&session, &MailSession::MailExtractListing);
    QList<int> fetchedNumbers;
    connect(&session, &MailSession::ReadProgress, this, [&](int, qint32 current, qint32) {
        if (!fetchedNumbers.contains(current))
            fetchedNumbers << current;
        if (current == 3)
            session.CancelProgress();
    });
    session.StartMailExtraction(1, 9);
    QCOMPARE(listed.size(), 2);
    QCOMPARE(fetchedNumbers, (QList<int>{1, 2, 3}));
    QVERIFY(session.cancelled());
}

void TestMailSession::runOnTheMailThreadWaitsForItsOwner()
{
    MailThread thread;
    auto *session = new MailSession(account());
    const std::shared_ptr<MailRun> run = session->control();
    run->limitFetchAhead(2);
    QList<qint32> numbers;
    qint32 count = -1;
    bool finished = false;
    connect(session, &MailSession::signedIn, this, [&](qint32 n) { count = n; });
    connect(session, &MailSession::MailExtractListing, this, [&](const MessageRecord &, qint32 n) { numbers << n; });
    connect(session, &MailSession::finished, this, [&] { finished = true; });
    thread.start(session, true);
    QTRY_COMPARE(count, 9);
    run->chooseRange(MessageRange{2, 6});
    // Two messages may wait unconsumed; the third is fetched only after one is taken.
    QTRY_COMPARE(numbers.size(), 2);
    QTest::qWait(300);
    QCOMPARE(numbers.size(), 2);
    for (int i = 0; i < 3; ++i)
        run->consumed();
    QTRY_VERIFY(finished);
    QCOMPARE(numbers, (QList<qint32>{2, 3, 4, 5, 6}));
}

void TestMailSession::addressScan()
{
    MailSession session(account());
    QVERIFY(session.Connect().ok());
    QSignalSpy found(&session, &MailSession::ScrapAddressListing);
    session.StartExtraction(1, 8, true, false, false);
    QStringList addresses;
    for (const auto &args : found)
        addresses << args[0].toString();
    // Endings of five letters or more (".example") are not addresses to this pattern.
    QCOMPARE(addresses, (QStringList{"juergen@example.org", "renee@example.fr", "nodate@example.net",
                                     "broken@example.com", "ivan@example.ru"}));
    found.clear();
    session.StartExtraction(5, 5, false, false, true);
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
    MailAccount a;
    a.host = QStringLiteral("127.0.0.1");
    a.port = server.serverPort();
    a.caFile = server.caFile();
    a.user = QStringLiteral("u");
    a.password = QStringLiteral("p");
    a.stallSeconds = 2;
    a.rateWindowSeconds = 2;
    MailSession session(a);
    QSignalSpy failed(&session, &MailSession::fetchFailed);
    QSignalSpy progress(&session, &MailSession::ReadProgress);
    QVERIFY(session.Connect().ok());
    QElapsedTimer clock;
    clock.start();
    session.StartMailExtraction(1, 1);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed[0][1].value<MailResult>().text().contains(QStringLiteral("less than 100 bytes a second for 2 seconds")),
             qPrintable(failed[0][1].value<MailResult>().text()));
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(progress.size() >= 5); // the window hears of the wait meanwhile
}

QTEST_MAIN(TestMailSession)
#include "tst_mailsession.moc"
