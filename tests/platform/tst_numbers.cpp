/*
 * Table-driven checks of number and date handling: readNumber's lenient reading of text as a
 * double, roundToInt32's half-to-even rounding with refusal on overflow, checkRange's validation
 * of a first and last number against a maximum, and readMailDate's parsing of mail date headers.
 * Each parsed date is then followed through the list text, the received date, the PDF file name
 * and the stored ISO, XMP and PDF date forms. Each _data function fills rows that QtTest feeds one
 * at a time to the slot of the same name.
 */
#include "list/rangecheck.h"
#include "pdf/pdfa.h"
#include "pdf/pdfnaming.h"
#include "mime/maildate.h"
#include "list/messagelistmodel.h"
#include "platform/numberreader.h"

#include <QtTest>

class TestNumbers : public QObject {
    Q_OBJECT
private slots:
    void readNumber_data();
    void readNumber();
    void rounding();
    void range_data();
    void range();
    void datesAreOneInstant_data();
    void datesAreOneInstant();
};

void TestNumbers::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "42" << 42.0;
    // Blanks, tabs and newlines are skipped anywhere, even between digits, so " 1 2\t3\n" reads as
    // 123.
    QTest::newRow("blanks anywhere") << " 1 2\t3\n" << 123.0;
    // Reading stops at the first character that cannot continue a number and keeps what came
    // before; with nothing before it, as in "abc" and "", the result is 0.
    QTest::newRow("stops at letter") << "12abc" << 12.0;
    QTest::newRow("fraction") << "9.6" << 9.6;
    // Only one decimal point is taken: in 1.2.3 the second point ends the number at 1.2.
    QTest::newRow("second point stops") << "1.2.3" << 1.2;
    QTest::newRow("exponent") << "1.5E2" << 150.0;
    // An E with no exponent digits is ignored rather than making the read fail.
    QTest::newRow("exponent without digits") << "7E" << 7.0;
    QTest::newRow("negative") << "-5" << -5.0;
    // The &H and &o prefixes read hexadecimal and octal: &H1F is 16 + 15 = 31, and &o17 is 8 + 7 =
    // 15.
    QTest::newRow("hex") << "&H1F" << 31.0;
    QTest::newRow("octal") << "&o17" << 15.0;
    QTest::newRow("no number") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    // A comma is not taken as a digit-group separator, so 1,000 reads as 1.
    QTest::newRow("comma stops") << "1,000" << 1.0;
}

void TestNumbers::readNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // The :: prefix picks the free function readNumber rather than this slot of the same name.
    QCOMPARE(::readNumber(text), value);
}

void TestNumbers::rounding()
{
    // Halves go to the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2); other fractions round to
    // the nearest whole number, so 9.6 gives 10.
    QCOMPARE(*roundToInt32(2.5), 2);
    QCOMPARE(*roundToInt32(3.5), 4);
    QCOMPARE(*roundToInt32(-2.5), -2);
    QCOMPARE(*roundToInt32(9.6), 10);
    // Values outside the 32-bit signed range, and infinity, give an empty optional instead of a
    // wrapped number.
    QVERIFY(!roundToInt32(3e10).has_value());
    QVERIFY(!roundToInt32(std::numeric_limits<double>::infinity()).has_value());
}

