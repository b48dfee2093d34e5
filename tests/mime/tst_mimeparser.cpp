/*
 * Tests the MIME parser from raw bytes to a finished MessageRecord. Each test either reads a
 * fixture file through parseFixture or builds a message inline, passes it to parseMessage, and
 * checks the record's headers, dates, plain-text body, shown HTML parts, inline parts,
 * attachments, notes and kept raw bytes. Data-driven tests pair a _data slot, which declares
 * columns and adds rows, with a slot of the same name, which fetches those columns by name and
 * type, so the two must agree. A few tests call htmlToPlainText, bodyHtml, receivedDateText and
 * structureNotice directly. Others reach outside the process: they make a FIFO, redirect stdout,
 * or run the openssl command.
 */
#include "compose/bodymarkup.h"
#include "testmailserver.h"
#include "mime/mimeparser.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <unistd.h>
#include <future>
#include <sys/stat.h>

// QTest runs each private slot as a test function, in declaration order. A slot ending in _data is
// not a test itself: it supplies the rows for the slot of the same name.
class TestMimeParser : public QObject {
    Q_OBJECT
private slots:
    void alternativeUtf8QuotedPrintable();
    void htmlOnlyGetsPlainText();
    void linkTargetsFollowTheirTextInPlainText_data();
    void linkTargetsFollowTheirTextInPlainText();
    void inlineImageIsKeptOnceAsAPart();
    void latin1BodyAndHeaders();
    void missingDateFallsBackToFetchTime();
    void malformedHeaderStillParses();
    void attachmentIsNotBody();
    void nonLatinText();
    void notAMessage();
    void textIsDecodedAsABrowserReadsIt_data();
    void textIsDecodedAsABrowserReadsIt();
    void htmlToTextOpensNoFile();
    void eachInlinePartIsKeptOnce();
    void brokenStructureIsShownAsText_data();
    void brokenStructureIsShownAsText();
    void fourDigitYearsStayAsWritten();
    void encodedWordsAreReadWhole_data();
    void encodedWordsAreReadWhole();
    void flowedTextIsJoined_data();
    void flowedTextIsJoined();
    void sealedAndReportBodiesSayWhatTheyAre_data();
    void sealedAndReportBodiesSayWhatTheyAre();
    void recipientsAreRead();
    void headerBlocksAsMailReadersTakeThem_data();
    void headerBlocksAsMailReadersTakeThem();
    void winmailDatGivesUpItsFiles();
    void aBrokenWinmailDatPrintsNothing();
    void uuencodedFilesLeaveTheText();
    void opaqueSignatureShowsWhatItWraps_data();
    void opaqueSignatureShowsWhatItWraps();
    void thePartThatCarriesTheTextIsShown_data();
    void thePartThatCarriesTheTextIsShown();
    void attachmentsOfCarelessWritersKeepBytesAndName_data();
    void attachmentsOfCarelessWritersKeepBytesAndName();

private:
    // Shared loader for the fixture-based tests. The fetch time defaults to now and only matters
    // when the message gives no usable date.
    static MessageRecord parseFixture(const QString &name, const QDateTime &fetched = QDateTime::currentDateTime());
};

// A missing file or an unparseable fixture stops the whole run through qFatal instead of failing
// one test, because every check that follows would be meaningless.
MessageRecord TestMimeParser::parseFixture(const QString &name, const QDateTime &fetched)
{
    QFile f(TestMailServer::fixtureDir() + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    // The result is optional-like: it is tested for truth, dereferenced with * and ->, and checked
    // with has_value elsewhere in these tests.
    auto m = parseMessage(f.readAll(), fetched);
    if (!m)
        qFatal("fixture did not parse");
    return *m;
}

// The sender is split into fromName and fromAddress, while from keeps both. The plain body keeps
// its line break, and the HTML alternative stays reachable through bodyHtml of shownParts.
void TestMimeParser::alternativeUtf8QuotedPrintable()
{
    const MessageRecord m = parseFixture(QStringLiteral("01-alternative.eml"));
    QCOMPARE(m.fromName, QString::fromUtf8("Jürgen Müller"));
    QCOMPARE(m.fromAddress, QStringLiteral("juergen@example.org"));
    QVERIFY(m.from.contains(QString::fromUtf8("Jürgen Müller")));
    QVERIFY(m.from.contains(QStringLiteral("juergen@example.org")));
    QCOMPARE(m.subject, QString::fromUtf8("Grüße aus Köln"));
    // Both sides are compared in UTC, so the zone offset written in the fixture's Date header does
    // not affect the result.
    QCOMPARE(m.date.toUTC(), QDateTime(QDate(2026, 11, 3), QTime(14, 5), Qt::UTC));
    QVERIFY(m.content.plainTextBody.contains(QString::fromUtf8("wir backen Pumpernickel für das Fest.\nZweite Zeile")));
    QVERIFY(bodyHtml(m.content.shownParts).contains(QStringLiteral("<b>Pumpernickel</b>")));
    QVERIFY(bodyHtml(m.content.shownParts).contains(QStringLiteral("(HTML-Fassung)")));
}

// Checks two things: that HTML-to-text conversion survives extreme nesting, and that a message
// carrying only HTML still yields a plain-text body without markup.
void TestMimeParser::htmlOnlyGetsPlainText()
{
    // Tables nested ten thousand deep still give their text.
    QString nested = QStringLiteral("<p>TOP</p>");
    // Ten thousand opening tags are appended and never closed, so a converter that recursed once
    // per level, or gave up on unbalanced input, would lose the DEEP text.
    for (int i = 0; i < 10000; ++i)
        nested += QStringLiteral("<table><tr><td>");
    nested += QStringLiteral("DEEP");
    QVERIFY(htmlToPlainText(nested).contains(QStringLiteral("DEEP")));

    const MessageRecord m = parseFixture(QStringLiteral("02-html-only.eml"));
    // The subject keeps its angle brackets and ampersand literally, so header text is not
    // interpreted as HTML.
    QCOMPARE(m.subject, QStringLiteral("Invoice <b>x</b> & y"));
    QVERIFY(bodyHtml(m.content.shownParts).contains(QStringLiteral("<h1>Invoice 4711</h1>")));
    QVERIFY(m.content.plainTextBody.contains(QStringLiteral("Invoice 4711")));
    QVERIFY(m.content.plainTextBody.contains(QStringLiteral("Lindenhof")));
    // No '<' and no "color" in the text means tags and style values are both dropped, not just the
    // tag brackets.
    QVERIFY(!m.content.plainTextBody.contains(QLatin1Char('<')));
    QVERIFY(!m.content.plainTextBody.contains(QStringLiteral("color")));
}

void TestMimeParser::linkTargetsFollowTheirTextInPlainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("web") << "<p>Visit <a href=\"https://shop.example/deals\">our <b>deals</b></a>.</p>"
                         << "Visit our deals <https://shop.example/deals>.";
    QTest::newRow("mail") << "<a href=\"mailto:sales@shop.example\">Write to us</a>"
                          << "Write to us <mailto:sales@shop.example>";
    QTest::newRow("the text is the address") << "<a href=\"https://shop.example/\">shop.example</a>"
                                             << "shop.example";
    QTest::newRow("script and places in the page") << "<a href=\"javascript:alert(1)\">x</a> <a href=\"#top\">up</a>"
                                                   << "x up";
}

