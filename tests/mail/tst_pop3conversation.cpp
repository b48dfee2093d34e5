/*
 * Tests Pop3Conversation as a parser with no socket: send() queues commands with the answer shape
 * and size limit expected, feed() takes server bytes, and hasReply()/takeReply() hand out the
 * greeting and then one reply per command in order, while fault() says why parsing stopped. Each
 * reply is flattened to one string of kind, response code, text and data so a row compares with a
 * list. Every row's bytes are fed split at each position, or every 997th for long input, and then
 * one byte at a time, so results must not depend on where reads break. Further slots check that
 * send() refuses embedded line ends and NUL, and that the log masks credentials and message text.
 */
#include "mail/pop3/pop3conversation.h"
#include "platform/logging.h"

#include <QtTest>

// The protocol fed byte by byte, without a socket: each row's server bytes are also fed
// split at every position, so an answer cut anywhere (inside CR LF, before the terminating
// dot) must come out the same.
class TestPop3Conversation : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void commandsCannotSmuggleLines();
    void theLogMasksWhatSignsIn();
};

namespace {
using Answer = Pop3Conversation::Answer;
using Fault = Pop3Conversation::Fault;

// Filled by keepLine while the log test's handler is installed, and cleared before use.
QStringList logged;
void keepLine(QtMsgType, const QMessageLogContext &, const QString &message) { logged << message; }

// "C: LIST" asks for a multi-line answer, "c: USER x" for a one-line answer.
void sendAll(Pop3Conversation &c, const QStringList &commands)
{
    // mid(3) drops the "C: " or "c: " prefix; a capital C asks for a multi-line answer. Every
    // command gets the limit 100, which the "longer than its limit" row exceeds with a 101-byte
    // line.
    for (const QString &command : commands)
        c.send(command.mid(3).toLatin1(), command.startsWith(QLatin1Char('C')) ? Answer::Lines : Answer::Line, 100);
}

QStringList repliesOf(Pop3Conversation &c)
{
    QStringList out;
    while (c.hasReply()) {
        const Pop3Reply r = c.takeReply();
        // A reply that is neither Ok nor Err is printed as "+", the SASL continuation form.
        const char *kind = r.kind == Pop3Reply::Kind::Ok ? "+OK" : r.kind == Pop3Reply::Kind::Err ? "-ERR" : "+";
        // The code appears in brackets only when present and the data after " | " only when
        // non-empty, so "+OK " with its trailing space is an Ok reply with empty text and no data,
        // as in the empty-message row.
        out << QString::fromLatin1(kind + (r.code.isEmpty() ? QByteArray() : " [" + r.code + "]") + " " + r.text
                                   + (r.data.isEmpty() ? QByteArray() : " | " + r.data));
    }
    return out;
}
} // namespace

void TestPop3Conversation::answers_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("fault");

    const QByteArray hi = "+OK ready\r\n";
    QTest::newRow("greeting") << QStringList() << hi << QStringList {"+OK ready"} << int(Fault::None);
    // Each stuffed line loses one leading dot ("..", "..x" become ".", ".x"), only the lone dot
    // ends the data, and the data keeps its CR LF line ends; "9 octets" stays as the reply's text.
    QTest::newRow("dot-stuffing, a bare dot line inside the message")
        << QStringList {"C: RETR 1"} << hi + "+OK 9 octets\r\nab\r\n..\r\n..x\r\n.\r\n"
        << QStringList {"+OK ready", "+OK 9 octets | ab\r\n.\r\n.x\r\n"} << int(Fault::None);
    // LF-only line ends are accepted and kept as LF in the data; the empty text gives the two
    // spaces in "+OK  |".
    QTest::newRow("line ends of LF alone") << QStringList {"C: LIST"} << hi + "+OK\n1 20\n.\n"
                                           << QStringList {"+OK ready", "+OK  | 1 20\n"} << int(Fault::None);
    QTest::newRow("empty message") << QStringList {"C: RETR 1"} << hi + "+OK\r\n.\r\n"
                                   << QStringList {"+OK ready", "+OK "} << int(Fault::None);
    // An -ERR to a multi-line command brings no data lines, so the bytes after it must be read as
    // the answer to RETR 3, not as lines of RETR 2.
    QTest::newRow("pipelined answers, -ERR carries no lines")
        << QStringList {"C: RETR 1", "C: RETR 2", "C: RETR 3"}
        << hi + "+OK\r\none\r\n.\r\n-ERR [SYS/TEMP] locked\r\n+OK\r\nthree\r\n.\r\n"
        << QStringList {"+OK ready", "+OK  | one\r\n", "-ERR [SYS/TEMP] locked", "+OK  | three\r\n"}
        << int(Fault::None);
    // Response codes come out upper-cased, [in-use] as [IN-USE]; lower-case c asks for one-line
    // answers.
    QTest::newRow("response codes") << QStringList {"c: USER a", "c: PASS b"}
                                    << hi + "+OK\r\n-ERR [in-use] Mailbox locked by another session\r\n"
                                    << QStringList {"+OK ready", "+OK ",
                                                    "-ERR [IN-USE] Mailbox locked by another session"}
                                    << int(Fault::None);
    // "+ " with empty text is a SASL challenge and becomes its own reply kind.
    QTest::newRow("SASL challenge") << QStringList {"c: AUTH XOAUTH2"} << hi + "+ \r\n"
                                    << QStringList {"+OK ready", "+ "} << int(Fault::None);
    // When the first line is neither +OK nor -ERR, no reply comes out at all, not even a greeting,
    // and the fault is NotPop3.
    QTest::newRow("not POP3") << QStringList() << QByteArray("HTTP/1.1 400 Bad Request\r\n") << QStringList()
                              << int(Fault::NotPop3);
    // 101 bytes of data against the limit of 100 gives Oversized; only the greeting is handed out.
    QTest::newRow("longer than its limit")
        << QStringList {"C: RETR 1"} << hi + "+OK\r\n" + QByteArray(101, 'x') + "\r\n.\r\n"
        << QStringList {"+OK ready"} << int(Fault::Oversized);
    // Bytes after the greeting with no command waiting for them give NotPop3, whatever their
    // length.
    QTest::newRow("answers nobody asked for")
        << QStringList() << hi + QByteArray(70000, 'x') << QStringList {"+OK ready"} << int(Fault::NotPop3);
    // 70000 bytes without a line end give EndlessLine rather than growing without bound.
    QTest::newRow("endless status line") << QStringList() << QByteArray(70000, '+') << QStringList()
                                         << int(Fault::EndlessLine);
}