void TestNumbers::range_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // Rows compare refusal text taken from firstNumberRefusal and lastNumberRefusal; an empty
    // QString means the range is accepted.
    const QString firstRefused = firstNumberRefusal();
    QTest::newRow("whole range") << "1"
                                 << "10" << 10 << QString() << 1 << 10;
    // 10.4 exceeds the maximum of 10 before rounding, so it is refused even though it would round
    // to 10; 9.6 in the next row is under 10 unrounded and only then becomes 10.
    QTest::newRow("last compared before rounding") << "1"
                                                   << "10.4" << 10 << lastNumberRefusal(10) << 0 << 0;
    QTest::newRow("9.6 accepted as 10") << "1"
                                        << "9.6" << 10 << QString() << 1 << 10;
    // The first number rounds half to even too: 2.5 gives 2 and 3.5 gives 4.
    QTest::newRow("2.5 gives 2") << "2.5"
                                 << "5" << 10 << QString() << 2 << 5;
    QTest::newRow("3.5 gives 4") << "3.5"
                                 << "5" << 10 << QString() << 4 << 5;
    QTest::newRow("first zero") << "0"
                                << "5" << 10 << firstRefused << 0 << 0;
    QTest::newRow("first negative") << "-3"
                                    << "5" << 10 << firstRefused << 0 << 0;
    QTest::newRow("first without digits") << "x"
                                          << "5" << 10 << firstRefused << 0 << 0;
    // 0.3 is positive but rounds to 0, which the first-number rule refuses.
    QTest::newRow("first rounds to zero") << "0.3"
                                          << "5" << 10 << firstRefused << 0 << 0;
    // A first number too large for 32 bits gets the last-number refusal, not the first-number one;
    // eleven nines go the same way.
    QTest::newRow("first too large for 32 bits") << "3e10"
                                                 << "5" << 10 << lastNumberRefusal(10) << 0 << 0;
    QTest::newRow("first of eleven digits") << "99999999999"
                                            << "5" << 10 << lastNumberRefusal(10) << 0 << 0;
    QTest::newRow("last above max") << "1"
                                    << "11" << 10 << lastNumberRefusal(10) << 0 << 0;
    QTest::newRow("last empty") << "1"
                                << "" << 10 << lastNumberRefusal(10) << 0 << 0;
    // No check orders first against last: 7 to 3 passes, with both kept as given.
    QTest::newRow("first after last is accepted") << "7"
                                                  << "3" << 10 << QString() << 7 << 3;
    QTest::newRow("hex first") << "&H2"
                               << "3" << 10 << QString() << 2 << 3;
}

void TestNumbers::range()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, max);
    QFETCH(QString, refusal);
    QFETCH(int, from);
    QFETCH(int, to);
    // Outcome holds either a CheckedRange or the refusal text; -> reaches the range and is used
    // only when ok() holds.
    const Outcome<CheckedRange> check = checkRange(first, last, max);
    QCOMPARE(check.text(), refusal);
    // ok() and an empty refusal must go together, so an accepted row produces no text at all.
    QCOMPARE(check.ok(), refusal.isEmpty());
    if (check.ok()) {
        QCOMPARE(check->first, from);
        QCOMPARE(check->last, to);
    }
}

QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_numbers.moc"

void TestNumbers::datesAreOneInstant_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<int>("offset"); // what the sender wrote, in seconds east of UTC
    // Expected instants are built in UTC, so each row names one moment whatever the machine's
    // zone.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    // Offsets carry the wall time across a year, month or day boundary: 20:00 at -0500 is 01:00
    // UTC on the next day, in the next year.
    QTest::newRow("into the next year") << QByteArray("Thu, 31 Dec 2026 20:00:00 -0500") << utc(2027, 1, 1, 1, 0)
                                        << -18000;
    QTest::newRow("into the year before")
        << QByteArray("Fri, 01 Jan 2027 00:30:00 +0200") << utc(2026, 12, 31, 22, 30) << 7200;
    QTest::newRow("into the next month") << QByteArray("Mon, 30 Nov 2026 23:30:00 -0100") << utc(2026, 12, 1, 0, 30)
                                         << -3600;
    QTest::newRow("into the day before") << QByteArray("Tue, 3 Nov 2026 01:00:00 +0300") << utc(2026, 11, 2, 22, 0)
                                         << 10800;
    // The extreme offsets of plus and minus 14 hours, 50400 seconds, are accepted.
    QTest::newRow("+14:00") << QByteArray("Sat, 1 Jan 2000 10:00:00 +1400") << utc(1999, 12, 31, 20, 0) << 50400;
    QTest::newRow("-14:00") << QByteArray("31 Dec 2026 11:00:00 -1400") << utc(2027, 1, 1, 1, 0) << -50400;
    // Zone names map to fixed offsets: EST is -5 hours (-18000 s) and PDT is -7 hours (-25200 s);
    // GMT, UT and Z are zero.
    QTest::newRow("EST, a millennium") << QByteArray("Fri, 31 Dec 1999 23:59:59 EST") << utc(2000, 1, 1, 4, 59, 59)
                                       << -18000;
    QTest::newRow("GMT") << QByteArray("1 Jan 2027 00:00:00 GMT") << utc(2027, 1, 1, 0, 0) << 0;
    QTest::newRow("UT") << QByteArray("Thu, 31 Dec 2026 23:59 UT") << utc(2026, 12, 31, 23, 59) << 0;
    QTest::newRow("Z") << QByteArray("Thu, 31 Dec 2026 23:59:00 Z") << utc(2026, 12, 31, 23, 59) << 0;
    // RFC 822 got the letters' signs wrong; RFC 5322 takes them as "-0000".
    QTest::newRow("military letter") << QByteArray("Thu, 31 Dec 2026 23:30:00 A") << utc(2026, 12, 31, 23, 30) << 0;
    QTest::newRow("29 February, PDT") << QByteArray("Thu, 29 Feb 2024 20:00 PDT") << utc(2024, 3, 1, 3, 0) << -25200;
    // A two-digit year 99 reads as 1999 and 05 as 2005; here the +0100 offset then moves 00:30
    // back an hour into the year before.
    QTest::newRow("two-digit year") << QByteArray("1 Jan 99 00:30:00 +0100") << utc(1998, 12, 31, 23, 30) << 3600;
    QTest::newRow("two-digit year, this century")
        << QByteArray("3 Nov 05 14:05:00 +0000") << utc(2005, 11, 3, 14, 5) << 0;
    // A four-digit year is kept as written, even year 1, and is not treated as a two-digit year.
    QTest::newRow("four-digit year 0001") << QByteArray("Mon, 1 Jan 0001 12:00:00 +0000") << utc(1, 1, 1, 12, 0) << 0;
    // Either side of a daylight-saving change (St John's: 02:00 local, 8 March 2026).
    QTest::newRow("before a clock change")
        << QByteArray("Sun, 08 Mar 2026 05:29:00 +0000") << utc(2026, 3, 8, 5, 29) << 0;
    // These two rows lie two minutes apart; where the machine's zone changes its clock between
    // them, the local-time checks below must still agree with each instant.
    QTest::newRow("after a clock change")
        << QByteArray("Sun, 08 Mar 2026 05:31:00 +0000") << utc(2026, 3, 8, 5, 31) << 0;
}