void TestMimeParser::linkTargetsFollowTheirTextInPlainText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    // trimmed() removes whatever whitespace the converter adds around the text, so only the words
    // and link targets are compared.
    QCOMPARE(htmlToPlainText(html).trimmed(), text);
}

// The picture must exist once as an inline part with the PNG signature bytes. The HTML must still
// refer to it by cid:, and the plain body must match exactly, with no trace of the image.
void TestMimeParser::inlineImageIsKeptOnceAsAPart()
{
    const MessageRecord m = parseFixture(QStringLiteral("03-inline-image.eml"));
    QVERIFY(bodyHtml(m.content.shownParts).contains(QStringLiteral("cid:")));
    QCOMPARE(m.content.inlineParts.size(), 1);
    QCOMPARE(m.content.inlineParts[0].mimeType, QStringLiteral("image/png"));
    QVERIFY(m.content.inlineParts[0].data.startsWith("\x89PNG"));
    QCOMPARE(m.content.plainTextBody, QStringLiteral("The logo draft is attached inline. Marmalade colour."));
}

// shownParts is empty here, so a message without an HTML part has nothing to show as HTML and
// relies on plainTextBody alone.
void TestMimeParser::latin1BodyAndHeaders()
{
    const MessageRecord m = parseFixture(QStringLiteral("04-latin1.eml"));
    QCOMPARE(m.subject, QString::fromUtf8("Café crème"));
    QCOMPARE(m.fromName, QString::fromUtf8("Renée Lefèvre"));
    QVERIFY(m.content.plainTextBody.contains(QString::fromUtf8("le café crème est prêt. Voilà")));
    QVERIFY(m.content.plainTextBody.contains(QString::fromUtf8("À bientôt.")));
    QVERIFY(m.content.shownParts.isEmpty());
    // Labelled ISO-8859-1, written as windows-1252: quotes and the euro sign, not control characters.
    const auto windows =
        parseMessage("Subject: =?iso-8859-1?Q?=93Quote=94_=80_5?=\r\n\r\nx\r\n", QDateTime::currentDateTime());
    // In a Q-encoded word, '_' stands for a space, which gives the two spaces in the expected
    // subject.
    QVERIFY(windows);
    QCOMPARE(windows->subject, QString::fromUtf8("\u201CQuote\u201D \u20AC 5"));
}

// The fetch time supplied when the Date header is absent becomes the sort date. receivedDate()
// still reports that no date was given, and an unreadable Date value is reported as written.
void TestMimeParser::missingDateFallsBackToFetchTime()
{
    const QDateTime fetched(QDate(2026, 12, 1), QTime(9, 15, 30));
    const MessageRecord m = parseFixture(QStringLiteral("05-no-date.eml"), fetched);
    QCOMPARE(m.date, fetched); // where it sorts
    QCOMPARE(m.receivedDate(), QStringLiteral("not given")); // what it says
    const auto unreadable =
        parseMessage("Date: the day before yesterday\r\nSubject: d\r\n\r\nx\r\n", QDateTime::currentDateTime());
    QVERIFY(unreadable);
    QCOMPARE(unreadable->receivedDate(), QStringLiteral("the day before yesterday"));
    // A time of exactly midnight is shown as the date alone, in the system locale's short format.
    QCOMPARE(receivedDateText(QDateTime(QDate(2026, 12, 1), QTime(0, 0))),
             QLocale::system().toString(QDate(2026, 12, 1), QLocale::ShortFormat));
    // Either form is accepted because locale formats differ: "15:30" matches a minutes-and-seconds
    // rendering, and "9:15" matches an hours-and-minutes one.
    QVERIFY(receivedDateText(fetched).contains(QStringLiteral("15:30"))
            || receivedDateText(fetched).contains(QStringLiteral("9:15")));
}

// After a malformed header line, the headers that follow are still read, and the body is kept
// exactly, including its final newline.
void TestMimeParser::malformedHeaderStillParses()
{
    const MessageRecord m = parseFixture(QStringLiteral("06-malformed.eml"));
    QCOMPARE(m.fromAddress, QStringLiteral("broken@example.com"));
    QCOMPARE(m.subject, QStringLiteral("Malformed header test"));
    QCOMPARE(m.content.plainTextBody, QStringLiteral("Body after a malformed header. Word: Quokka.\n"));
    QCOMPARE(m.date.toUTC(), QDateTime(QDate(2026, 11, 7), QTime(10, 10, 10), Qt::UTC));
}

// The fixture's attachment is expected to hold the word ATTACHMENT. It must not leak into
// plainTextBody, while the HTML alternative is still shown.
void TestMimeParser::attachmentIsNotBody()
{
    const MessageRecord m = parseFixture(QStringLiteral("07-mixed-attachment.eml"));
    QCOMPARE(m.content.plainTextBody, QStringLiteral("Please find the quarterly report attached. Word: Albatross."));
    QVERIFY(bodyHtml(m.content.shownParts).contains(QStringLiteral("<i>quarterly report</i>")));
    QVERIFY(!m.content.plainTextBody.contains(QStringLiteral("ATTACHMENT")));
}

// The subject mixes Cyrillic, Latin and CJK. The body check includes an emoji outside the Basic
// Multilingual Plane, which a QString stores as a surrogate pair.
void TestMimeParser::nonLatinText()
{
    const MessageRecord m = parseFixture(QStringLiteral("08-cyrillic.eml"));
    QCOMPARE(m.subject, QString::fromUtf8("Привет из Moskvy 北京"));
    QCOMPARE(m.fromName, QString::fromUtf8("Иван Петров"));
    QVERIFY(m.content.plainTextBody.contains(QString::fromUtf8("你好世界")));
    QVERIFY(m.content.plainTextBody.contains(QString::fromUtf8("😀")));
}

void TestMimeParser::notAMessage()
{
    // The length 9 is given explicitly so the leading NUL byte is kept rather than ending the
    // array. Input like this and empty input must both yield no value, not an empty record.
    QVERIFY(!parseMessage(QByteArray("\x00\x01garbage", 9), QDateTime::currentDateTime()).has_value());
    const auto empty = parseMessage(QByteArray(), QDateTime::currentDateTime());
    QVERIFY(!empty.has_value());
}