void TestPop3Conversation::answers()
{
    QFETCH(QStringList, commands);
    QFETCH(QByteArray, server);
    QFETCH(QStringList, replies);
    QFETCH(int, fault);
    // Inputs over 1000 bytes step by 997, so a 70000-byte row takes 71 splits (0 to 69797) instead
    // of 70001.
    const qsizetype step = server.size() > 1000 ? 997 : 1;
    // The bound includes server.size(), so both the all-in-the-first-feed and the
    // all-in-the-second-feed cases are run.
    for (qsizetype split = 0; split <= server.size(); split += step) {
        // A fresh conversation per split, so a fault or leftover bytes from one split cannot reach
        // the next.
        Pop3Conversation c;
        sendAll(c, commands);
        c.feed(server.left(split));
        c.feed(server.mid(split));
        QCOMPARE(repliesOf(c), replies);
        QCOMPARE(int(c.fault()), fault);
    }
    Pop3Conversation oneByOne;
    sendAll(oneByOne, commands);
    QStringList got;
    // At most 2000 single bytes are fed; longer rows would be cut short, so their replies are only
    // compared in the split loop above.
    for (qsizetype i = 0; i < qMin<qsizetype>(server.size(), 2000); ++i) {
        oneByOne.feed(server.mid(i, 1));
        got << repliesOf(oneByOne);
    }
    if (server.size() <= 2000)
        QCOMPARE(got, replies);
}

void TestPop3Conversation::commandsCannotSmuggleLines()
{
    Pop3Conversation c;
    // USER is accepted first, so what follows checks that refused commands leave no trace next to
    // an accepted one.
    QVERIFY(c.send("USER a", Answer::Line));
    // CR LF, a bare LF and a NUL (the 8-byte literal is given with its length so it does not stop
    // at the NUL) each make send() return false.
    for (const QByteArray &bad :
         {QByteArray("PASS s\r\nDELE 1"), QByteArray("PASS s\nDELE 1"), QByteArray("PASS s\0x", 8)})
        QVERIFY(!c.send(bad, Answer::Line));
    // Only USER reached the outgoing bytes, with CR LF added; the refused commands queued nothing.
    QCOMPARE(c.takeOutgoing(), QByteArray("USER a\r\n"));
    // The refused commands are not awaited either: only the greeting and USER remain.
    QCOMPARE(c.awaiting(), 2); // the greeting and USER
}

void TestPop3Conversation::theLogMasksWhatSignsIn()
{
    logEverything();
    logged.clear();
    // keepLine catches every message until the earlier handler is put back.
    const QtMessageHandler before = qInstallMessageHandler(keepLine);
    Pop3Conversation c;
    c.feed("+OK ready\r\n");
    // The greeting goes in first, so these commands are sent on a conversation that has been
    // greeted.
    sendAll(c, {"c: USER ann", "c: PASS my secret", "c: AUTH PLAIN c2VjcmV0", "c: AUTH XOAUTH2"});
    // Three -ERR answers for USER, PASS and AUTH PLAIN, then the empty challenge for AUTH XOAUTH2.
    c.feed("-ERR no\r\n-ERR no\r\n-ERR no\r\n+ \r\n");
    // The line after the challenge is the token itself, which must appear only as "C: ****".
    sendAll(c, {"c: dG9rZW4=", "C: RETR 1"});
    // The [AUTH] code is logged with its answer, but the RETR data must not be.
    c.feed("-ERR [AUTH] no\r\n+OK\r\nThe message's own words\r\n.\r\n");
    qInstallMessageHandler(before);
    QLoggingCategory::setFilterRules(QString());
    const QString log = logged.join(QLatin1Char('\n'));
    // USER's argument may be logged; the arguments of PASS and AUTH PLAIN, and the whole line
    // after a challenge, appear as ****.
    for (const char *line : {"C: USER ann", "C: PASS ****", "C: AUTH PLAIN ****", "C: AUTH XOAUTH2", "S: +", "C: ****",
                             "S: -ERR [AUTH] no", "C: RETR 1"})
        QVERIFY2(log.contains(QLatin1String(line)), qPrintable(log));
    // "dG9rZW4" is checked without its padding, so a partly masked token line is caught too.
    for (const char *secret : {"secret", "c2VjcmV0", "dG9rZW4", "own words"})
        QVERIFY2(!log.contains(QLatin1String(secret)), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestPop3Conversation)
#include "tst_pop3conversation.moc"
