// The IMAP client against scripted servers, in process: what it sends, line by line, and what
// it makes of the answers.
#include "mail/imap/imapclient.h"
#include "scriptedlink.h"

#include <QtTest>

// Each test builds an account and a ScriptedPlay of expected "C:" lines and server "S:" lines. It
// hands the play to ImapClient through scriptedLinks, then checks the result kind, that every line
// was played, and what the client kept.
class TestImapClient : public QObject {
    Q_OBJECT
private slots:
    void signsInAsTheServerAllows_data();
    void signsInAsTheServerAllows();
    void opensTheFolderWithinBounds_data();
    void opensTheFolderWithinBounds();
    void aFolderNumberedAnewFailsTheFolder();
    void noticesAloneAreSilence();
    void fetchesWithinWhatTheServerListed_data();
    void fetchesWithinWhatTheServerListed();
    void foldersNamedAreFoundAsListed();
};

namespace {
// The sign-in's end on a TLS port whose greeting listed IMAP4rev1 and AUTH=PLAIN with SASL-IR:
// the folders listed and none of them left out.
const QByteArrayList kPlainSignIn {
    "S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready",
    "C: V1 AUTHENTICATE PLAIN " + base64(QByteArray("\0me@example.org\0secret", 22)),
    "S: V1 OK [CAPABILITY IMAP4rev1] signed in",
};
// The folders listed, INBOX alone, by the command tagged `tag`.
QByteArrayList listInbox(const QByteArray &tag = "V2")
{
    // The default tag V2 follows the V1 sign-in. The PREAUTH row passes V1, because no command
    // came before the listing.
    return {"C: " + tag + " LIST \"\" \"*\"", "S: * LIST (\\HasNoChildren) \"/\" INBOX", "S: " + tag + " OK listed"};
}
} // namespace