// Each row supplies a Content-Type, raw body bytes and text the decoded plain body must contain.
// The rows follow the browser's order for choosing an encoding: the MIME charset first, then a
// byte order mark or a meta declaration. Latin-1 bytes that are not valid UTF-8 still come out as
// "Café crème", whether they are labelled UTF-8 or unlabelled.
void TestMimeParser::textIsDecodedAsABrowserReadsIt_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body"); // sent as base64, so any byte may appear
    QTest::addColumn<QString>("expected");
    const QByteArray latin = "Caf\xe9 cr\xe8me";
    const QString cafe = QString::fromUtf8("Café crème");
    const QString hello = QString::fromUtf8("Привет");
    // Encodes the Cyrillic sample with the named codec, so the meta rows carry bytes that only
    // decode correctly if the declared charset is honoured.
    auto encoded = [&](const char *codec) {
        QStringEncoder encoder(codec);
        return QByteArray(encoder.encode(hello));
    };
    // WriteBom puts a UTF-16LE byte order mark before "<p>" and the greeting. The mark is the only
    // thing that identifies the encoding, since the MIME type names no charset.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray withMark = utf16.encode("<p>" + hello);
    QTest::newRow("8-bit text labelled UTF-8") << QByteArray("text/plain; charset=utf-8") << latin << cafe;
    QTest::newRow("8-bit text without charset") << QByteArray("text/plain") << latin << cafe;
    QTest::newRow("8-bit HTML labelled UTF-8")
        << QByteArray("text/html; charset=UTF-8") << "<p>" + latin + "</p>" << cafe;
    QTest::newRow("HTML naming its charset in meta")
        << QByteArray("text/html") << "<html><head><meta charset=\"windows-1251\"></head><p>" + encoded("windows-1251")
        << hello;
    QTest::newRow("HTML naming its charset in http-equiv")
        << QByteArray("text/html")
        << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\"><p>" + encoded("koi8-r") << hello;
    QTest::newRow("HTML with a UTF-16 byte order mark") << QByteArray("text/html") << withMark << hello;
    QTest::newRow("ISO-2022-JP with the Windows circled digits")
        << QByteArray("text/plain; charset=ISO-2022-JP") << QByteArray("\x1b$B-!-\"$\"\x1b(B ok")
        << QString::fromUtf8("①②あ ok");
    // The body is UTF-8, but its meta tag claims windows-1251. The expected greeting shows that
    // the header's charset wins over the meta tag.
    QTest::newRow("the MIME header's charset comes before meta")
        << QByteArray("text/html; charset=utf-8") << "<meta charset=\"windows-1251\"><p>" + hello.toUtf8() << hello;
}

// Each row's body is wrapped in a minimal single-part message and sent as base64, so any byte
// survives transport. On failure, the decoded body is printed for diagnosis.
void TestMimeParser::textIsDecodedAsABrowserReadsIt()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    const auto m = parseMessage("From: a@b.example\r\nSubject: x\r\nMIME-Version: 1.0\r\nContent-Type: " + contentType
                                    + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body.toBase64() + "\r\n",
                                QDateTime::currentDateTime());
    QVERIFY(m);
    QVERIFY2(m->content.plainTextBody.contains(expected), qPrintable(m->content.plainTextBody));
}

void TestMimeParser::htmlToTextOpensNoFile()
{
    // A FIFO nobody writes to: opening it would hang the parser for good.
    QTemporaryDir dir;
    // The FIFO lives in a temporary directory that is removed when the test ends.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // The page points at the FIFO through a stylesheet link, a CSS @import and an image source,
    // and at /dev/zero through an @import and a body background. Opening any of these would either
    // block or read without end.
    const QByteArray html = "<html><head><link rel=\"stylesheet\" href=\"file://" + QFile::encodeName(fifo)
        + "\"><style>@import url(\"" + QFile::encodeName(fifo)
        + "\"); @import url(/dev/zero);</style></head>"
          "<body background=\"/dev/zero\"><img src=\""
        + QFile::encodeName(fifo) + "\"><p>Visible words</p></body></html>";
    const QByteArray raw = "From: a@b.example\r\nSubject: x\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html;
    // launch::async forces a separate thread, so the main thread can time out. raw is captured by
    // value so the thread owns its own copy.
    auto parsing = std::async(std::launch::async, [raw] { return parseMessage(raw, QDateTime::currentDateTime()); });
    // The future returned by std::async waits in its destructor for its thread. Failing with the
    // reader still blocked would therefore hang the test instead of reporting the failure.
    if (parsing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        QFile unblock(fifo); // let the stuck reader go before failing
        // Opening the FIFO for writing lets a reader blocked in open() proceed. Closing it right
        // away then gives that reader end-of-file.
        unblock.open(QIODevice::WriteOnly);
        unblock.close();
        QFAIL("parsing opened a file named in the message");
    }
    const auto m = parsing.get();
    QVERIFY(m);
    QVERIFY(m->content.plainTextBody.contains(QStringLiteral("Visible words")));
}

// One picture is referenced 3,000 times from the HTML. There must be exactly one inline part with
// the full 204,800 bytes, and the shown HTML must stay small.
void TestMimeParser::eachInlinePartIsKeptOnce()
{
    QByteArray html;
    for (int i = 0; i < 3000; ++i)
        html += "<img src=\"cid:dot@x\">";
    // 200 × 1024 bytes of 'P', base64-encoded to about 273,000 characters.
    const QByteArray picture = QByteArray(200 * 1024, 'P').toBase64();
    const QByteArray raw = "From: a@b.example\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/related; boundary=b\r\n\r\n"
                           "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        + html
        + "\r\n"
          "--b\r\nContent-Type: image/png\r\nContent-ID: <dot@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + picture + "\r\n--b--\r\n";
    const auto m = parseMessage(raw, QDateTime::currentDateTime());
    QVERIFY(m);
    QCOMPARE(m->content.inlineParts.size(), 1);
    QCOMPARE(m->content.inlineParts[0].data.size(), 200 * 1024);
    // Referred to 3,000 times, the picture is still held once, not once per reference.
    QVERIFY(bodyHtml(m->content.shownParts).size() < 100 * 1024);

    // A second part with the same id: the first is drawn, the second kept as a file.
    const QByteArray twice =
        "From: a@b.example\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/html\r\n\r\n<img src=\"cid:dot@x\">\r\n--b\r\n"
        "Content-Type: image/gif; name=first.gif\r\nContent-ID: <dot@x>\r\n\r\nGIF89aFIRST;\r\n--b\r\n"
        "Content-Type: image/gif; name=second.gif\r\nContent-ID: <dot@x>\r\n\r\nGIF89aSECOND;\r\n--b--\r\n";
    // Both GIF parts carry the same Content-ID and no transfer encoding, so their bytes are
    // compared literally. The first becomes the inline part, and the second is not dropped but
    // becomes an attachment named from its name parameter.
    const auto both = parseMessage(twice, QDateTime::currentDateTime(), true);
    QVERIFY(both && both->content.inlineParts.size() == 1);
    QCOMPARE(both->content.inlineParts[0].data, QByteArray("GIF89aFIRST;"));
    QCOMPARE(both->attachments.size(), 1);
    QCOMPARE(both->attachments[0].fileName, QStringLiteral("second.gif"));
}

