#include "fakes.h"
#include "testmailserver.h"
#include "mail/mailcomponent.h"
#include "mail/mailsession.h"

#include <QTcpServer>
#include <QtTest>

class TestMailSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void componentListsAndFetchesEveryMessage();
    void refusedPasswordIsNotAnEmptyMailbox();
    void untrustedCertificateAndUnreachableServer();
    void silentServerEndsWithAnErrorInsteadOfHanging();
    void sessionReportsEveryMessageInOrder();
    void firstAfterLastFetchesNothing();
    void cancelDuringAFetchEndsTheRun();
    void noIdentifierListMeansInvalidLogin();
    void addressScan();

private:
    void configure(MailSession &session, const QString &password = QStringLiteral("secret"),
                   const QString &caFile = QString());
    std::unique_ptr<TestMailServer> m_server;
    QTemporaryDir m_seedDir;
    QStringList m_before;
    MailComponent m_component;
    RecordingMessageBox m_boxes;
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

void TestMailSession::configure(MailSession &session, const QString &password, const QString &caFile)
{
    session.setPOPMailHost(QStringLiteral("127.0.0.1"));
    session.setPOPMailPort(m_server->port());
    session.setPOPSSL(true);
    session.setCaFile(caFile.isEmpty() ? m_server->caFile() : caFile);
    session.setPOPUsername(QStringLiteral("user@tarvel.com"));
    session.setPOPPassword(password);
    session.setMailComponent(&m_component);
}

void TestMailSession::componentListsAndFetchesEveryMessage()
{
    MailComponent component;
    component.setMailHost(QStringLiteral("127.0.0.1"));
    component.setMailPort(m_server->port());
    component.setSsl(-1);
    component.setCaFile(m_server->caFile());
    QCOMPARE(component.checkConnection(), 1);
    component.setUsername(QStringLiteral("user@tarvel.com"));
    component.setPassword(QStringLiteral("secret"));
    QCOMPARE(component.checkSignIn(), 1);
    QCOMPARE(component.countMessages(), 9);
    const auto ids = component.listIdentifiers();
    QVERIFY(ids.has_value());
    QCOMPARE(ids->size(), 9);
    QCOMPARE(QSet<QString>(ids->begin(), ids->end()).size(), 9);
    QStringList subjects;
    for (const QString &id : *ids) {
        const auto message = component.fetchMessage(id);
        QVERIFY2(message.has_value(), qPrintable(component.lastErrorText()));
        subjects << message->subject;
        if (message->subject == QStringLiteral("Large archive message")) {
            QVERIFY(message->plainBody.size() > 5 * 1000 * 1000);
            QVERIFY(message->plainBody.trimmed().endsWith(QStringLiteral("END-OF-LARGE-MESSAGE")));
        }
    }
    QCOMPARE(subjects.first(), QString::fromUtf8("Grüße aus Köln"));
    QCOMPARE(subjects.at(3), QString::fromUtf8("Café crème"));
    QCOMPARE(subjects.last(), QStringLiteral("Large archive message"));
    QCOMPARE(m_server->mailboxFiles(QStringLiteral("user@tarvel.com")), m_before);
}

void TestMailSession::refusedPasswordIsNotAnEmptyMailbox()
{
    MailSession session(m_boxes);
    configure(session, QStringLiteral("wrong"));
    QVERIFY(!session.Connect());
    QVERIFY(!session.Connected());
    QVERIFY(session.loginRefused());
    QCOMPARE(session.GetEmailCount(), -1);
    QVERIFY(m_component.lastErrorText().contains(QStringLiteral("refused the user name or password")));
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestMailSession::untrustedCertificateAndUnreachableServer()
{
    MailSession untrusted(m_boxes);
    configure(untrusted, QStringLiteral("secret"), m_server->otherCaFile());
    QVERIFY(!untrusted.Connect());
    QCOMPARE(m_component.lastFailure(), MailComponent::Failure::Untrusted);
    QVERIFY(m_component.lastErrorText().contains(QStringLiteral("certificate")));
    untrusted.CheckLastError(true);
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].style, int(BoxExclamation));
    QCOMPARE(m_boxes.boxes[0].text, m_component.lastErrorText());
    m_boxes.boxes.clear();

    MailSession unreachable(m_boxes);
    configure(unreachable);
    unreachable.setPOPMailPort(TestMailServer::freePort());
    QVERIFY(!unreachable.Connect());
    QCOMPARE(m_component.lastFailure(), MailComponent::Failure::Unreachable);
    QVERIFY(m_component.lastErrorText().contains(QStringLiteral("cannot be reached")));
}