void TestImapClient::signsInAsTheServerAllows_data()
{
    QTest::addColumn<bool>("tls"); // a TLS port, else a plain one
    QTest::addColumn<QString>("token"); // OAuth 2.0, else the password
    QTest::addColumn<QByteArrayList>("script");
    QTest::addColumn<int>("failure"); // MailFailure
    QTest::addColumn<QStringList>("folders"); // read by --folders all

    const QStringList inbox {QStringLiteral("INBOX")};
    // Failures travel through the data table as int, so MailFailure::None is cast the same way.
    const int ok = int(MailFailure::None);
    // A plain port upgraded by STARTTLS. The "TLS" line marks the switch, and tags restart at V1
    // after it. Without SASL-IR, the PLAIN response follows the "+" continuation. The explicit
    // length 22 (1 + 14 + 1 + 6) keeps the embedded NUL bytes, which a C string would cut at the
    // first one. The OK carries no capabilities, so V3 asks again before listing.
    QTest::newRow("greeting without capabilities, plain port")
        << false << QString()
        << QByteArrayList {"S: * OK ready",
                           "C: V1 CAPABILITY",
                           "S: * CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED",
                           "S: V1 OK done",
                           "C: V2 STARTTLS",
                           "S: V2 OK go ahead",
                           "TLS",
                           "C: V1 CAPABILITY",
                           "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN",
                           "S: V1 OK done",
                           "C: V2 AUTHENTICATE PLAIN",
                           "S: +",
                           "C: " + base64(QByteArray("\0me@example.org\0secret", 22)),
                           "S: V2 OK signed in",
                           "C: V3 CAPABILITY",
                           "S: * CAPABILITY IMAP4rev1",
                           "S: V3 OK done",
                           "C: V4 LIST \"\" \"*\"",
                           "S: * LIST () \"/\" INBOX",
                           "S: V4 OK listed"}
        << ok << inbox;
    // AUTH=PLAIN is offered, but a plain port without STARTTLS must close without sending a line:
    // NoEncryption.
    QTest::newRow("no STARTTLS on a plain port: nothing sent")
        << false << QString() << QByteArrayList {"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready"}
        << int(MailFailure::NoEncryption) << QStringList();
    // Already signed in, the client goes straight to listing, using tag V1.
    QTest::newRow("PREAUTH on a TLS port: no sign-in")
        << true << QString() << QByteArrayList {"S: * PREAUTH [CAPABILITY IMAP4rev1] welcome back"} + listInbox("V1")
        << ok << inbox;
    QTest::newRow("PREAUTH on a plain port: nothing sent")
        << false << QString() << QByteArrayList {"S: * PREAUTH welcome back"} << int(MailFailure::NoEncryption)
        << QStringList();
    // LOGINDISABLED forbids the LOGIN command, so the client answers the base64 Username and
    // Password prompts of AUTH=LOGIN.
    QTest::newRow("LOGINDISABLED: SASL LOGIN")
        << true << QString()
        << QByteArrayList {"S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=LOGIN] ready",
                           "C: V1 AUTHENTICATE LOGIN",
                           "S: + " + base64("Username:"),
                           "C: " + base64("me@example.org"),
                           "S: + " + base64("Password:"),
                           "C: " + base64("secret"),
                           "S: V1 OK [CAPABILITY IMAP4rev1] signed in"}
            + listInbox()
        << ok << inbox;
    // With LOGIN forbidden and no mechanism offered, sign-in is denied before anything is sent.
    QTest::newRow("LOGINDISABLED and no mechanism: nothing sent")
        << true << QString() << QByteArrayList {"S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready"}
        << int(MailFailure::LoginDenied) << QStringList();
    // With no AUTH mechanism advertised and LOGIN allowed, user name and password go as quoted
    // strings.
    QTest::newRow("LOGIN, quoted") << true << QString()
                                   << QByteArrayList {"S: * OK [CAPABILITY IMAP4rev1] ready",
                                                      "C: V1 LOGIN \"me@example.org\" \"secret\"",
                                                      "S: V1 OK [CAPABILITY IMAP4rev1] signed in"}
            + listInbox() << ok << inbox;
    // SASL-IR puts the initial response on the AUTHENTICATE line itself.
    QTest::newRow("SASL-IR") << true << QString() << kPlainSignIn + listInbox() << ok << inbox;
    // Without SASL-IR the XOAUTH2 response follows the "+". Its fields are separated by \1 and it
    // ends in two \1 bytes.
    QTest::newRow("XOAUTH2") << true << QStringLiteral("t0ken")
                             << QByteArrayList {"S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready",
                                                "C: V1 AUTHENTICATE XOAUTH2", "S: +",
                                                "C: " + base64("user=me@example.org\1auth=Bearer t0ken\1\1"),
                                                "S: V1 OK [CAPABILITY IMAP4rev1] signed in"}
            + listInbox() << ok
                             << inbox;
    // The OAUTHBEARER response opens with the "n,a=user," header and carries the same bearer
    // fields.
    QTest::newRow("OAUTHBEARER, SASL-IR")
        << true << QStringLiteral("t0ken")
        << QByteArrayList {"S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER] ready",
                           "C: V1 AUTHENTICATE OAUTHBEARER " + base64("n,a=me@example.org,\1auth=Bearer t0ken\1\1"),
                           "S: V1 OK [CAPABILITY IMAP4rev1] signed in"}
            + listInbox()
        << ok << inbox;
    // The server's base64 error challenge must be answered with an empty line, after which its NO
    // is reported as LoginDenied.
    QTest::newRow("OAuth refused: the error challenge answered empty")
        << true << QStringLiteral("t0ken")
        << QByteArrayList {"S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready",
                           "C: V1 AUTHENTICATE XOAUTH2 " + base64("user=me@example.org\1auth=Bearer t0ken\1\1"),
                           "S: + " + base64("{\"status\":\"401\"}"),
                           "C: ", "S: V1 NO [AUTHENTICATIONFAILED] invalid credentials"}
        << int(MailFailure::LoginDenied) << QStringList();
    // A server that says more once signed in: its junk and trash folders are known by their flags.
    QTest::newRow("capabilities after sign-in, special folders")
        << true << QString()
        << QByteArrayList {"S: * OK [CAPABILITY IMAP4rev1] ready",
                           "C: V1 LOGIN \"me@example.org\" \"secret\"",
                           "S: V1 OK signed in",
                           "C: V2 CAPABILITY",
                           "S: * CAPABILITY IMAP4rev1 SPECIAL-USE LIST-EXTENDED",
                           "S: V2 OK done",
                           "C: V3 LIST \"\" \"*\" RETURN (SPECIAL-USE)",
                           "S: * LIST (\\HasNoChildren) \".\" INBOX",
                           "S: * LIST (\\HasNoChildren \\Junk) \".\" Spam",
                           "S: * LIST (\\HasNoChildren \\Trash) \".\" Bin",
                           "S: * LIST (\\Noselect \\HasChildren) \".\" Archive",
                           "S: * LIST (\\HasNoChildren) \".\" Archive.2026",
                           "S: V3 OK listed"}
        << ok << QStringList {QStringLiteral("INBOX"), QStringLiteral("Archive.2026")};
    // Without SPECIAL-USE, junk and trash are known by the names mail programs give them.
    QTest::newRow("junk and trash by name")
        << true << QString()
        << kPlainSignIn
            + QByteArrayList {"C: V2 LIST \"\" \"*\"",
                              "S: * LIST () \".\" INBOX",
                              "S: * LIST () \".\" \"Junk Email\"",
                              "S: * LIST () \".\" \"Deleted Items\"",
                              "S: * LIST () \".\" INBOX.Trash",
                              "S: * LIST () \".\" INBOX.Sent",
                              "S: * LIST () \".\" Projects.Trash",
                              "S: * LIST () \".\" Papierkorb",
                              "S: V2 OK listed"}
        << ok << QStringList {QStringLiteral("INBOX"), QStringLiteral("INBOX.Sent"), QStringLiteral("Projects.Trash")};
    // A folder flagged \All stands for every message, so it alone is read and INBOX is skipped.
    QTest::newRow("\\All: that folder alone") << true << QString()
                                              << kPlainSignIn
            + QByteArrayList {"C: V2 LIST \"\" \"*\"", "S: * LIST () \"/\" INBOX",
                              "S: * LIST (\\All) \"/\" \"[Gmail]/All Mail\"", "S: V2 OK listed"}
                                              << ok << QStringList {QStringLiteral("[Gmail]/All Mail")};
    // Of two \All folders the first listed is read, and one note records the choice; the check on
    // notes() expects exactly one for this row.
    QTest::newRow("two \\All: the first alone, and said") << true << QString()
                                                          << kPlainSignIn
            + QByteArrayList {"C: V2 LIST \"\" \"*\"", "S: * LIST (\\All) \"/\" Everything",
                              "S: * LIST (\\All) \"/\" \"[Gmail]/All Mail\"", "S: V2 OK listed"}
                                                          << ok << QStringList {QStringLiteral("Everything")};
    // BYE at the greeting without a code means Unreachable.
    QTest::newRow("BYE at the greeting") << true << QString() << QByteArrayList {"S: * BYE too many connections"}
                                         << int(MailFailure::Unreachable) << QStringList();
    // The UNAVAILABLE code turns the same BYE into TryLater.
    QTest::newRow("BYE UNAVAILABLE at the greeting")
        << true << QString() << QByteArrayList {"S: * BYE [UNAVAILABLE] come back later"} << int(MailFailure::TryLater)
        << QStringList();
}