// Each row is a message whose structure cannot be followed as declared. The noticed column says
// whether the notes must contain structureNotice(). In every row, VISIBLE-TEXT must still reach
// the plain body.
void TestMimeParser::brokenStructureIsShownAsText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("noticed");
    const QByteArray head = "From: a@b.example\r\nSubject: Broken\r\nMIME-Version: 1.0\r\n";
    QTest::newRow("no boundary parameter") << head
            + "Content-Type: multipart/mixed\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\nVISIBLE-TEXT\r\n--x--\r\n"
                                           << true;
    QTest::newRow("boundary lines that do not match") << head
            + "Content-Type: multipart/mixed; boundary=abc\r\n\r\n--xyz\r\nContent-Type: "
              "text/plain\r\n\r\nVISIBLE-TEXT\r\n--xyz--\r\n"
                                                      << true;
    QByteArray nested = "Content-Type: text/plain\r\n\r\nVISIBLE-TEXT\r\n";
    // Each pass wraps the whole previous message in a new multipart with its own boundary. After
    // pass 0 the text sits inside boundary b0, and the outermost boundary ends up as b199, giving
    // 200 levels.
    for (int i = 0; i < 200; ++i)
        nested = "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b"
            + QByteArray::number(i) + "\r\n" + nested + "--b" + QByteArray::number(i) + "--\r\n";
    QTest::newRow("nested two hundred deep") << head + nested << true;
    // Bare CR line endings still have to yield the Subject and the text, without raising the
    // structure notice.
    QTest::newRow("line ends of a lone CR")
        << QByteArray("From: a@b.example\rSubject: Broken\rContent-Type: text/plain\r\rVISIBLE-TEXT\r") << false;
}

void TestMimeParser::brokenStructureIsShownAsText()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, noticed);
    const auto m = parseMessage(raw, QDateTime::currentDateTime());
    QVERIFY(m);
    QCOMPARE(m->subject, QStringLiteral("Broken"));
    QVERIFY2(m->content.plainTextBody.contains(QStringLiteral("VISIBLE-TEXT")),
             qPrintable(m->content.plainTextBody.left(200)));
    // The notice must appear exactly when the row says so. The lone-CR row proves it is not raised
    // merely because the input is unusual.
    QCOMPARE(m->content.notes.contains(structureNotice()), noticed);
}

void TestMimeParser::fourDigitYearsStayAsWritten()
{
    // Year 0001 must stay 1, not be moved into a nearby century. 2026 stays as written, and the
    // two-digit year 98 becomes 1998.
    for (const auto &[written, year] :
         {std::pair {"Mon, 1 Jan 0001 12:00:00 +0000", 1}, std::pair {"Tue, 3 Nov 2026 14:05:00 +0000", 2026},
          std::pair {"3 Nov 98 14:05:00 +0000", 1998}}) {
        const auto m = parseMessage(QByteArray("From: a@b.example\r\nDate: ") + written + "\r\n\r\nx\r\n",
                                    QDateTime::currentDateTime());
        QVERIFY(m);
        QCOMPARE(m->date.toUTC().date().year(), year);
    }
}

// Each row is a Subject value and the text it must decode to. Whitespace between two adjacent
// encoded words is dropped, so "abcd" and "efg" join into "abcdefg". Plain words such as "und"
// keep their surrounding spaces.
void TestMimeParser::encodedWordsAreReadWhole_data()
{
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("padded base64, then another word")
        << QByteArray("=?UTF-8?B?YWJjZA==?= =?UTF-8?B?ZWZn?=") << "abcdefg";
    // A character split between two words, the line folded between them.
    QTest::newRow("split character, folded")
        << QByteArray("=?UTF-8?B?w6Q=?=\r\n =?UTF-8?B?w7Y=?= und =?ISO-8859-1?Q?=DF_x?=")
        << QString::fromUtf8("äö und ß x");
    // Two ISO-2022-JP words, each opening and closing its own escape sequence. They must join into
    // one run of text.
    QTest::newRow("Japanese, two words") << QByteArray(
        "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=")
                                         << QString::fromUtf8("日本語テスト");
    QTest::newRow("ISO-2022-JP, a circled digit")
        << QByteArray("=?ISO-2022-JP?B?GyRCLSEkIhsoQg==?=") << QString::fromUtf8("①あ");
    // "=?x" never completes an encoded word, so it is left exactly as written instead of being
    // dropped or half-decoded.
    QTest::newRow("plain text stays") << QByteArray("Re: =?x") << "Re: =?x";
}

// The subject goes into a message with no other headers, so the only work done is decoding the
// subject.
void TestMimeParser::encodedWordsAreReadWhole()
{
    QFETCH(QByteArray, subject);
    QFETCH(QString, decoded);
    const auto m = parseMessage("Subject: " + subject + "\r\n\r\nx\r\n", QDateTime::currentDateTime());
    QVERIFY(m);
    QCOMPARE(m->subject, decoded);
}

// With format=flowed, a line ending in a space is a soft break and joins the next line, while CRLF
// becomes \n. "One long " + "line." gives "One long line.". The leading stuffing space of " From
// here" is removed. Two quoted lines join under a single "> ". The "-- " separator stays a hard
// break despite its trailing space.
void TestMimeParser::flowedTextIsJoined_data()
{
    QTest::addColumn<QByteArray>("parameters");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("soft breaks, stuffing, a quote, the signature")
        << QByteArray("; format=flowed")
        << QByteArray("One long \r\nline.\r\n From here\r\n> quoted \r\n> on\r\n-- \r\nAnn\r\n")
        << "One long line.\nFrom here\n> quoted on\n-- \nAnn\n";
    // With delsp=yes, the space that marks the soft break is also deleted, so "Zusam " + "men"
    // gives "Zusammen".
    QTest::newRow("DelSp") << QByteArray("; format=flowed; delsp=yes") << QByteArray("Zusam \r\nmen\r\n")
                           << "Zusammen\n";
    // Without format=flowed, the body is kept byte for byte, including its CRLF line ends and
    // trailing space.
    QTest::newRow("not flowed") << QByteArray() << QByteArray("One long \r\nline.\r\n") << "One long \r\nline.\r\n";
}

// The charset is fixed to UTF-8 and only the format parameters vary, so any difference between
// rows comes from flowed handling.
void TestMimeParser::flowedTextIsJoined()
{
    QFETCH(QByteArray, parameters);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    const auto m =
        parseMessage("Subject: f\r\nContent-Type: text/plain; charset=utf-8" + parameters + "\r\n\r\n" + body,
                     QDateTime::currentDateTime());
    QVERIFY(m);
    QCOMPARE(m->content.plainTextBody, text);
}

