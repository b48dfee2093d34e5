/*
 * Runs parseMessage over the shared .eml fixtures and checks the decoded MessageRecord. The checks
 * cover names, addresses, subjects and bodies in several charsets, dates, inline parts,
 * attachments kept out of the body, and input that isn't a message. testmailserver.h is used here
 * only for fixtureDir(), so no server is started.
 */
#include "testmailserver.h"
#include "mail/mimeparser.h"

#include <QApplication>
#include <QtTest>

class TestMimeParser : public QObject {
    Q_OBJECT
private slots:
    void alternativeUtf8QuotedPrintable();
    void htmlOnlyGetsPlainText();
    void inlineImageIsKeptOnceAsAPart();
    void latin1BodyAndHeaders();
    void missingDateFallsBackToFetchTime();
    void malformedHeaderStillParses();
    void attachmentIsNotBody();
    void nonLatinText();
    void notAMessage();

private:
    static MessageRecord parseFixture(const QString &name, const QDateTime &fetched = QDateTime::currentDateTime());
};

// qFatal stops the whole test binary instead of failing one check, since every test needs its
// fixture parsed; fetched is handed through to parseMessage unchanged.
MessageRecord TestMimeParser::parseFixture(const QString &name, const QDateTime &fetched)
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
    const MessageRecord m = parseFixture(QStringLiteral("01-alternative.eml"));
    QCOMPARE(m.FromName, QString::fromUtf8("Jürgen Müller"));
    QCOMPARE(m.FromAddress, QStringLiteral("juergen@example.org"));
    QVERIFY(m.From.contains(QString::fromUtf8("Jürgen Müller")));
    QVERIFY(m.From.contains(QStringLiteral("juergen@example.org")));
    QCOMPARE(m.Subject, QString::fromUtf8("Grüße aus Köln"));
    // Compared in UTC so the check holds whatever the header's offset and the local time zone.
    QCOMPARE(m.Date.toUTC(), QDateTime(QDate(2026, 11, 3), QTime(14, 5), Qt::UTC));
    QVERIFY(m.PlainTextBody.contains(QString::fromUtf8("wir backen Pumpernickel für das Fest.\nZweite Zeile")));
    QVERIFY(m.HTMLTextBody.contains(QStringLiteral("<b>Pumpernickel</b>")));
    QVERIFY(m.HTMLTextBody.contains(QStringLiteral("(HTML-Fassung)")));
}

void TestMimeParser::htmlOnlyGetsPlainText()
{
    const MessageRecord m = parseFixture(QStringLiteral("02-html-only.eml"));
    // Markup in a header stays literal: the subject keeps its tags and its ampersand.
    QCOMPARE(m.Subject, QStringLiteral("Invoice <b>x</b> & y"));
    QVERIFY(m.HTMLTextBody.contains(QStringLiteral("<h1>Invoice 4711</h1>")));
    QVERIFY(m.PlainTextBody.contains(QStringLiteral("Invoice 4711")));
    QVERIFY(m.PlainTextBody.contains(QStringLiteral("Lindenhof")));
    // No '<' and no style word show the plain text was taken from the HTML's text, with tags and
    // styles dropped.
    QVERIFY(!m.PlainTextBody.contains(QLatin1Char('<')));
    QVERIFY(!m.PlainTextBody.contains(QStringLiteral("color")));
}

void TestMimeParser::inlineImageIsKeptOnceAsAPart()
{
    const MessageRecord m = parseFixture(QStringLiteral("03-inline-image.eml"));
    QVERIFY(m.HTMLTextBody.contains(QStringLiteral("cid:")));
    QCOMPARE(m.InlineParts.size(), 1);
    QCOMPARE(m.InlineParts[0].mimeType, QStringLiteral("image/png"));
    // The part holds decoded bytes, starting with the PNG signature, not the encoded text.
    QVERIFY(m.InlineParts[0].data.startsWith("\x89PNG"));
    QCOMPARE(m.PlainTextBody, QStringLiteral("The logo draft is attached inline. Marmalade colour."));
}

void TestMimeParser::latin1BodyAndHeaders()
{
    const MessageRecord m = parseFixture(QStringLiteral("04-latin1.eml"));
    QCOMPARE(m.Subject, QString::fromUtf8("Café crème"));
    QCOMPARE(m.FromName, QString::fromUtf8("Renée Lefèvre"));
    QVERIFY(m.PlainTextBody.contains(QString::fromUtf8("le café crème est prêt. Voilà")));
    QVERIFY(m.PlainTextBody.contains(QString::fromUtf8("À bientôt.")));
    // With no HTML part the HTML body stays empty; nothing is generated from the plain text.
    QVERIFY(m.HTMLTextBody.isEmpty());
}

void TestMimeParser::missingDateFallsBackToFetchTime()
{
    const QDateTime fetched(QDate(2026, 12, 1), QTime(9, 15, 30));
    const MessageRecord m = parseFixture(QStringLiteral("05-no-date.eml"), fetched);
    QCOMPARE(m.Date, fetched);
    // At midnight only the short locale date is shown; the next check accepts either of two time
    // renderings because the time format follows the system locale.
    QCOMPARE(receivedDateText(QDateTime(QDate(2026, 12, 1), QTime(0, 0))),
             QLocale::system().toString(QDate(2026, 12, 1), QLocale::ShortFormat));
    QVERIFY(receivedDateText(fetched).contains(QStringLiteral("15:30")) || receivedDateText(fetched).contains(QStringLiteral("9:15")));
}

void TestMimeParser::malformedHeaderStillParses()
{
    const MessageRecord m = parseFixture(QStringLiteral("06-malformed.eml"));
    QCOMPARE(m.FromAddress, QStringLiteral("broken@example.com"));
    QCOMPARE(m.Subject, QStringLiteral("Malformed header test"));
    QCOMPARE(m.PlainTextBody, QStringLiteral("Body after a malformed header. Word: Quokka.\n"));
    QCOMPARE(m.Date.toUTC(), QDateTime(QDate(2026, 11, 7), QTime(10, 10, 10), Qt::UTC));
}

void TestMimeParser::attachmentIsNotBody()
{
    const MessageRecord m = parseFixture(QStringLiteral("07-mixed-attachment.eml"));
    QCOMPARE(m.PlainTextBody, QStringLiteral("Please find the quarterly report attached. Word: Albatross."));
    QVERIFY(m.HTMLTextBody.contains(QStringLiteral("<i>quarterly report</i>")));
    QVERIFY(!m.PlainTextBody.contains(QStringLiteral("ATTACHMENT")));
}

void TestMimeParser::nonLatinText()
{
    const MessageRecord m = parseFixture(QStringLiteral("08-cyrillic.eml"));
    QCOMPARE(m.Subject, QString::fromUtf8("Привет из Moskvy 北京"));
    QCOMPARE(m.FromName, QString::fromUtf8("Иван Петров"));
    QVERIFY(m.PlainTextBody.contains(QString::fromUtf8("你好世界")));
    QVERIFY(m.PlainTextBody.contains(QString::fromUtf8("😀")));
}

void TestMimeParser::notAMessage()
{
    // The length 9 is given because the leading NUL would make a C-string constructor stop at zero
    // bytes: two control bytes plus seven letters.
    QVERIFY(!parseMessage(QByteArray("\x00\x01garbage", 9), QDateTime::currentDateTime()).has_value());
    const auto empty = parseMessage(QByteArray(), QDateTime::currentDateTime());
    QVERIFY(!empty.has_value());
}

QTEST_MAIN(TestMimeParser)
#include "tst_mimeparser.moc"