void TestImapClient::signsInAsTheServerAllows()
{
    QFETCH(bool, tls);
    QFETCH(QString, token);
    QFETCH(QByteArrayList, script);
    QFETCH(int, failure);
    QFETCH(QStringList, folders);
    MailAccount account = scriptedAccount(MailProtocol::Imap, tls, token);
    account.folder.clear(); // every folder: the sign-in ends with LIST
    // Shared so that the test can still ask where the script stopped after the client's links have
    // used it.
    auto play = std::make_shared<ScriptedPlay>(script);
    ImapClient client(account, {}, scriptedLinks(play));
    const MailResult result = client.signIn();
    // where() tells the script position, printed along with the client's message on failure.
    QVERIFY2(int(result.kind()) == failure, qPrintable(result.text() + QStringLiteral("; ") + play->where()));
    // Every scripted line must have been consumed: nothing expected went unsent and no answer was
    // left unread.
    QVERIFY2(play->playedOut(), qPrintable(play->where()));
    // Only a plain-port sign-in that succeeds is expected to set the flag. TLS-port rows expect
    // false, so it marks a STARTTLS upgrade within the script.
    QCOMPARE(play->encrypted, !tls && failure == int(MailFailure::None));
    QStringList listed;
    for (const MailFolder &folder : client.folders())
        listed << folder.name;
    QCOMPARE(listed, folders);
    // Only rows tagged "two..." expect a note, namely the one about the duplicate \All folder.
    QCOMPARE(client.notes().size(),
             QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("two")) ? 1 : 0);
}