// Each row gives headers from Content-Type on, then the body. It also gives '|'-separated phrases
// that must all appear in the plain body, and the attachment names expected in order. An empty
// list demands no attachments.
void TestMimeParser::sealedAndReportBodiesSayWhatTheyAre_data()
{
    QTest::addColumn<QByteArray>("body"); // headers from Content-Type on, then the body
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("attachments");
    const QString encrypted = QStringLiteral("This message is encrypted; the original is attached.");
    // The application/pgp-encrypted control part must not become a file. Only the encrypted
    // payload does, alongside the fixed notice.
    QTest::newRow("PGP/MIME encrypted: its control part is no file")
        << QByteArray("Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=e\r\n\r\n"
                      "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
                      "--e\r\nContent-Type: application/octet-stream; name=encrypted.asc\r\n\r\n"
                      "-----BEGIN PGP MESSAGE-----\r\nxyz\r\n--e--\r\n")
        << encrypted << QStringList {"encrypted.asc"};
    QTest::newRow("S/MIME encrypted") << QByteArray(
        "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n"
        "Content-Disposition: attachment; filename=smime.p7m\r\nContent-Transfer-Encoding: base64\r\n"
        "\r\nMIAGCSqGSIb3DQEHA6CAMIACAQA=\r\n")
                                      << encrypted << QStringList {"smime.p7m"};
    // All three parts of the report are expected as text: the human-readable explanation, the
    // Status field of the delivery status, and the original subject from the returned headers.
    QTest::newRow("a delivery report is read as text")
        << QByteArray("Content-Type: multipart/report; report-type=delivery-status; boundary=r\r\n\r\n"
                      "--r\r\nContent-Type: text/plain\r\n\r\nDelivery failed.\r\n"
                      "--r\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.org\r\n"
                      "\r\nFinal-Recipient: rfc822; gone@example.org\r\nStatus: 5.1.1\r\n"
                      "--r\r\nContent-Type: text/rfc822-headers\r\n\r\nSubject: ORIGINAL-SUBJECT\r\n--r--\r\n")
        << "Delivery failed.|Status: 5.1.1|ORIGINAL-SUBJECT" << QStringList();
    // The body names the access type and URL and says the content was not fetched. Nothing is
    // downloaded or listed as an attachment.
    QTest::newRow("a part kept outside the message")
        << QByteArray("Content-Type: message/external-body; access-type=URL; URL=\"https://example.org/f.zip\"\r\n\r\n"
                      "Content-Type: application/zip\r\n\r\n")
        << "access type URL: https://example.org/f.zip|not fetched" << QStringList();
    // A text part nested inside a second mixed part is shown too, so all of PART-A, PART-B and
    // PART-C appear.
    QTest::newRow("a second text part in a nested mixed part") << QByteArray(
        "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: text/plain\r\n\r\nPART-A\r\n"
        "--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\nContent-Type: text/plain\r\n\r\n"
        "PART-B\r\n--i\r\nContent-Type: text/plain\r\n\r\nPART-C\r\n--i--\r\n--o--\r\n")
                                                               << "PART-A|PART-B|PART-C" << QStringList();
    // The expectation only requires PLAIN-INNER, so text is taken from inside the nested
    // alternative rather than stopping at the outer plain part.
    QTest::newRow("text inside a nested alternative")
        << QByteArray("Content-Type: multipart/alternative; boundary=o\r\n\r\n--o\r\nContent-Type: text/plain\r\n\r\n"
                      "PLAIN-OUTER\r\n--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\n"
                      "Content-Type: text/plain\r\n\r\nPLAIN-INNER\r\n--i\r\nContent-Type: text/html\r\n\r\n"
                      "<p>HTML-INNER</p>\r\n--i--\r\n--o--\r\n")
        << "PLAIN-INNER" << QStringList();
    // A calendar part without an event once ended the run.
    QTest::newRow("a calendar holding a task alone")
        << QByteArray("Content-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                      "BEGIN:VTODO\r\nUID:t1\r\nSUMMARY:FILE-THE-TAXES\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")
        << "FILE-THE-TAXES" << QStringList();
    // Text labelled text/calendar that is not a calendar is shown as plain text after the real
    // plain part, instead of being lost.
    QTest::newRow("a calendar of one line of text")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
                      "PLAIN-PART\r\n--a\r\nContent-Type: text/calendar\r\n\r\nNOT-A-CALENDAR\r\n--a--\r\n")
        << "PLAIN-PART|NOT-A-CALENDAR" << QStringList();
    // Expanding such a zone's changes up to the event's year took minutes.
    QTest::newRow("an invitation whose time zone changes every minute")
        << QByteArray("Content-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                      "BEGIN:VTIMEZONE\r\nTZID:Restless\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                      "RRULE:FREQ=MINUTELY\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:STANDARD\r\n"
                      "END:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:RESTLESS-ZONE-MEETING\r\n"
                      "DTSTART;TZID=Restless:20261208T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
        << "RESTLESS-ZONE-MEETING|10:00" << QStringList();
    // "text" with no subtype is read as text/plain.
    QTest::newRow("\"text\" without a subtype is plain text")
        << QByteArray("Content-Type: text; charset=utf-8\r\n\r\nBARE-TEXT-TYPE\r\n") << "BARE-TEXT-TYPE"
        << QStringList();
}

// The Subject and MIME-Version headers are prepended to each row. Attachment names are collected
// in the record's order, so both the names and their order are compared.
void TestMimeParser::sealedAndReportBodiesSayWhatTheyAre()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    QFETCH(QStringList, attachments);
    const auto m = parseMessage("Subject: s\r\nMIME-Version: 1.0\r\n" + body, QDateTime::currentDateTime());
    QVERIFY(m);
    for (const QString &words : shown.split(QLatin1Char('|')))
        QVERIFY2(m->content.plainTextBody.contains(words), qPrintable(m->content.plainTextBody));
    QStringList names;
    for (const Attachment &a : m->attachments)
        names << a.fileName;
    QCOMPARE(names, attachments);
}

// Address headers are decoded and rejoined with ", ": the encoded display name comes out as
// "Jörg". A message without a Cc header gives an empty cc.
void TestMimeParser::recipientsAreRead()
{
    const auto m = parseMessage("To: Ann <ann@example.org>, =?UTF-8?Q?J=C3=B6rg?= <j@example.org>\r\n"
                                "Cc: team@example.org\r\nSubject: s\r\n\r\nx\r\n",
                                QDateTime::currentDateTime());
    QVERIFY(m);
    QCOMPARE(m->to, QString::fromUtf8("Ann <ann@example.org>, Jörg <j@example.org>"));
    QCOMPARE(m->cc, QStringLiteral("team@example.org"));
    QVERIFY(parseMessage("Subject: s\r\n\r\nx\r\n", QDateTime::currentDateTime())->cc.isEmpty());
}

