/*
 * Table-driven tests of three number helpers. readNumber turns text into a double, and
 * roundToInt32 rounds to a 32-bit int or gives nothing. checkRange validates a first and last
 * message number against a maximum, returning the two numbers or a refusal text.
 */
#include "ui/rangecheck.h"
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
};

void TestNumbers::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "42" << 42.0;
    // Blanks are skipped wherever they fall, so the digits join into 123; the next rows show other
    // characters ending the number.
    QTest::newRow("blanks anywhere") << " 1 2\t3\n" << 123.0;
    QTest::newRow("stops at letter") << "12abc" << 12.0;
    QTest::newRow("fraction") << "9.6" << 9.6;
    QTest::newRow("second point stops") << "1.2.3" << 1.2;
    QTest::newRow("exponent") << "1.5E2" << 150.0;
    QTest::newRow("exponent without digits") << "7E" << 7.0;
    QTest::newRow("negative") << "-5" << -5.0;
    // The &H and &o prefixes read hex and octal: 1F is 31 and 17 is 15.
    QTest::newRow("hex") << "&H1F" << 31.0;
    QTest::newRow("octal") << "&o17" << 15.0;
    // Text without a leading number reads as 0, and so does empty text.
    QTest::newRow("no number") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("comma stops") << "1,000" << 1.0;
}

void TestNumbers::readNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(::readNumber(text), value);
}

void TestNumbers::rounding()
{
    // Halves round to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2.
    QCOMPARE(*roundToInt32(2.5), 2);
    QCOMPARE(*roundToInt32(3.5), 4);
    QCOMPARE(*roundToInt32(-2.5), -2);
    QCOMPARE(*roundToInt32(9.6), 10);
    // Values outside 32 bits, or infinite, give no value at all.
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
    const QString firstRefused = firstNumberRefusal();
    QTest::newRow("whole range") << "1"
                                 << "10" << 10 << QString() << 1 << 10;
    // 10.4 is above max 10 before rounding, so it is refused although it would round to 10; 9.6 in
    // the next row is within max and becomes 10.
    QTest::newRow("last compared before rounding") << "1"
                                                   << "10.4" << 10 << lastNumberRefusal(10) << 0 << 0;
    QTest::newRow("9.6 accepted as 10") << "1"
                                        << "9.6" << 10 << QString() << 1 << 10;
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
    // 0.3 rounds to 0, so it is refused like a zero first.
    QTest::newRow("first rounds to zero") << "0.3"
                                          << "5" << 10 << firstRefused << 0 << 0;
    // A first too large for 32 bits gets the last-number refusal text, not the first-number one.
    QTest::newRow("first too large for 32 bits") << "3e10"
                                                 << "5" << 10 << lastNumberRefusal(10) << 0 << 0;
    QTest::newRow("first of eleven digits") << "99999999999"
                                            << "5" << 10 << lastNumberRefusal(10) << 0 << 0;
    QTest::newRow("last above max") << "1"
                                    << "11" << 10 << lastNumberRefusal(10) << 0 << 0;
    QTest::newRow("last empty") << "1"
                                << "" << 10 << lastNumberRefusal(10) << 0 << 0;
    // There is no ordering check: a first of 7 after a last of 3 is accepted and returned as
    // given.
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
    const RangeCheck check = checkRange(first, last, max);
    QCOMPARE(check.refusal, refusal);
    QCOMPARE(check.accepted, refusal.isEmpty());
    // from and to are only compared for accepted rows, so the zeros in refused rows go unused.
    if (check.accepted) {
        QCOMPARE(check.first, from);
        QCOMPARE(check.last, to);
    }
}

QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