void TestNumbers::datesAreOneInstant()
{
    QFETCH(QByteArray, header);
    QFETCH(QDateTime, instant);
    QFETCH(int, offset);
    // readMailDate gives an empty optional when it cannot parse, and every row here must parse.
    const std::optional<QDateTime> date = readMailDate(header);
    QVERIFY(date);
    QCOMPARE(date->toUTC(), instant);
    // The parsed QDateTime keeps the sender's offset, so both the instant and the offset as
    // written are checked.
    QCOMPARE(date->offsetFromUtc(), offset);
    // What a person reads is in local time: the list, the page's header, the file name.
    const QDateTime local = instant.toLocalTime();
    MessageRecord record;
    record.date = *date;
    const QString localDay = QLocale::system().toString(local.date(), QLocale::ShortFormat);
    // The list text and receivedDate must open with the local short date, not the sender's, so a
    // message sent late in the sender's day can show under a different day locally.
    QVERIFY2(MessageListModel::listDateText(record).startsWith(localDay), qPrintable(localDay));
    QVERIFY(record.receivedDate().startsWith(localDay));
    // The file name is the given prefix, a space, and local time with dots instead of colons;
    // fileName() drops the folder passed to messagePdfPath.
    QCOMPARE(QFileInfo(messagePdfPath(QStringLiteral("/o"), QStringLiteral("S"), *date, true)).fileName(),
             QStringLiteral("S ") + local.toString(QStringLiteral("MM-dd-yyyy HH.mm")) + QStringLiteral(".pdf"));
    // What is stored names the same instant: the ledger and report in UTC, the PDF's
    // information and metadata in the sender's own offset.
    QCOMPARE(storedDate(*date), instant.toString(Qt::ISODate));
    QCOMPARE(QDateTime::fromString(xmpDate(*date), Qt::ISODate), instant);
    // The first 16 characters are "D:" and the fourteen digits of date and time; adding the offset
    // to the UTC instant gives the sender's wall clock, which pdfDate writes.
    const QString pdfDay = QString::fromStdString(pdfDate(*date)).left(16);
    QCOMPARE(pdfDay, QStringLiteral("D:") + instant.addSecs(offset).toString(QStringLiteral("yyyyMMddHHmmss")));
}