// Each row is a raw message, the expected subject, text the To field must contain, and the single
// note expected. An empty to column demands nothing, since any string contains the empty one. An
// empty note means the notes list must be empty.
void TestMimeParser::headerBlocksAsMailReadersTakeThem_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("to"); // held by the To line
    QTest::addColumn<QString>("note"); // none: the message was read as meant
    // Without a blank line, the first line that is not a header starts the text. The subject is
    // still read, and a note says the headers ran into the text.
    QTest::newRow("the text follows the headers at once")
        << QByteArray("Subject: s\r\nFrom: a@example.org\r\nBODY-TEXT here\r\nmore\r\n") << "s"
        << ""
        << "The message's headers ran straight into its text.";
    QTest::newRow("no headers at all") << QByteArray("BODY-TEXT without headers\r\nsecond line\r\n") << ""
                                       << ""
                                       << "The message came without headers.";
    // A digest's body kept as a message: its header-like lines come after a paragraph of text.
    QTest::newRow("no headers, then a blank line and header-like lines")
        << QByteArray("Send BODY-TEXT submissions to\r\n\tlist@example.org\r\n\r\nMessage: 1\r\nFrom: a@example.org\r\n"
                      "\r\nHello\r\n")
        << ""
        << ""
        << "The message came without headers.";
    const QByteArray rest = "From: a@example.org\r\nTo: b@example.org\r\n\r\nBODY-TEXT\r\n";
    // A line holding only whitespace before the first header is skipped without a note. In the
    // next row, bare LF line ends are accepted as well.
    QTest::newRow("a line of spaces before the headers") << " \r\nSubject: s\r\n" + rest << "s"
                                                         << "b@example.org"
                                                         << "";
    QTest::newRow("a tab before the headers") << "\t\nSubject: s\n" + rest << "s"
                                              << "b@example.org"
                                              << "";
    // Whitespace between a field name and its colon, including a tab, still names the field.
    QTest::newRow("space before the colon")
        << QByteArray("Subject : s\r\nFrom : a@example.org\r\nTo\t: b@example.org\r\n\r\nBODY-TEXT\r\n") << "s"
        << "b@example.org"
        << "";
    QTest::newRow("an address in raw UTF-8")
        << QByteArray("Subject: s\r\nFrom: a@example.org\r\nTo: J\xc3\xbcrgen <j@example.org>\r\n\r\nBODY-TEXT\r\n")
        << "s" << QString::fromUtf8("Jürgen") << "";
    // Raw Latin-1 in the display name is not required to decode in any particular way. Only the
    // address must come through.
    QTest::newRow("an address in raw Latin-1")
        << QByteArray("Subject: s\r\nFrom: a@example.org\r\nTo: J\xfcrgen <j@example.org>\r\n\r\nBODY-TEXT\r\n") << "s"
        << "j@example.org"
        << "";
    // A raw 8-bit byte inside the address itself: only the part after that byte is required in the
    // To text.
    QTest::newRow("a raw 8-bit byte in the address itself")
        << QByteArray("Subject: s\r\nFrom: a@example.org\r\nTo: j\xfcrgen@example.org\r\n\r\nBODY-TEXT\r\n") << "s"
        << "rgen@example.org"
        << "";
    // GB2312 as mail readers read it: as GBK, which holds it and more.
    QTest::newRow("a GB2312 subject with a GBK character")
        << "Subject: =?gb2312?B?QelGQg==?=\r\n" + rest << QString::fromUtf8("A镕B") << "b@example.org"
        << "";
    // The first Content-Type stands (RFC 2045): the text before the later one's boundary stays.
    QTest::newRow("two Content-Type fields")
        << QByteArray("Subject: s\r\nContent-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                      "BODY-TEXT before\r\n--b\r\nContent-Type: text/plain\r\n\r\nafter\r\n--b--\r\n")
        << "s"
        << ""
        << "";
}

// The notes list must equal the row's single note or be empty. The raw bytes must be kept
// unchanged, even when the header block was read leniently.
void TestMimeParser::headerBlocksAsMailReadersTakeThem()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, subject);
    QFETCH(QString, to);
    QFETCH(QString, note);
    const auto m = parseMessage(raw, QDateTime::currentDateTime());
    QVERIFY(m);
    QCOMPARE(m->subject, subject);
    QVERIFY2(m->to.contains(to), qPrintable(m->to));
    QVERIFY2(m->content.plainTextBody.contains(QStringLiteral("BODY-TEXT")), qPrintable(m->content.plainTextBody));
    QCOMPARE(m->content.notes, note.isEmpty() ? QStringList() : QStringList {note});
    QCOMPARE(m->raw, raw); // the message as fetched is kept as it came
}

namespace {
// A TNEF stream as Outlook writes one: the signature, a key, then attributes (level, id, length,
// data, checksum), an attachment starting with its rendering data.
QByteArray tnefWith(const QList<std::pair<QByteArray, QByteArray>> &files)
{
    // Writes the low bytes of value first, for the given count. For example, le(0x0102, 2) gives
    // the bytes 0x02, 0x01.
    auto le = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xFF);
        return out;
    };
    // An attribute is a level byte 0x02, the id, the data length, the data, and a 16-bit sum of
    // the data's unsigned bytes. For "ab", 97 + 98 = 195 gives the checksum bytes 0xC3, 0x00.
    auto attribute = [&](quint32 id, const QByteArray &data) {
        quint32 sum = 0;
        for (const char c : data)
            sum += uchar(c);
        return QByteArray(1, '\x02') + le(id, 4) + le(quint32(data.size()), 4) + data + le(sum & 0xFFFF, 2);
    };
    // The stream opens with the signature and a 2-byte key of 1, which gives the bytes 78 9F 3E 22
    // 01 00.
    QByteArray tnef = le(0x223E9F78, 4) + le(1, 2);
    // Each file becomes three attributes in order: a 14-byte zeroed block, the name ending in a
    // NUL byte, then the file's bytes.
    for (const auto &[name, data] : files)
        tnef += attribute(0x00069002, QByteArray(14, '\0')) + attribute(0x00018010, name + '\0')
            + attribute(0x0006800F, data);
    return tnef;
}
} // namespace

// The files inside winmail.dat replace it in the attachment list, in stream order and with exact
// bytes, including the CRLF inside the CSV. The container itself is not listed.
void TestMimeParser::winmailDatGivesUpItsFiles()
{
    const QByteArray raw =
        "Subject: w\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n--b\r\n"
        "Content-Type: application/ms-tnef; name=winmail.dat\r\n"
        "Content-Disposition: attachment; filename=winmail.dat\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + tnefWith({{"plan.txt", "THE-PLAN"}, {"budget.csv", "a,b\r\n1,2"}}).toBase64() + "\r\n--b--\r\n";
    const auto m = parseMessage(raw, QDateTime::currentDateTime(), true);
    QVERIFY(m);
    QCOMPARE(m->attachments.size(), 2);
    QCOMPARE(m->attachments[0].fileName, QStringLiteral("plan.txt"));
    QCOMPARE(m->attachments[0].data, QByteArray("THE-PLAN"));
    QCOMPARE(m->attachments[1].fileName, QStringLiteral("budget.csv"));
    QCOMPARE(m->attachments[1].data, QByteArray("a,b\r\n1,2"));
    // A stream that cannot be read stays the one file it came as.
    QByteArray broken = raw;
    // toBase64 produces one unbroken line, so the same call's output appears verbatim in raw and
    // can be swapped for a short base64 value that is not a TNEF stream.
    broken.replace(tnefWith({{"plan.txt", "THE-PLAN"}, {"budget.csv", "a,b\r\n1,2"}}).toBase64(), "bm90IHRuZWY=");
    const auto kept = parseMessage(broken, QDateTime::currentDateTime(), true);
    QVERIFY(kept);
    QCOMPARE(kept->attachments.size(), 1);
    QCOMPARE(kept->attachments[0].fileName, QStringLiteral("winmail.dat"));
}

// Malformed winmail.dat parts must not write anything to standard output. Each parse must still
// succeed.
void TestMimeParser::aBrokenWinmailDatPrintsNothing()
{
    QTemporaryFile captured;
    QVERIFY(captured.open());
    // Flushing before redirecting keeps earlier buffered output out of the captured file. dup
    // keeps the real stdout so it can be restored afterwards.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(captured.handle(), STDOUT_FILENO);
    // Not TNEF; then TNEF's signature with nonsense after it.
    for (const QByteArray &winmail :
         {QByteArray(300, 'x'), QByteArray::fromHex("789f3e220100") + QByteArray(300, '\xff')})
        QVERIFY(parseMessage("Subject: w\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n"
                             "--zz\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n"
                                 + winmail.toBase64() + "\r\n--zz--\r\n",
                             QDateTime::currentDateTime()));
    // The flush moves anything buffered during parsing into the file before stdout is switched
    // back, so output cannot escape the check. Only stdout is captured, not stderr.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    QFile printed(captured.fileName()); // read afresh: the shared descriptor stands at its end
    QVERIFY(printed.open(QIODevice::ReadOnly));
    QCOMPARE(printed.readAll(), QByteArray());
}

