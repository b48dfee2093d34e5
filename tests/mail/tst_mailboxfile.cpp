/*
 * Tests splitMbox, which reads an mbox from a device and returns the offset and length of each
 * message. Each row cuts its bytes at those spans and passes them through unescapeMboxMessage
 * before comparing them with the messages the row expects. Two further tests cover refusing a
 * sparse mbox at sign-in and a session over a folder of .eml files that reports an empty file by
 * its path.
 */
#include "mail/mailboxfile.h"
#include "mail/mailsession.h"

#include <QtTest>

// An mbox cut into its messages from bytes alone: each row is the file and the messages it
// must give, unescaped.
class TestMailboxFile : public QObject {
    Q_OBJECT
private slots:
    void splitsAsItsWriterMeant_data();
    void splitsAsItsWriterMeant();
    void aSparseFileIsRefusedAtOnce();
    void anUnreadableMessageIsNamedByItsFile();
};

namespace {
// An asctime-style "From " line ending in LF; the CR LF row converts it with replace().
QByteArray separator(const char *from = "a@example.org")
{
    return QByteArray("From ") + from + " Sat Jan  1 00:00:00 2022\n";
}
} // namespace

void TestMailboxFile::splitsAsItsWriterMeant_data()
{
    QTest::addColumn<QByteArray>("mbox");
    QTest::addColumn<QList<QByteArray>>("messages");
    const QByteArray one = "Subject: one\n\nBody one.\n";
    const QByteArray two = "Subject: two\n\nBody two.\n";
    // The blank line before a separator belongs to neither message. The last message ends at end
    // of file even without that blank line, and a MAILER-DAEMON sender separates as well as any
    // other.
    QTest::newRow("mboxo, last message without a blank line")
        << separator() + one + "\n" + separator("MAILER-DAEMON") + two << QList<QByteArray> {one, two};
    // ">From" and ">>From" each lose one ">". "> From" has a space before From, so it is left
    // alone, and the trailing blank line is dropped.
    QTest::newRow("mboxrd escapes, each loses one >")
        << separator() + "Subject: q\n\n>From here\n>>From there\n> From not\n\n"
        << QList<QByteArray> {"Subject: q\n\nFrom here\n>From there\n> From not\n"};
    // The separating blank line is "\r\n" here and is dropped just as "\n" is.
    QTest::newRow("CR LF") << separator().replace("\n", "\r\n") + "Subject: one\r\n\r\nBody.\r\n\r\n"
            + separator().replace("\n", "\r\n") + "Subject: two\r\n\r\nBody.\r\n"
                           << QList<QByteArray> {"Subject: one\r\n\r\nBody.\r\n", "Subject: two\r\n\r\nBody.\r\n"};
    // A careless writer's "From " lines: no blank line before, or no date after.
    QTest::newRow("From lines inside a body")
        << separator() + "Subject: f\n\nText\n" + separator() + "\nFrom the desk of Ann\nEnd.\n"
        << QList<QByteArray> {"Subject: f\n\nText\n" + separator() + "\nFrom the desk of Ann\nEnd.\n"};
    // mboxcl2 does not escape: the length says where the message ends.
    const QByteArray counted = "Content-Length: 47\nSubject: c\n\nAbove.\n\n" + separator("x") + "Below.\n";
    // The 47 counts the body after the header's blank line: "Above.\n\n" is 8 bytes,
    // separator("x") is 32 and "Below.\n" is 7, so 8 + 32 + 7 = 47. The separator inside stays
    // part of the message.
    QTest::newRow("Content-Length over an unescaped separator")
        << separator() + counted + "\n" + separator() + two << QList<QByteArray> {counted, two};
    // The blank line after the counted message ends the file, and it must not be taken into that
    // message.
    QTest::newRow("Content-Length, the file ending in a blank line") << separator() + two + "\n" + separator() + counted
            + "\n" << QList<QByteArray> {two, counted};
    // A length of 5000 runs past the end of the file, so the split falls back to the separator
    // lines.
    QTest::newRow("Content-Length that is wrong is passed over")
        << separator() + "Content-Length: 5000\nSubject: w\n\nShort.\n\n" + separator() + two
        << QList<QByteArray> {"Content-Length: 5000\nSubject: w\n\nShort.\n", two};
    // A single body line of 200000 bytes must come out whole, not cut where one read piece ends.
    QTest::newRow("a line longer than a read piece") << separator() + "Subject: l\n\n" + QByteArray(200000, 'x')
            + "\n" << QList<QByteArray> {"Subject: l\n\n" + QByteArray(200000, 'x') + "\n"};
    // An empty file gives an empty list, not a failure, because QVERIFY(spans) still holds.
    QTest::newRow("empty") << QByteArray() << QList<QByteArray> {};
}

void TestMailboxFile::splitsAsItsWriterMeant()
{
    QFETCH(QByteArray, mbox);
    QFETCH(QList<QByteArray>, messages);
    // The spans index the same bytes the buffer reads, so mid(offset, length) cuts out exactly one
    // message.
    QBuffer buffer(&mbox);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const std::optional<std::vector<MboxSpan>> spans = splitMbox(buffer);
    QVERIFY(spans);
    QList<QByteArray> found;
    for (const MboxSpan &span : *spans)
        found << unescapeMboxMessage(mbox.mid(span.offset, span.length));
    QCOMPARE(found, messages);
}

void TestMailboxFile::aSparseFileIsRefusedAtOnce()
{
    // An mbox's first line, then 20 GB the disk does not hold: refused before it is read.
    QTemporaryDir dir;
    QFile sparse(dir.filePath(QStringLiteral("holes.mbox")));
    QVERIFY(sparse.open(QIODevice::WriteOnly));
    sparse.write(separator());
    // Grows the file to 20 GiB (20 << 30 bytes) without writing to it, leaving everything after
    // the first line as a hole. signIn must fail and say "sparse" in its text.
    QVERIFY(sparse.resize(qint64(20) << 30));
    sparse.close();
    MailboxFile mailbox(sparse.fileName());
    const MailResult result = mailbox.signIn();
    QVERIFY2(!result.ok() && result.text().contains(QStringLiteral("sparse")), qPrintable(result.text()));
}

void TestMailboxFile::anUnreadableMessageIsNamedByItsFile()
{
    // A folder of .eml files, one of them empty: its failure names it, the other is read.
    QTemporaryDir dir;
    QFile good(dir.filePath(QStringLiteral("good.eml")));
    QVERIFY(good.open(QIODevice::WriteOnly) && good.write("Subject: g\n\nGood.\n") > 0);
    good.close();
    QFile empty(dir.filePath(QStringLiteral("empty.eml")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // Only mailboxPath is set, so the session reads the folder's files.
    MailAccount account;
    account.mailboxPath = dir.path();
    MailSession session(account);
    QVERIFY(session.signIn().ok());
    QStringList failures;
    int read = 0;
    connect(&session, &MailSession::fetchFailed, this, [&](qint32, const MailResult &why) { failures << why.text(); });
    connect(&session, &MailSession::messageListed, this, [&] { ++read; });
    // The counts are checked right after the call returns, so listing here finishes before
    // listMessages returns. Two files give one listed message and one failure.
    session.listMessages(1, session.messageCount());
    QCOMPARE(read, 1);
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures[0].contains(empty.fileName()), qPrintable(failures[0]));
}

QTEST_GUILESS_MAIN(TestMailboxFile)
#include "tst_mailboxfile.moc"
