/*
 * Tests the IMAP response parser without a socket. Each row's server bytes go into a fresh
 * ImapConversation in two pieces, at every split point for short rows. Each queued response is
 * drained and rendered as one line of text. The lines are compared with the row's expected lines
 * and the fault left at the end. Further tests check that commands with line breaks are refused
 * without using a tag, how strings are quoted, and that mailbox names round-trip through modified
 * UTF-7.
 */
#include "mail/imap/imapconversation.h"

#include <QtTest>

// The protocol fed without a socket: each row's server bytes are fed whole and split at every
// position, so an answer cut anywhere (inside a literal, inside CR LF) must come out the same.
class TestImapConversation : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void commandsCannotSmuggleLines();
    void mailboxNames();
};

namespace {
using Fault = ImapConversation::Fault;

// Renders a parsed value back into protocol-like text so rows can state expectations as strings.
// Strings are wrapped in quotes without re-escaping, so a quoted "Spam \"x\"" is expected as "Spam
// "x"". Lists recurse and join with spaces. The List case breaks out of the switch to reach the
// list code below it.
QString shown(const ImapValue &v)
{
    switch (v.kind) {
    case ImapValue::Kind::Nil:
        return QStringLiteral("NIL");
    case ImapValue::Kind::String:
        return QLatin1Char('"') + QString::fromLatin1(v.text) + QLatin1Char('"');
    case ImapValue::Kind::Atom:
        return QString::fromLatin1(v.text);
    case ImapValue::Kind::List:
        break;
    }
    QStringList inner;
    for (const ImapValue &item : v.list)
        inner << shown(item);
    return QLatin1Char('(') + inner.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Takes every queued response, so a second call sees only what the later feed produced. The first
// word is "+" for a continuation, the tag for a tagged answer and "*" otherwise. The number is
// added only when it is not negative, and the code only when it is non-empty. simplified()
// collapses the gaps an empty name or text would leave.
QStringList responsesOf(ImapConversation &c)
{
    QStringList out;
    while (c.hasResponse()) {
        const ImapResponse r = c.takeResponse();
        QStringList words {r.kind == ImapResponse::Kind::Continue     ? QStringLiteral("+")
                               : r.kind == ImapResponse::Kind::Tagged ? QString::fromLatin1(r.tag)
                                                                      : QStringLiteral("*")};
        if (r.number >= 0)
            words << QString::number(r.number);
        words << QString::fromLatin1(r.name);
        if (!r.code.isEmpty())
            words << QLatin1Char('[') + QString::fromLatin1(r.code) + QLatin1Char(']');
        if (!r.text.isEmpty())
            words << QString::fromLatin1(r.text);
        for (const ImapValue &v : r.values)
            words << shown(v);
        out << words.join(QLatin1Char(' ')).simplified();
    }
    return out;
}
} // namespace

void TestImapConversation::answers_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QStringList>("responses");
    QTest::addColumn<int>("fault");
    const QByteArray hi = "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n";
    // Differs from the bytes sent only in "IMAP4REV1", so the parser is expected to upper-case the
    // text of a response code.
    const QString greeting = "* OK [CAPABILITY IMAP4REV1 SASL-IR AUTH=PLAIN] ready";
    QTest::newRow("greeting, tagged status with a code")
        << hi + "V1 OK [READ-ONLY] Examined\r\n"
        << QStringList {greeting, "V1 OK [READ-ONLY] Examined"} << int(Fault::None);
    // A {5} literal takes exactly the five bytes after its CR LF, and a {2+} literal takes two.
    // Both come out as quoted strings, like any other string.
    QTest::newRow("a message as a literal, and a literal+")
        << hi + "* 1 FETCH (UID 7 BODY[] {5}\r\nHello)\r\n* 2 FETCH (BODY[] {2+}\r\nhi UID 8)\r\n"
        << QStringList {greeting, "* 1 FETCH (UID 7 BODY[] \"Hello\")", "* 2 FETCH (BODY[] \"hi\" UID 8)"}
        << int(Fault::None);
    // What the literal holds is never read as protocol: a line end, a literal's mark, a bracket.
    QTest::newRow("a literal holding what looks like protocol")
        << hi + "* 2 FETCH (BODY[] {14}\r\nx {3}\r\n) V1 OK UID 9)\r\n"
        << QStringList {greeting, "* 2 FETCH (BODY[] \"x {3} ) V1 OK\" UID 9)"} << int(Fault::None);
    // Backslash flags stay atoms, the escaped quotes inside a quoted string are unescaped, and NIL
    // is recognised two lists deep.
    QTest::newRow("quoted strings, NIL, nested lists")
        << hi + "* LIST (\\HasNoChildren \\Junk) \"/\" \"Spam \\\"x\\\"\"\r\n* 3 FETCH (UID 1 X (a (b NIL)))\r\n"
        << QStringList {greeting, "* LIST (\\HasNoChildren \\Junk) \"/\" \"Spam \"x\"\"",
                        "* 3 FETCH (UID 1 X (a (b NIL)))"}
        << int(Fault::None);
    // The continuation's text is kept as sent, and untagged answers appear in arrival order around
    // the tagged one.
    QTest::newRow("a challenge, untagged answers in any order, BYE")
        << hi + "+ dGVzdA==\r\n* 3 EXISTS\r\n* 1 RECENT\r\nV2 NO [UNAVAILABLE] later\r\n* BYE going down\r\n"
        << QStringList {greeting,          "+ dGVzdA==", "* 3 EXISTS", "* 1 RECENT", "V2 NO [UNAVAILABLE] later",
                        "* BYE going down"}
        << int(Fault::None);
    // The very first line is not an IMAP response, so no response is queued. The row's only line
    // is what strayLine() holds, substituted in answers().
    QTest::newRow("not IMAP") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n")
                              << QStringList {"HTTP/1.1 400 Bad Request"} << int(Fault::NotImap);
    // Over a million bytes with no line end after the greeting. The greeting must still come out
    // before the fault.
    QTest::newRow("endless line") << hi + QByteArray(1100000, 'x') << QStringList {greeting} << int(Fault::EndlessLine);
    // The announced 5000 bytes exceed the limit of 1000 set in answers(). The fault must come from
    // the announcement alone, since only two literal bytes follow.
    QTest::newRow("a literal beyond the limit")
        << hi + "* 1 FETCH (BODY[] {5000}\r\nxx" << QStringList {greeting} << int(Fault::Oversized);
}