void TestMimeParser::uuencodedFilesLeaveTheText()
{
    // "Cat" and "THE-PLAN-BYTES", uuencoded as uuencode(1) writes them.
    const QByteArray raw = "Subject: u\r\n\r\nBEFORE\r\nbegin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\nBETWEEN\r\n"
                           "begin 600 plan.dat\r\n.5$A%+5!,04XM0EE415,`\r\n`\r\nend\r\nAFTER\r\n";
    const auto m = parseMessage(raw, QDateTime::currentDateTime(), true);
    QVERIFY(m);
    QCOMPARE(m->attachments.size(), 2);
    QCOMPARE(m->attachments[0].fileName, QStringLiteral("cat.txt"));
    QCOMPARE(m->attachments[0].data, QByteArray("Cat"));
    QCOMPARE(m->attachments[1].data, QByteArray("THE-PLAN-BYTES"));
    QVERIFY2(!m->content.plainTextBody.contains(QStringLiteral("#0V%T")), qPrintable(m->content.plainTextBody));
    for (const char *kept : {"BEFORE", "BETWEEN", "AFTER", "plan.dat was sent uuencoded"})
        QVERIFY2(m->content.plainTextBody.contains(QLatin1String(kept)), qPrintable(m->content.plainTextBody));

    // Lines whose trailing spaces (zero bytes) were stripped in transit still give every byte,
    // in the text and in a part of their own.
    QByteArray data;
    // 135 bytes, so three lines of 45. In each line, the first 39 bytes are letters and the last 6
    // are zero.
    for (int i = 0; i < 135; ++i)
        data += char(i % 45 < 39 ? 'A' + i % 26 : 0);
    QByteArray lines = "begin 644 z.bin\r\n";
    for (qsizetype at = 0; at < data.size(); at += 45) {
        // The length character is 0x20 plus the line's byte count, so 'M' for 45. Here every line
        // is full, because 135 is a multiple of 45.
        QByteArray line(1, char(0x20 + qMin<qsizetype>(45, data.size() - at)));
        for (qsizetype i = at; i < qMin(at + 45, data.size()); i += 3) {
            // Positions past the end would read as zero, padding a final short group.
            const auto byte = [&](qsizetype k) { return k < data.size() ? uchar(data[k]) : 0; };
            // Three bytes form 24 bits, split into four 6-bit values, each written as 0x20 plus
            // the value. An all-zero group therefore becomes four spaces.
            const quint32 group = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
            for (int shift : {18, 12, 6, 0})
                line += char(0x20 + ((group >> shift) & 0x3F));
        }
        // The six trailing zero bytes form two all-zero groups, so each line ends in eight spaces.
        // They are stripped here, as transit that trims trailing whitespace would do, and the
        // decoder must restore them.
        while (line.endsWith(' '))
            line.chop(1);
        lines += line + "\r\n";
    }
    // The "`" line is the zero-length line that ends the data, before "end".
    lines += "`\r\nend\r\n";
    // The same encoded lines are tried twice: loose in a plain-text message, and as the body of a
    // part with Content-Transfer-Encoding x-uuencode.
    for (const QByteArray &shape :
         {"Subject: u\r\n\r\n" + lines,
          "Subject: u\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n"
          "--b\r\nContent-Type: application/octet-stream; name=z.bin\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
              + lines + "--b--\r\n"}) {
        const auto z = parseMessage(shape, QDateTime::currentDateTime(), true);
        QVERIFY(z && z->attachments.size() == 1);
        // Comparing in hex shows the zero bytes readably if the check fails.
        QCOMPARE(z->attachments[0].data.toHex(), data.toHex());
        QCOMPARE(z->attachments[0].size, data.size());
    }
}

// Each row is a Content-Type for a signature that wraps its content, with or without the
// smime-type parameter.
void TestMimeParser::opaqueSignatureShowsWhatItWraps_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("signed-data") << QByteArray("application/pkcs7-mime; smime-type=signed-data");
    // S/MIME version 2 named no kind.
    QTest::newRow("version 2, no smime-type") << QByteArray("application/x-pkcs7-mime");
}

// The content inside an opaque S/MIME signature is parsed like the rest of the message. Its text
// reaches the body, and its attachment replaces smime.p7m as the only file.
void TestMimeParser::opaqueSignatureShowsWhatItWraps()
{
    QFETCH(QByteArray, contentType);
    // Signed as S/MIME mailers do with "opaque" signing: the content inside the signature.
    QTemporaryDir dir;
    QFile content(dir.filePath(QStringLiteral("content")));
    QVERIFY(content.open(QIODevice::WriteOnly));
    content.write("Content-Type: multipart/mixed; boundary=s\r\n\r\n--s\r\nContent-Type: text/plain\r\n\r\n"
                  "SIGNED-TEXT\r\n--s\r\nContent-Type: text/csv; name=inside.csv\r\n"
                  "Content-Disposition: attachment; filename=inside.csv\r\n\r\nx,1\r\n--s--\r\n");
    content.close();
    // Runs the openssl command in the temporary directory. It fails if openssl cannot be started,
    // does not finish within 30 seconds, or exits with a non-zero code.
    auto openssl = [&](const QStringList &arguments) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), arguments);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    // Makes a throwaway self-signed key and certificate valid for two days. No passphrase is set,
    // because of -nodes.
    QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-subj",
                     "/CN=signer", "-days", "2"}));
    // -nodetach places the content inside the signature, and -binary keeps its line ends
    // unchanged. The DER output is then base64-encoded into the message.
    QVERIFY(openssl({"smime", "-sign", "-nodetach", "-binary", "-in", "content", "-signer", "cert.pem", "-inkey",
                     "key.pem", "-outform", "DER", "-out", "signed.der"}));
    QFile der(dir.filePath(QStringLiteral("signed.der")));
    QVERIFY(der.open(QIODevice::ReadOnly));
    const QByteArray raw = "Subject: o\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: "
        + contentType
        + "; name=smime.p7m\r\n"
          "Content-Disposition: attachment; filename=smime.p7m\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + der.readAll().toBase64() + "\r\n";
    const auto m = parseMessage(raw, QDateTime::currentDateTime(), true);
    QVERIFY(m);
    QVERIFY2(m->content.plainTextBody.contains(QStringLiteral("SIGNED-TEXT")), qPrintable(m->content.plainTextBody));
    QCOMPARE(m->attachments.size(), 1);
    QCOMPARE(m->attachments[0].fileName, QStringLiteral("inside.csv"));
    QCOMPARE(m->attachments[0].data, QByteArray("x,1"));
}

