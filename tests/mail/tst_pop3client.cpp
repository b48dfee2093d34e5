// The POP3 client against scripted servers, in process: what it sends, line by line, and what
// it makes of the answers.
#include "mail/pop3/pop3client.h"
#include "scriptedlink.h"

#include <QtTest>

// Each slot plays a script of "C:" lines the client must send and "S:" lines the server answers,
// in order; a bare "TLS" entry stands where the link turns encrypted, and play->encrypted records
// whether that point was reached.
class TestPop3Client : public QObject {
    Q_OBJECT
private slots:
    void signsInAsTheServerAllows_data();
    void signsInAsTheServerAllows();
    void theFirstMessageComesAlone();
};

namespace {
// What the server offers, as CAPA lists it, then its end.
QByteArrayList capabilities(const QByteArrayList &offered)
{
    // The client must send CAPA first; each offered capability becomes a server line and the lone
    // dot closes the multi-line answer, so an empty list still gives a complete answer of +OK and
    // the dot.
    QByteArrayList lines {"C: CAPA", "S: +OK"};
    for (const QByteArray &line : offered)
        lines << "S: " + line;
    return lines << "S: .";
}

// After the sign-in: the capabilities asked again, then a mailbox of two messages listed with
// LIST and UIDL pipelined.
QByteArrayList listing()
{
    // LIST and UIDL both go out before either answer arrives, with PIPELINING offered here; the
    // two messages carry uid-one and uid-two, which is why successful rows expect a mailbox of 2
    // whose last uid is "uid-two".
    return capabilities({"UIDL", "PIPELINING"})
        + QByteArrayList {"C: LIST", "C: UIDL", "S: +OK 2 messages", "S: 1 120",     "S: 2 80",
                          "S: .",    "S: +OK",  "S: 1 uid-one",      "S: 2 uid-two", "S: ."};
}
} // namespace

void TestPop3Client::signsInAsTheServerAllows_data()
{
    QTest::addColumn<bool>("tls"); // a TLS port, else a plain one
    QTest::addColumn<QString>("token"); // OAuth 2.0, else the password
    QTest::addColumn<QByteArrayList>("script");
    QTest::addColumn<int>("failure"); // MailFailure
    QTest::addColumn<int>("messages"); // listed once signed in

    // The PLAIN initial response is NUL, user, NUL, password: 1 + 14 + 1 + 6 = 22 bytes, given
    // with its length because the literal starts with a NUL and would otherwise end there.
    const QByteArray plain = base64(QByteArray("\0me@example.org\0secret", 22));
    const int ok = int(MailFailure::None);
    // After STLS the capabilities are asked again over the encrypted link before AUTH PLAIN; tls
    // is false and the row succeeds, so play->encrypted must come out true.
    QTest::newRow("STLS on a plain port, then SASL PLAIN") << false << QString()
                                                           << QByteArrayList {"S: +OK ready"}
            + capabilities({"STLS", "SASL PLAIN"}) + QByteArrayList {"C: STLS", "S: +OK begin", "TLS"}
            + capabilities({"SASL PLAIN", "UIDL"}) + QByteArrayList {"C: AUTH PLAIN " + plain, "S: +OK signed in"}
            + listing() << ok << 2;
    // CAPA on a plain port lacks STLS and the script holds no further client line, so signIn must
    // fail with NoEncryption before any user name or password goes out.
    QTest::newRow("no STLS on a plain port: nothing sent")
        << false << QString() << QByteArrayList {"S: +OK ready"} + capabilities({"USER"})
        << int(MailFailure::NoEncryption) << 0;
    // With only SASL LOGIN offered, the user name and the password each go base64-encoded, one per
    // server prompt.
    QTest::newRow("SASL LOGIN alone") << true << QString()
                                      << QByteArrayList {"S: +OK ready"} + capabilities({"SASL LOGIN"})
            + QByteArrayList {"C: AUTH LOGIN",
                              "S: + " + base64("Username:"),
                              "C: " + base64("me@example.org"),
                              "S: + " + base64("Password:"),
                              "C: " + base64("secret"),
                              "S: +OK signed in"}
            + listing() << ok << 2;
    QTest::newRow("USER and PASS") << true << QString()
                                   << QByteArrayList {"S: +OK ready"} + capabilities({"USER"})
            + QByteArrayList {"C: USER me@example.org", "S: +OK", "C: PASS secret", "S: +OK signed in"} + listing()
                                   << ok << 2;
    // With a token set, XOAUTH2 is chosen although PLAIN is offered too; the initial response
    // separates user and bearer token with \1 bytes and ends with two of them.
    QTest::newRow("XOAUTH2") << true << QStringLiteral("t0ken")
                             << QByteArrayList {"S: +OK ready"} + capabilities({"SASL XOAUTH2 PLAIN"})
            + QByteArrayList {"C: AUTH XOAUTH2 " + base64("user=me@example.org\1auth=Bearer t0ken\1\1"),
                              "S: +OK signed in"}
            + listing() << ok << 2;
    // The IN-USE code on PASS must become MailFailure::InUse, and no listing follows, so the
    // mailbox stays empty.
    QTest::newRow("mailbox in use") << true << QString()
                                    << QByteArrayList {"S: +OK ready"} + capabilities({"USER"})
            + QByteArrayList {"C: USER me@example.org", "S: +OK", "C: PASS secret",
                              "S: -ERR [IN-USE] another session holds the mailbox"}
                                    << int(MailFailure::InUse) << 0;
    // -ERR [AUTH] on AUTH PLAIN must become LoginDenied, not a generic failure.
    QTest::newRow("password refused") << true << QString()
                                      << QByteArrayList {"S: +OK ready"} + capabilities({"SASL PLAIN"})
            + QByteArrayList {"C: AUTH PLAIN " + plain, "S: -ERR [AUTH] no"}
                                      << int(MailFailure::LoginDenied) << 0;
}