void TestImapClient::opensTheFolderWithinBounds_data()
{
    QTest::addColumn<QByteArrayList>("answers"); // to EXAMINE, and to the listing where asked
    QTest::addColumn<int>("failure"); // MailFailure
    QTest::addColumn<QStringList>("ids");

    // The EXAMINE answer, tagged V2 after the V1 sign-in.
    const QByteArray examined = "S: V2 OK [READ-ONLY] examined";
    // UID 99999999999 exceeds 4294967295, the largest 32-bit value, so that entry is dropped. UID
    // 7 alone gives the id "42.7.INBOX": UIDVALIDITY, UID and folder.
    const QByteArrayList listing {"C: V3 UID FETCH 1:* (UID RFC822.SIZE)", "S: * 1 FETCH (UID 7 RFC822.SIZE 10)",
                                  "S: * 2 FETCH (UID 99999999999 RFC822.SIZE 10)", "S: V3 OK fetched"};
    QTest::newRow("UIDs beyond 32 bits are no messages")
        << QByteArrayList {"S: * 2 EXISTS", "S: * OK [UIDVALIDITY 42] ids", examined} + listing
        << int(MailFailure::None) << QStringList {QStringLiteral("42.7.INBOX")};
    // An eleven-digit UIDVALIDITY is too large for 32 bits and fails the protocol. No listing is
    // scripted, and playedOut confirms that none was asked for.
    QTest::newRow("a UIDVALIDITY of eleven digits")
        << QByteArrayList {"S: * 2 EXISTS", "S: * OK [UIDVALIDITY 12345678901] ids", examined}
        << int(MailFailure::ProtocolFault) << QStringList();
    // A NO to EXAMINE makes the folder unusable instead of failing the sign-in as a whole.
    QTest::newRow("a folder refused") << QByteArrayList {"S: V2 NO no such folder"} << int(MailFailure::FolderUnusable)
                                      << QStringList();
}

void TestImapClient::opensTheFolderWithinBounds()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(int, failure);
    QFETCH(QStringList, ids);
    // A TLS port and no token, so sign-in uses the password.
    MailAccount account = scriptedAccount(MailProtocol::Imap, true, {});
    account.folder = QStringLiteral("INBOX");
    // The folder is opened with EXAMINE, read-only, right after the V1 sign-in.
    auto play = std::make_shared<ScriptedPlay>(kPlainSignIn + QByteArrayList {"C: V2 EXAMINE \"INBOX\""} + answers);
    ImapClient client(account, {}, scriptedLinks(play));
    const MailResult result = client.signIn();
    QVERIFY2(int(result.kind()) == failure, qPrintable(result.text() + QStringLiteral("; ") + play->where()));
    QVERIFY2(play->playedOut(), qPrintable(play->where()));
    QStringList listed;
    for (const MailboxEntry &entry : client.mailbox())
        listed << entry.uid;
    QCOMPARE(listed, ids);
}

