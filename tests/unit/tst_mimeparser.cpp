#include "testmailserver.h"
#include "mail/mimeparser.h"

#include <QApplication>
#include <QtTest>

class TestMimeParser : public QObject {
    Q_OBJECT
private slots:
    void alternativeUtf8QuotedPrintable();
    void htmlOnlyGetsPlainText();
    void inlineImageBecomesDataUri();
    void latin1BodyAndHeaders();
    void missingDateFallsBackToFetchTime();
    void malformedHeaderStillParses();
    void attachmentIsNotBody();
    void nonLatinText();
    void notAMessage();

private:
    static EmailMessage parseFixture(const QString &name, const QDateTime &fetched = QDateTime::currentDateTime());
};

EmailMessage TestMimeParser::parseFixture(const QString &name, const QDateTime &fetched)
{
    QFile f(TestMailServer::fixtureDir() + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    auto m = parseMessage(f.readAll(), fetched);
    if (!m)
        qFatal("fixture did not parse");
    return *m;
}

void TestMimeParser::alternativeUtf8QuotedPrintable()
{
    const EmailMessage m = parseFixture(QStringLiteral("01-alternative.eml"));
    QCOMPARE(m.fromName, QString::fromUtf8("Jürgen Müller"));
    QCOMPARE(m.fromAddress, QStringLiteral("juergen@example.org"));
    QVERIFY(m.from.contains(QString::fromUtf8("Jürgen Müller")));
    QVERIFY(m.from.contains(QStringLiteral("juergen@example.org")));
    QCOMPARE(m.subject, QString::fromUtf8("Grüße aus Köln"));
    QCOMPARE(m.date.toUTC(), QDateTime(QDate(2026, 11, 3), QTime(14, 5), Qt::UTC));
    QVERIFY(m.plainBody.contains(QString::fromUtf8("wir backen Pumpernickel für das Fest.\nZweite Zeile")));
    QVERIFY(m.htmlBody.contains(QStringLiteral("<b>Pumpernickel</b>")));
    QVERIFY(m.htmlBody.contains(QStringLiteral("(HTML-Fassung)")));
}

void TestMimeParser::htmlOnlyGetsPlainText()
{
    const EmailMessage m = parseFixture(QStringLiteral("02-html-only.eml"));
    QCOMPARE(m.subject, QStringLiteral("Invoice <b>x</b> & y"));
    QVERIFY(m.htmlBody.contains(QStringLiteral("<h1>Invoice 4711</h1>")));
    QVERIFY(m.plainBody.contains(QStringLiteral("Invoice 4711")));
    QVERIFY(m.plainBody.contains(QStringLiteral("Lindenhof")));
    QVERIFY(!m.plainBody.contains(QLatin1Char('<')));
    QVERIFY(!m.plainBody.contains(QStringLiteral("color")));
}

void TestMimeParser::inlineImageBecomesDataUri()
{
    const EmailMessage m = parseFixture(QStringLiteral("03-inline-image.eml"));
    QVERIFY(!m.htmlBody.contains(QStringLiteral("cid:")));
    const int at = int(m.htmlBody.indexOf(QStringLiteral("src=\"data:image/png;base64,")));
    QVERIFY(at > 0);
    const int start = at + 5 + 22;
    const QByteArray png = QByteArray::fromBase64(m.htmlBody.mid(start, m.htmlBody.indexOf(QLatin1Char('"'), start) - start).toLatin1());
    QVERIFY(png.startsWith("\x89PNG"));
    QCOMPARE(m.plainBody, QStringLiteral("The logo draft is attached inline. Marmalade colour."));
}

void TestMimeParser::latin1BodyAndHeaders()
{
    const EmailMessage m = parseFixture(QStringLiteral("04-latin1.eml"));
    QCOMPARE(m.subject, QString::fromUtf8("Café crème"));
    QCOMPARE(m.fromName, QString::fromUtf8("Renée Lefèvre"));
    QVERIFY(m.plainBody.contains(QString::fromUtf8("le café crème est prêt. Voilà")));
    QVERIFY(m.plainBody.contains(QString::fromUtf8("À bientôt.")));
    QVERIFY(m.htmlBody.isEmpty());
}

void TestMimeParser::missingDateFallsBackToFetchTime()
{
    const QDateTime fetched(QDate(2026, 12, 1), QTime(9, 15, 30));
    const EmailMessage m = parseFixture(QStringLiteral("05-no-date.eml"), fetched);
    QCOMPARE(m.date, fetched);
    QCOMPARE(receivedDateText(QDateTime(QDate(2026, 12, 1), QTime(0, 0))),
             QLocale::system().toString(QDate(2026, 12, 1), QLocale::ShortFormat));
    QVERIFY(receivedDateText(fetched).contains(QStringLiteral("15:30")) || receivedDateText(fetched).contains(QStringLiteral("9:15")));
}

void TestMimeParser::malformedHeaderStillParses()
{
    const EmailMessage m = parseFixture(QStringLiteral("06-malformed.eml"));
    QCOMPARE(m.fromAddress, QStringLiteral("broken@example.com"));
    QCOMPARE(m.subject, QStringLiteral("Malformed header test"));
    QCOMPARE(m.plainBody, QStringLiteral("Body after a malformed header. Word: Quokka.\n"));
    QCOMPARE(m.date.toUTC(), QDateTime(QDate(2026, 11, 7), QTime(10, 10, 10), Qt::UTC));
}

void TestMimeParser::attachmentIsNotBody()
{
    const EmailMessage m = parseFixture(QStringLiteral("07-mixed-attachment.eml"));
    QCOMPARE(m.plainBody, QStringLiteral("Please find the quarterly report attached. Word: Albatross."));
    QVERIFY(m.htmlBody.contains(QStringLiteral("<i>quarterly report</i>")));
    QVERIFY(!m.plainBody.contains(QStringLiteral("ATTACHMENT")));
}

void TestMimeParser::nonLatinText()
{
    const EmailMessage m = parseFixture(QStringLiteral("08-cyrillic.eml"));
    QCOMPARE(m.subject, QString::fromUtf8("Привет из Moskvy 北京"));
    QCOMPARE(m.fromName, QString::fromUtf8("Иван Петров"));
    QVERIFY(m.plainBody.contains(QString::fromUtf8("你好世界")));
    QVERIFY(m.plainBody.contains(QString::fromUtf8("😀")));
}

void TestMimeParser::notAMessage()
{
    QVERIFY(!parseMessage(QByteArray("\x00\x01garbage", 9), QDateTime::currentDateTime()).has_value());
    const auto empty = parseMessage(QByteArray(), QDateTime::currentDateTime());
    QVERIFY(!empty.has_value());
}

QTEST_MAIN(TestMimeParser)
#include "tst_mimeparser.moc"