void TestPop3Client::signsInAsTheServerAllows()
{
    QFETCH(bool, tls);
    QFETCH(QString, token);
    QFETCH(QByteArrayList, script);
    QFETCH(int, failure);
    QFETCH(int, messages);
    // The row's tls picks a TLS port or a plain one; an empty token means the password is used.
    MailAccount account = scriptedAccount(MailProtocol::Pop3, tls, token);
    auto play = std::make_shared<ScriptedPlay>(script);
    Pop3Client client(account, {}, scriptedLinks(play));
    const MailResult result = client.signIn();
    // The message adds the result's text and play->where(), so a mismatch shows what the client
    // made of it and how far the script got.
    QVERIFY2(int(result.kind()) == failure, qPrintable(result.text() + QStringLiteral("; ") + play->where()));
    QVERIFY2(play->playedOut(), qPrintable(play->where()));
    // Only a plain-port row that signs in goes through STLS; TLS-port rows never switch, and the
    // failing plain-port row stops before STLS.
    QCOMPARE(play->encrypted, !tls && failure == int(MailFailure::None));
    QCOMPARE(client.mailbox().size(), messages);
    if (messages > 0)
        QCOMPARE(client.mailbox().last().uid, QStringLiteral("uid-two"));
}

void TestPop3Client::theFirstMessageComesAlone()
{
    // On a slow link a whole batch takes long to come: the first is one message, so the first
    // row shows at once; the next batch goes out before it is handed on.
    auto play = std::make_shared<ScriptedPlay>(
        QByteArrayList {"S: +OK ready"} + capabilities({"USER"})
        + QByteArrayList {"C: USER me@example.org", "S: +OK", "C: PASS secret", "S: +OK signed in"} + listing()
        + QByteArrayList {"C: RETR 1", "C: LIST 1", "S: +OK", "S: Subject: one", "S: ", "S: One.", "S: .",
                          "S: +OK 1 120", "C: RETR 2", "C: LIST 2", "S: +OK", "S: Subject: two", "S: ", "S: .",
                          "S: +OK 2 80"});
    // The script wants RETR 1 and LIST 1 answered before RETR 2 and LIST 2 are sent; message 2 has
    // an empty body, so its data is only the header and blank line.
    Pop3Client client(scriptedAccount(MailProtocol::Pop3, true, {}), {}, scriptedLinks(play));
    QVERIFY2(client.signIn().ok(), qPrintable(play->where()));
    QList<qint32> got;
    // The callback records each number, negated when its result failed, and returns true to go on;
    // got must end as {1, 2}, both succeeded and in order.
    const MailResult result = client.fetch({1, 2}, [&](qint32 number, const MailResult &r, QByteArray) {
        got << (r.ok() ? number : -number);
        return true;
    });
    QVERIFY2(result.ok() && play->playedOut(), qPrintable(result.text() + QStringLiteral("; ") + play->where()));
    QCOMPARE(got, (QList<qint32> {1, 2}));
}

QTEST_GUILESS_MAIN(TestPop3Client)
#include "tst_pop3client.moc"