void TestImapClient::aFolderNumberedAnewFailsTheFolder()
{
    // Signed in again after a break, the folder has another UIDVALIDITY: its messages are there,
    // under other numbers; nothing may be taken for gone.
    MailAccount account = scriptedAccount(MailProtocol::Imap, true, {});
    account.folder = QStringLiteral("INBOX");
    const QByteArrayList examine {"C: V2 EXAMINE \"INBOX\"", "S: * 0 EXISTS"};
    // Two sessions on one script: the first sees UIDVALIDITY 42, then LOGOUT ends it, and the
    // second sign-in sees 43.
    auto play = std::make_shared<ScriptedPlay>(
        kPlainSignIn + examine + QByteArrayList {"S: * OK [UIDVALIDITY 42] ids", "S: V2 OK examined"}
        + QByteArrayList {"C: V3 LOGOUT", "S: * BYE bye"} + kPlainSignIn + examine
        + QByteArrayList {"S: * OK [UIDVALIDITY 43] ids", "S: V2 OK examined"});
    ImapClient client(account, {}, scriptedLinks(play));
    QVERIFY2(client.signIn().ok(), qPrintable(play->where()));
    // Signing in again on the same client first logs out the earlier session, as the V3 LOGOUT in
    // the script shows. The changed UIDVALIDITY then fails the folder.
    const MailResult again = client.signIn();
    QVERIFY2(again.kind() == MailFailure::FolderUnusable,
             qPrintable(again.text() + QStringLiteral("; ") + play->where()));
    QVERIFY2(play->playedOut(), qPrintable(play->where()));
}

void TestImapClient::noticesAloneAreSilence()
{
    // A server that answers a command with notices alone ("* 1 EXISTS" every few seconds) is
    // silent: with no time allowed for silence, the first notice ends the wait.
    MailAccount account = scriptedAccount(MailProtocol::Imap, true, {});
    account.folder.clear();
    // Zero seconds of allowed silence means the first notice that is not an answer ends the wait.
    account.connectSeconds = 0;
    auto play = std::make_shared<ScriptedPlay>(
        kPlainSignIn + QByteArrayList {"C: V2 LIST \"\" \"*\"", "S: * 1 EXISTS", "S: * 2 EXISTS"});
    ImapClient client(account, {}, scriptedLinks(play));
    const MailResult result = client.signIn();
    // The failure counts as Unreachable, and its text must speak of notices.
    QVERIFY2(result.kind() == MailFailure::Unreachable && result.text().contains(QStringLiteral("notices")),
             qPrintable(result.text() + QStringLiteral("; ") + play->where()));
}

void TestImapClient::fetchesWithinWhatTheServerListed_data()
{
    QTest::addColumn<QByteArrayList>("sizes"); // the listing's answers
    QTest::addColumn<QByteArrayList>("fetching");
    QTest::addColumn<int>("failure"); // MailFailure
    // Message numbers whose callback got an ok result with non-empty bytes, in callback order. The
    // interleaved row expects {1, 2} even though UID 8 is answered first.
    QTest::addColumn<QList<qint32>>("delivered");

    // A server claiming small sizes could fill memory batch by batch: the batch is not
    // believed, and nothing of it is held on to.
    QTest::newRow("a body larger than listed")
        << QByteArrayList {"S: * 1 FETCH (UID 7 RFC822.SIZE 100)"}
        << QByteArrayList {"C: V4 UID FETCH 7 (UID BODY.PEEK[])", "S: * 1 FETCH (UID 7 BODY[] {200000}",
                           "S: " + QByteArray(200000, 'x') + ")", "S: V4 OK fetched"}
        << int(MailFailure::Incomplete) << QList<qint32> {};
    // Messages of unlisted size go one per batch; a server may run both batches at once.
    QTest::newRow("two batches interleaved, the later ending first")
        << QByteArrayList {"S: * 1 FETCH (UID 7)", "S: * 2 FETCH (UID 8)"}
        << QByteArrayList {"C: V4 UID FETCH 7 (UID BODY.PEEK[])",
                           "C: V5 UID FETCH 8 (UID BODY.PEEK[])",
                           "S: * 2 FETCH (UID 8 BODY[] {4}",
                           "S: two!)",
                           "S: V5 OK fetched",
                           "S: * 1 FETCH (UID 7 BODY[] {4}",
                           "S: one!)",
                           "S: V4 OK fetched"}
        << int(MailFailure::None) << QList<qint32> {1, 2};
}