// Each row is a body, plus whether shownParts must be non-empty. THE-TEXT must always reach the
// plain body, and also the shown HTML when there is any.
void TestMimeParser::thePartThatCarriesTheTextIsShown_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("htmlShown");
    const QByteArray picture =
        "Content-Type: image/png\r\nContent-ID: <p@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "iVBORw0KGgo=\r\n";
    const QByteArray html =
        "Content-Type: text/html\r\nContent-ID: <root@x>\r\n\r\n<p>THE-TEXT <img src=cid:p@x></p>\r\n";
    // The HTML root comes second, but the start parameter names it by Content-ID, so it is shown
    // instead of the picture.
    QTest::newRow("related, the root named by start")
        << "Content-Type: multipart/related; boundary=r; start=\"<root@x>\"\r\n\r\n--r\r\n" + picture + "--r\r\n" + html
            + "--r--\r\n"
        << true;
    // Without start, the type parameter finds the text/html root among the parts.
    QTest::newRow("related, the root found by type")
        << "Content-Type: multipart/related; boundary=r; type=\"text/html\"\r\n\r\n--r\r\n" + picture + "--r\r\n" + html
            + "--r--\r\n"
        << true;
    // An HTML alternative holding only "..." shows nothing, so the plain alternative is used.
    QTest::newRow("an HTML alternative that says nothing")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
                      "THE-TEXT\r\n--a\r\nContent-Type: text/html\r\n\r\n<html><body>...</body></html>\r\n--a--\r\n")
        << false;
    // The external-body alternative is not fetched, and its PHANTOM text must not take the place
    // of the plain alternative.
    QTest::newRow("an alternative kept outside the message") << QByteArray(
        "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
        "THE-TEXT\r\n--a\r\nContent-Type: message/external-body; access-type=URL; URL=\"http://x.example/\""
        "\r\n\r\nContent-Type: text/plain\r\n\r\nPHANTOM\r\n--a--\r\n")
                                                             << false;
    // Two boundary lines in a row enclose an empty part, and the text/x-one and text/x-two
    // subtypes have no renderer. THE-TEXT must still be found as plain text.
    QTest::newRow("text of subtypes nothing draws, between doubled boundaries")
        << QByteArray("Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/x-one\r\n\r\n"
                      "ONE\r\n--B\r\n--B\r\nContent-Type: text/x-two\r\n\r\nTHE-TEXT\r\n--B--\r\n")
        << false;
    // The AMP part sits between the plain text and the HTML. It is passed over, and the last
    // alternative, text/html, is shown.
    QTest::newRow("an AMP alternative gives way to the text")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
                      "THE-TEXT\r\n--a\r\nContent-Type: text/x-amp-html\r\n\r\n<html amp4email>AMP</html>\r\n"
                      "--a\r\nContent-Type: text/html\r\n\r\n<p>THE-TEXT</p>\r\n--a--\r\n")
        << true;
    // The standard prefers the last alternative; a picture there does not hide the words.
    QTest::newRow("a picture as the last alternative")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/html\r\n\r\n"
                      "<p>THE-TEXT</p>\r\n--a\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                      "iVBORw0KGgo=\r\n--a--\r\n")
        << true;
    // No HTML is shown, yet the sender's text written inside the external-body part still appears
    // in the body.
    QTest::newRow("a part kept outside the message, and what its sender wrote there")
        << QByteArray("Content-Type: message/external-body; access-type=URL; URL=\"http://x.example/\"\r\n\r\n"
                      "Content-Type: text/plain\r\n\r\nTHE-TEXT\r\n")
        << false;
}

// Subject and MIME-Version are prepended to each row. When htmlShown is false, the final check
// passes without looking at the HTML.
void TestMimeParser::thePartThatCarriesTheTextIsShown()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, htmlShown);
    const auto m = parseMessage("Subject: t\r\nMIME-Version: 1.0\r\n" + body, QDateTime::currentDateTime());
    QVERIFY(m);
    QVERIFY2(m->content.plainTextBody.contains(QStringLiteral("THE-TEXT")), qPrintable(m->content.plainTextBody));
    QCOMPARE(!m->content.shownParts.isEmpty(), htmlShown);
    QVERIFY(!htmlShown || bodyHtml(m->content.shownParts).contains(QStringLiteral("THE-TEXT")));
}

// Each row is one part with its expected file name. Every part's data must come out as "Hello
// attachment"; the first three carry it base64-encoded. The headers are loosely formed, but the
// name and bytes must survive.
void TestMimeParser::attachmentsOfCarelessWritersKeepBytesAndName_data()
{
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<QString>("name");
    // The base64 line directly follows the last header with no blank line between them, yet it is
    // still decoded as the body.
    QTest::newRow("no blank line before the base64 body")
        << QByteArray("Content-Type: application/octet-stream; name=report.bin\r\nContent-Disposition: attachment\r\n"
                      "Content-Transfer-Encoding: base64\r\nSGVsbG8gYXR0YWNobWVudA==\r\n")
        << "report.bin";
    QTest::newRow("a type without a slash")
        << QByteArray("Content-Type: application-x-gzip; name=document.xml.gz\r\nContent-Transfer-Encoding: base64\r\n"
                      "\r\nSGVsbG8gYXR0YWNobWVudA==\r\n")
        << "document.xml.gz";
    // The NUL is shown, not taken as the end of the name.
    QTest::newRow("an encoded NUL") << QByteArray(
        "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
        "filename*=utf-8''evil.exe%00.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "SGVsbG8gYXR0YWNobWVudA==\r\n")
                                    << QString::fromUtf8("evil.exe\uFFFD.pdf");
    // A page shows a related set's root alone: a named text file beside it is a file.
    QTest::newRow("a named text part beside an HTML root") << QByteArray(
        "Content-Type: multipart/related; boundary=rr\r\n\r\n--rr\r\nContent-Type: text/html\r\n\r\n"
        "<p>x</p>\r\n--rr\r\nContent-Type: text/plain; name=notes.txt\r\n\r\nHello attachment\r\n--rr--\r\n")
                                                           << "notes.txt";
}

// Each part is placed after a plain text part in a mixed message. That text part must not be
// counted, so exactly one attachment is expected, and the raw bytes must be kept as fetched.
void TestMimeParser::attachmentsOfCarelessWritersKeepBytesAndName()
{
    QFETCH(QByteArray, part);
    QFETCH(QString, name);
    const QByteArray raw =
        "Subject: a\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n"
        "Content-Type: text/plain\r\n\r\nBODY-TEXT\r\n--zz\r\n"
        + part + "--zz--\r\n";
    const auto m = parseMessage(raw, QDateTime::currentDateTime(), true);
    QVERIFY(m);
    QCOMPARE(m->attachments.size(), 1);
    QCOMPARE(m->attachments[0].fileName, name);
    QCOMPARE(m->attachments[0].data, QByteArray("Hello attachment"));
    QCOMPARE(m->raw, raw); // kept as it came
}

// Expands to main, which creates the application object and runs every test slot. The moc include
// supplies the meta-object code that Q_OBJECT needs for a class defined in a .cpp file.
QTEST_MAIN(TestMimeParser)
#include "tst_mimeparser.moc"