void TestImapConversation::answers()
{
    QFETCH(QByteArray, server);
    QFETCH(QStringList, responses);
    QFETCH(int, fault);
    // Splitting the 1.1 MB row at every byte would build a million conversations. With a step of
    // 100000 it is split at about a dozen points, while every shorter row is split at every byte.
    const qsizetype step = server.size() > 5000 ? 100000 : 1;
    // The bound is inclusive, so both "everything then nothing" and "nothing then everything" are
    // tried.
    for (qsizetype split = 0; split <= server.size(); split += step) {
        // A new conversation for every split, so no parser state carries over from the previous
        // split.
        ImapConversation c;
        c.setLimit(1000);
        c.feed(server.left(split));
        QStringList got = responsesOf(c);
        c.feed(server.mid(split));
        got += responsesOf(c);
        // A row that ends in a fault keeps whatever came before it, and nothing of it.
        if (fault == int(Fault::NotImap))
            got = QStringList {QString::fromLatin1(c.strayLine()).trimmed()};
        QVERIFY2(got == responses, qPrintable(QStringLiteral("split at %1: %2").arg(split).arg(got.join(" | "))));
        QCOMPARE(int(c.fault()), fault);
    }
}

// A CR LF in a command and a bare LF in a challenge answer are both refused. The next accepted
// command still gets tag V1, and the outgoing bytes hold only that one line, so a refused command
// neither uses a tag nor queues anything.
void TestImapConversation::commandsCannotSmuggleLines()
{
    ImapConversation c;
    QVERIFY(c.send("LOGIN a b\r\nV9 DELETE INBOX").isEmpty());
    QVERIFY(!c.answerChallenge("abc\ndef"));
    QCOMPARE(c.send("CAPABILITY"), QByteArray("V1"));
    QCOMPARE(c.takeOutgoing(), QByteArray("V1 CAPABILITY\r\n"));
    // Quotes and backslashes inside are escaped with a backslash, and the whole is wrapped in
    // quotes.
    QCOMPARE(imapQuoted("a \"b\" \\c"), QByteArray("\"a \\\"b\\\" \\\\c\""));
}

void TestImapConversation::mailboxNames()
{
    // Each pair is checked in both directions. A non-ASCII run travels between "&" and "-", a
    // literal "&" becomes "&-", and "/" stays plain between encoded runs.
    for (const auto &[name, sent] : {std::pair {QString::fromUtf8("Entwürfe"), QByteArray("Entw&APw-rfe")},
                                     std::pair {QStringLiteral("Tom & Jerry"), QByteArray("Tom &- Jerry")},
                                     std::pair {QString::fromUtf8("日本語/受信"), QByteArray("&ZeVnLIqe-/&U9dP4Q-")}}) {
        QCOMPARE(toModifiedUtf7(name), sent);
        QCOMPARE(fromModifiedUtf7(sent), name);
    }
}

QTEST_GUILESS_MAIN(TestImapConversation)
#include "tst_imapconversation.moc"