void TestImapClient::fetchesWithinWhatTheServerListed()
{
    QFETCH(QByteArrayList, sizes);
    QFETCH(QByteArrayList, fetching);
    QFETCH(int, failure);
    QFETCH(QList<qint32>, delivered);
    MailAccount account = scriptedAccount(MailProtocol::Imap, true, {});
    account.folder = QStringLiteral("INBOX");
    // Two messages exist under UIDVALIDITY 42. The size listing is tagged V3, so fetch commands
    // start at V4.
    auto play = std::make_shared<ScriptedPlay>(kPlainSignIn
                                               + QByteArrayList {"C: V2 EXAMINE \"INBOX\"", "S: * 2 EXISTS",
                                                                 "S: * OK [UIDVALIDITY 42] ids", "S: V2 OK examined",
                                                                 "C: V3 UID FETCH 1:* (UID RFC822.SIZE)"}
                                               + sizes + QByteArrayList {"S: V3 OK fetched"} + fetching);
    ImapClient client(account, {}, scriptedLinks(play));
    QVERIFY2(client.signIn().ok(), qPrintable(play->where()));
    QList<qint32> numbers, got;
    // Numbers are taken from the mailbox in listing order and fetched as one request.
    for (const MailboxEntry &entry : client.mailbox())
        numbers << entry.number;
    const MailResult result = client.fetch(numbers, [&](qint32 number, const MailResult &r, QByteArray raw) {
        // Only successful, non-empty deliveries count; failed or empty calls are ignored.
        if (r.ok() && !raw.isEmpty())
            got << number;
        return true;
    });
    QVERIFY2(int(result.kind()) == failure, qPrintable(result.text() + QStringLiteral("; ") + play->where()));
    QCOMPARE(got, delivered);
}

void TestImapClient::foldersNamedAreFoundAsListed()
{
    // Named, a folder is split at the server's separator as every folder is (one folder, one
    // place); junk is read when named; a folder not listed keeps its name (it fails when opened).
    MailAccount account = scriptedAccount(MailProtocol::Imap, true, {});
    account.folder.clear();
    // Three named folders: one listed under the "." separator, one flagged \Junk, and one the
    // server never lists.
    account.wantedFolders =
        QStringList {QStringLiteral("Archive.2026"), QStringLiteral("Junk"), QStringLiteral("Nowhere")};
    auto play = std::make_shared<ScriptedPlay>(
        kPlainSignIn
        + QByteArrayList {"C: V2 LIST \"\" \"*\"", "S: * LIST () \".\" INBOX", "S: * LIST (\\Noselect) \".\" Archive",
                          "S: * LIST () \".\" Archive.2026", "S: * LIST (\\Junk) \".\" Junk", "S: V2 OK listed"});
    ImapClient client(account, {}, scriptedLinks(play));
    QVERIFY2(client.signIn().ok(), qPrintable(play->where()));
    QStringList found;
    for (const MailFolder &folder : client.folders())
        found << folder.name + QStringLiteral(" -> ") + folder.path;
    // "Archive.2026" is split at "." and stored as "Archive/2026". Junk keeps its path because it
    // was named. "Nowhere" keeps its name and is left to fail when opened.
    QCOMPARE(found,
             (QStringList {QStringLiteral("Archive.2026 -> Archive/2026"), QStringLiteral("Junk -> Junk"),
                           QStringLiteral("Nowhere -> Nowhere")}));
}

QTEST_GUILESS_MAIN(TestImapClient)
#include "tst_imapclient.moc"