void TestMailSession::silentServerEndsWithAnErrorInsteadOfHanging()
{
    // Takes connections and never says a word: no greeting, no TLS.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    MailComponent component;
    component.setMailHost(QStringLiteral("127.0.0.1"));
    component.setMailPort(silent.serverPort());
    component.setSsl(-1);
    component.setCaFile(m_server->caFile());
    component.setTimeouts(2, 2);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(component.checkConnection(), 0);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(component.lastFailure(), MailComponent::Failure::Unreachable);
    QVERIFY(component.lastErrorText().contains(QStringLiteral("cannot be reached")));
    component.setUsername(QStringLiteral("user@tarvel.com"));
    component.setPassword(QStringLiteral("secret"));
    QCOMPARE(component.countMessages(), -1);
    QVERIFY(clock.elapsed() < 20000);
}

void TestMailSession::sessionReportsEveryMessageInOrder()
{
    MailSession session(m_boxes);
    configure(session);
    QSignalSpy listed(&session, &MailSession::MailExtractListing);
    QSignalSpy progress(&session, &MailSession::ReadProgress);
    QVERIFY(session.Connect());
    QCOMPARE(session.GetEmailCount(), 9);
    session.StartMailExtraction(1, 9);
    QCOMPARE(listed.size(), 9);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(listed[i][1].toInt(), i + 1);
    const auto first = listed[0][0].value<MessageRecord>();
    QCOMPARE(first.FromName, QString::fromUtf8("Jürgen Müller"));
    QCOMPARE(first.FromAddress, QStringLiteral("juergen@example.org"));
    QVERIFY(!first.ReceivedDate.isEmpty());
    QVERIFY(progress.size() >= 9);
    QCOMPARE(progress.last()[2].toInt(), 9);
    QCOMPARE(session.failedFetches(), 0);
    QCOMPARE(m_server->mailboxFiles(QStringLiteral("user@tarvel.com")), m_before);
}

void TestMailSession::firstAfterLastFetchesNothing()
{
    MailSession session(m_boxes);
    configure(session);
    QSignalSpy listed(&session, &MailSession::MailExtractListing);
    session.StartMailExtraction(7, 3);
    QCOMPARE(listed.size(), 0);
    QCOMPARE(session.MaxMailCount(), 3);
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestMailSession::cancelDuringAFetchEndsTheRun()
{
    MailSession session(m_boxes);
    configure(session);
    QSignalSpy listed(&session, &MailSession::MailExtractListing);
    QList<int> fetchedNumbers;
    connect(&session, &MailSession::ReadProgress, this, [&](int, qint32 current, qint32) {
        if (current > 0 && !fetchedNumbers.contains(current)) // 0 while signing in
            fetchedNumbers << current;
        if (current == 3)
            session.CancelProgress();
    });
    session.StartMailExtraction(1, 9);
    QCOMPARE(listed.size(), 2);
    QCOMPARE(fetchedNumbers, (QList<int>{1, 2, 3}));
    QVERIFY(session.cancelled());
}

void TestMailSession::noIdentifierListMeansInvalidLogin()
{
    MailSession session(m_boxes);
    configure(session, QStringLiteral("wrong"));
    QSignalSpy listed(&session, &MailSession::MailExtractListing);
    QSignalSpy invalid(&session, &MailSession::InvalidLogin);
    session.StartMailExtraction(1, 9);
    QCOMPARE(invalid.size(), 1);
    QCOMPARE(listed.size(), 0);
    QCOMPARE(m_boxes.texts(), QStringList{QStringLiteral("Invalid login.")});
    QCOMPARE(m_boxes.boxes[0].style, int(BoxPlain));
    m_boxes.boxes.clear();
}

void TestMailSession::addressScan()
{
    MailSession session(m_boxes);
    configure(session);
    QSignalSpy found(&session, &MailSession::ScrapAddressListing);
    session.StartExtraction(1, 8, true, false, false);
    QStringList addresses;
    for (const auto &args : found)
        addresses << args[0].toString();
    // Endings of five letters or more (".example") are not addresses to this pattern.
    QCOMPARE(addresses, (QStringList{"juergen@example.org", "renee@example.fr", "nodate@example.net",
                                     "broken@example.com", "ivan@example.ru"}));
    MailSession bodies(m_boxes);
    configure(bodies);
    QSignalSpy bodyFound(&bodies, &MailSession::ScrapAddressListing);
    bodies.StartExtraction(5, 5, false, false, true);
    QCOMPARE(bodyFound.size(), 2);
    QCOMPARE(bodyFound[0][0].toString(), QStringLiteral("Help@Example.COM"));
    QCOMPARE(bodyFound[1][0].toString(), QStringLiteral("help@example.com"));
    QCOMPARE(bodyFound[1][1].toInt(), 5);
}

QTEST_MAIN(TestMailSession)
#include "tst_mailsession.moc"
