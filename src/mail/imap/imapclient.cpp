#include "imapclient.h"
#include "mail/net/mailconnection.h"
#include "mail/net/saslpayload.h"
#include "imapfolders.h"

#include <QElapsedTimer>
#include <QSet>
#include <QUrl>
#include <algorithm>

namespace {
// A batch of messages asked for at once: enough to keep a slow link busy, few enough bytes to
// keep memory small. Two batches are in flight.
constexpr qsizetype kBatchMessages = 128;
constexpr qint64 kBatchBytes = 8 * 1024 * 1024;
// A message and the words around it in its FETCH answer.
constexpr qint64 kLargestAnswer = kLargestMessage + 64 * 1024;
// Answers to one command beyond this are no mailbox's (a folder of four million messages lists in
// fewer): a server cannot keep a run going, or fill memory, with them.
constexpr qint64 kMostAnswers = 4'000'000;

// "1,3,5:9" for a set of UIDs.
QByteArray uidSet(QList<qint64> uids)
{
    std::sort(uids.begin(), uids.end());
    QByteArray set;
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype j = i;
        while (j + 1 < uids.size() && uids.at(j + 1) == uids.at(j) + 1)
            ++j;
        set += (set.isEmpty() ? "" : ",") + QByteArray::number(uids.at(i))
            + (j > i ? ":" + QByteArray::number(uids.at(j)) : QByteArray());
        i = j + 1;
    }
    return set;
}

// An untagged answer that says nothing of the command in hand (RFC 3501 7.3, 7.4 and a bare
// OK): the mailbox's size, flags, a message gone, a notice.
bool isNotice(const ImapResponse &response)
{
    static const QList<QByteArray> notices {"EXISTS", "RECENT", "EXPUNGE", "FLAGS"};
    return notices.contains(response.name) || (response.name == "OK" && response.codeName().isEmpty());
}

// The answers of the batches in flight: the bodies asked for, each kept until its batch is
// handed on. A server may answer the batches in flight interleaved, so what is held is bound
// by the sizes it listed for all of them together.
struct BatchIntake {
    QHash<qint64, QByteArray> arrived; // by UID
    QSet<qint64> asked; // the UIDs of the batches in flight: what else comes is not kept
    qint64 claimed = 0; // the listed sizes of the batches in flight
    int unsized = 0; // batches in flight whose size the server did not list: no bound then
    qint64 held = 0;

    void asking(qint64 listed) { listed < 0 ? ++unsized : claimed += listed; }
    void handedOn(qint64 listed) { listed < 0 ? --unsized : claimed -= listed; }
    QByteArray takeBody(qint64 uid)
    {
        asked.remove(uid);
        QByteArray body = arrived.take(uid);
        held -= body.size();
        return body;
    }
    // False when the batches bring more than their listed sizes allow: they are not believed.
    bool take(const ImapResponse &u)
    {
        if (u.name != "FETCH" || u.values.isEmpty())
            return true;
        const ImapValue body = u.values.first().valueOf("BODY[]");
        bool ok = false;
        const qint64 uid = u.values.first().valueOf("UID").text.toLongLong(&ok);
        // An answer for a message not asked for (another session's flags, new mail) is passed over.
        if (!ok || body.kind != ImapValue::Kind::String || !asked.contains(uid))
            return true;
        held += body.text.size() - arrived.value(uid).size();
        if (unsized == 0 && held > claimed + qMax<qint64>(64 * 1024, claimed / 4))
            return false;
        arrived.insert(uid, body.text);
        return true;
    }
};

// What became of a message its batch did not bring: deleted or moved since the listing when the
// batch ended OK, a fault when the server declined it.
MailResult notBrought(bool declined, const QString &said)
{
    if (!declined)
        return MailResult::failure(MailFailure::Vanished, QStringLiteral("the message is no longer on the server"));
    return MailResult::failure(MailFailure::ServerError, QStringLiteral("the server refused it (%1)").arg(said));
}
} // namespace

ImapClient::ImapClient(MailAccount account, MailLink::Progress progress, MailLinkMaker linkMaker)
    : m_link(std::move(account), std::move(progress), std::move(linkMaker), QStringLiteral("an IMAP mail server"))
{
    m_conversation.setLimit(kLargestAnswer);
}

ImapClient::~ImapClient() { signOut(); }

QString ImapClient::said(const ImapResponse &response) const { return printableServerText(response.text); }

MailResult ImapClient::protocolFault()
{
    switch (m_conversation.fault()) {
    case ImapConversation::Fault::Oversized:
        return m_link.fail(MailFailure::Incomplete,
                           QStringLiteral("the server sent an answer larger than any message"));
    case ImapConversation::Fault::EndlessLine:
        return m_link.endlessLine();
    default:
        return m_link.strayAnswer(m_conversation.strayLine());
    }
}

MailResult ImapClient::awaitResponse(ImapResponse *response, Phase phase, qint64 expected)
{
    if (MailResult r = m_link.converse(m_conversation, phase, expected); !r.ok())
        return r;
    if (!m_conversation.hasResponse())
        return protocolFault();
    *response = m_conversation.takeResponse();
    learnCapabilities(*response);
    if (response->kind == ImapResponse::Kind::Untagged && response->name == "BYE") {
        // The server is closing the connection (shutting down, or a limit reached).
        const QString why =
            QStringLiteral("the mail server %1 closed the connection (%2)").arg(m_link.account().host, said(*response));
        if (response->codeName() == "UNAVAILABLE")
            return m_link.fail(MailFailure::TryLater,
                               QStringLiteral("The mail server asks to come back later: %1.").arg(why));
        return m_link.fail(phase == Phase::Transfer ? MailFailure::Incomplete : MailFailure::Unreachable, why);
    }
    return {};
}

MailResult ImapClient::awaitTagged(const QByteArray &tag, ImapResponse *done, const Untagged &untagged, Phase phase,
                                   qint64 expected, const Later &later)
{
    // Notices (new mail, flags, a bare OK) say nothing of the command: a server that sends only
    // them is as silent as one that sends nothing, however often they come.
    const MailAccount &account = m_link.account();
    const qint64 quietLimitMs = 1000LL * (phase == Phase::Transfer ? account.stallSeconds : account.connectSeconds);
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    for (qint64 answers = 0;; ++answers) {
        if (answers > kMostAnswers)
            return endlessAnswers();
        ImapResponse response;
        if (MailResult r = awaitResponse(&response, phase, expected); !r.ok())
            return r;
        if (response.kind == ImapResponse::Kind::Tagged) {
            // Commands in flight may end in any order (RFC 3501 5.5): a later one's end is kept.
            if (response.tag != tag && (later.tag.isEmpty() || response.tag != later.tag || !later.done->tag.isEmpty()))
                return m_link.answersAstray();
            if (response.tag != tag) {
                *later.done = std::move(response);
                continue;
            }
            *done = std::move(response);
            return {};
        }
        if (response.kind == ImapResponse::Kind::Continue)
            return m_link.fail(MailFailure::ProtocolFault,
                               QStringLiteral("the server asked for more than the command had"));
        if (!isNotice(response))
            sinceAnswer.restart();
        else if (sinceAnswer.elapsed() >= quietLimitMs)
            return m_link.fail(phase == Phase::Transfer ? MailFailure::Incomplete : MailFailure::Unreachable,
                               QStringLiteral("the mail server %1 sent nothing but notices for %2 seconds")
                                   .arg(account.host)
                                   .arg(quietLimitMs / 1000));
        if (untagged && !untagged(response))
            return m_link.fail(MailFailure::Incomplete, QStringLiteral("the server sent more than it announced"));
    }
}

MailResult ImapClient::endlessAnswers()
{
    return m_link.fail(
        MailFailure::ProtocolFault,
        QStringLiteral("The mail server %1 sent more answers than any mailbox needs.").arg(m_link.account().host));
}

MailResult ImapClient::command(const QByteArray &line, ImapResponse *done, const Untagged &untagged)
{
    const QByteArray tag = m_conversation.send(line);
    if (tag.isEmpty())
        return m_link.unsentLine();
    return awaitTagged(tag, done, untagged);
}

MailResult ImapClient::readGreeting()
{
    ImapResponse greeting;
    if (MailResult r = awaitResponse(&greeting, Phase::SigningIn, -1); !r.ok())
        return r;
    if (greeting.kind != ImapResponse::Kind::Untagged || (greeting.name != "OK" && greeting.name != "PREAUTH"))
        return m_link.turnedAway(greeting.text);
    // Signed in already (RFC 3501 7.1.4): the session may not be encrypted after that.
    m_preauthenticated = greeting.name == "PREAUTH";
    if (m_preauthenticated && !m_link.account().tls)
        return m_link.noEncryption();
    return {};
}

void ImapClient::learnCapabilities(const ImapResponse &response)
{
    // Listed in an answer of their own, or in the code of a greeting or a sign-in's OK.
    if (response.kind == ImapResponse::Kind::Untagged && response.name == "CAPABILITY") {
        m_capabilities.clear();
        for (const ImapValue &v : response.values)
            m_capabilities << v.text.toUpper();
    } else if (response.kind != ImapResponse::Kind::Continue && response.codeName() == "CAPABILITY") {
        m_capabilities = response.codeArgument().toUpper().split(' ');
    } else {
        return;
    }
    ++m_capabilityLists;
}

MailResult ImapClient::readCapabilities()
{
    ImapResponse done;
    if (MailResult r = command("CAPABILITY", &done); !r.ok())
        return r;
    return done.ok() ? MailResult()
                     : m_link.fail(MailFailure::ProtocolFault,
                                   QStringLiteral("The mail server %1 would not say what it offers: %2")
                                       .arg(m_link.account().host, said(done)));
}

MailResult ImapClient::startTls()
{
    if (m_link.account().tls)
        return {};
    if (!m_capabilities.contains("STARTTLS"))
        return m_link.noEncryption();
    ImapResponse done;
    if (MailResult r = command("STARTTLS", &done); !r.ok())
        return r;
    if (!done.ok())
        return m_link.noEncryption();
    // Whatever the server sent in the clear after its answer could pose as answers from behind
    // the encryption, and what it offered in the clear is asked again (RFC 3501 6.2.1).
    m_conversation = ImapConversation();
    m_conversation.setLimit(kLargestAnswer);
    if (MailResult r = m_link.encrypt(); !r.ok())
        return r;
    m_capabilities.clear();
    return readCapabilities();
}

MailResult ImapClient::sasl(const QByteArray &mechanism, const QList<QByteArray> &responses)
{
    // With SASL-IR the first response goes with the command (RFC 4959); the rest answer the
    // server's challenges. A refused token comes as a challenge holding the error: an empty
    // line ends the exchange.
    const bool initial = m_capabilities.contains("SASL-IR") && responses.size() == 1;
    const QByteArray tag = m_conversation.send(
        "AUTHENTICATE " + mechanism
            + (initial ? ' ' + (responses.first().isEmpty() ? "=" : responses.first().toBase64()) : ""),
        true);
    qsizetype next = initial ? 1 : 0;
    for (qint64 answers = 0;; ++answers) {
        ImapResponse response;
        if (MailResult r = awaitResponse(&response, Phase::SigningIn, -1); !r.ok())
            return r;
        // Past the responses and the one empty line that ends a refusal, a server that asks on
        // would keep the sign-in going for ever.
        if (answers > kMostAnswers || (response.kind == ImapResponse::Kind::Continue && next > responses.size()))
            return endlessAnswers();
        if (response.kind == ImapResponse::Kind::Continue) {
            m_conversation.answerChallenge(next < responses.size() ? responses.at(next).toBase64() : QByteArray());
            ++next;
            continue;
        }
        if (response.kind != ImapResponse::Kind::Tagged)
            continue;
        if (response.tag != tag)
            return m_link.answersAstray();
        return response.ok() ? MailResult() : refused(response);
    }
}

MailResult ImapClient::authenticate()
{
    const SaslOffered offered = [this](const QByteArray &mechanism) {
        return m_capabilities.contains("AUTH=" + mechanism);
    };
    if (!m_link.account().accessToken.isEmpty()) {
        const SaslExchange oauth = oauthExchange(m_link.account(), offered);
        if (oauth.mechanism.isEmpty())
            return m_link.noOAuth();
        return sasl(oauth.mechanism, oauth.responses);
    }
    const SaslExchange exchange = passwordExchange(m_link.account(), offered);
    if (exchange.mechanism == "PLAIN")
        return sasl(exchange.mechanism, exchange.responses);
    if (!m_capabilities.contains("LOGINDISABLED")) {
        const QByteArray tag = m_conversation.send("LOGIN " + imapQuoted(m_link.account().user.toUtf8()) + ' '
                                                       + imapQuoted(m_link.account().password.toUtf8()),
                                                   true);
        ImapResponse done;
        if (MailResult r = awaitTagged(tag, &done, {}); !r.ok())
            return r;
        return done.ok() ? MailResult() : refused(done);
    }
    if (!exchange.mechanism.isEmpty())
        return sasl(exchange.mechanism, exchange.responses);
    return m_link.fail(MailFailure::LoginDenied,
                       QStringLiteral("The mail server offers no way to sign in with a password; nothing was sent."));
}

MailResult ImapClient::refused(const ImapResponse &response)
{
    // RFC 5530: what the refusal means, where the server says.
    const QByteArray code = response.codeName();
    if (code == "UNAVAILABLE")
        return m_link.passingFault(response.text);
    if (code == "INUSE")
        return m_link.inUse(response.text);
    return m_link.refusedCredentials(response.text);
}

MailResult ImapClient::examine()
{
    ImapResponse done;
    m_exists = 0;
    m_uidValidity.clear();
    const MailResult r =
        command("EXAMINE " + imapQuoted(toModifiedUtf7(m_link.account().folder)), &done, [this](const ImapResponse &u) {
            if (u.name == "EXISTS")
                m_exists = u.number;
            else if (u.name == "OK" && u.codeName() == "UIDVALIDITY")
                m_uidValidity = u.codeArgument();
            return true;
        });
    if (!r.ok())
        return r;
    if (done.codeName() == "UNAVAILABLE")
        return refused(done);
    if (!done.ok())
        return m_link.fail(MailFailure::FolderUnusable,
                           QStringLiteral("The mail server %1 would not open the folder %2: %3")
                               .arg(m_link.account().host, m_link.account().folder, said(done)));
    // RFC 3501: a 32-bit number. It is part of every message's id: a longer one is no server's.
    if (!m_uidValidity.isEmpty() && !isImapNumber(m_uidValidity))
        return m_link.fail(MailFailure::ProtocolFault,
                           QStringLiteral("The mail server %1 gave the folder %2 an id that is no number.")
                               .arg(m_link.account().host, m_link.account().folder));
    // Numbered anew since this client first opened it (a sign-in again after a break): the
    // messages the run still asks for by their old numbers are not gone, the folder failed.
    if (!m_firstUidValidity.isEmpty() && m_uidValidity != m_firstUidValidity)
        return m_link.fail(MailFailure::FolderUnusable,
                           QStringLiteral("The mail server %1 numbered the messages of the folder %2 anew while they "
                                          "were read; run the export again.")
                               .arg(m_link.account().host, m_link.account().folder));
    m_firstUidValidity = m_uidValidity;
    return {};
}

MailResult ImapClient::listMessages()
{
    m_mailbox.clear();
    m_uidOf.clear();
    m_sizeOf.clear();
    if (m_exists == 0)
        return {};
    QList<std::pair<qint64, qint64>> found; // UID and size
    ImapResponse done;
    const MailResult r = command("UID FETCH 1:* (UID RFC822.SIZE)", &done, [&](const ImapResponse &u) {
        if (u.name != "FETCH" || u.values.isEmpty())
            return true;
        bool uidOk = false, sizeOk = false;
        const QByteArray uidText = u.values.first().valueOf("UID").text;
        const qint64 uid = isImapNumber(uidText) ? uidText.toLongLong(&uidOk) : 0;
        const qint64 size = u.values.first().valueOf("RFC822.SIZE").text.toLongLong(&sizeOk);
        if (uidOk && uid > 0)
            found.append({uid, sizeOk ? size : -1});
        return true;
    });
    if (!r.ok())
        return r;
    if (!done.ok())
        return m_link.fail(MailFailure::ServerError,
                           QStringLiteral("The mail server %1 would not list the folder %2: %3")
                               .arg(m_link.account().host, m_link.account().folder, said(done)));
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end(), [](auto a, auto b) { return a.first == b.first; }),
                found.end());
    for (qsizetype i = 0; i < found.size(); ++i) {
        const qint32 number = qint32(i + 1);
        m_uidOf.insert(number, found.at(i).first);
        m_sizeOf.insert(number, found.at(i).second);
        m_mailbox.append(
            {number, found.at(i).second,
             imapMessageId(QString::fromLatin1(m_uidValidity), found.at(i).first, m_link.account().folder)});
    }
    return {};
}

QString ImapClient::idScope() const
{
    return m_uidValidity.isEmpty() || m_link.account().folder.isEmpty()
        ? QString()
        : imapIdScope(QString::fromLatin1(m_uidValidity), m_link.account().folder);
}

MailResult ImapClient::listFolders()
{
    m_folders.clear();
    m_notes.clear();
    QList<MailFolder> all;
    QStringList everything; // the folders marked \All (RFC 6154), as Gmail's "All Mail"
    bool marked = false; // the server marks its junk or trash folder
    QList<MailFolder> selectable; // every folder that can be opened, junk and trash too
    ImapResponse done;
    const bool extended = m_capabilities.contains("SPECIAL-USE") && m_capabilities.contains("LIST-EXTENDED");
    const MailResult r = command(
        extended ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\"", &done, [&](const ImapResponse &u) {
            if (u.name != "LIST" || u.values.size() < 3 || u.values.at(0).kind != ImapValue::Kind::List)
                return true;
            QSet<QByteArray> flags;
            for (const ImapValue &flag : u.values.at(0).list)
                flags.insert(flag.text.toLower());
            marked = marked || flags.contains("\\junk") || flags.contains("\\trash");
            if (flags.contains("\\noselect") || flags.contains("\\nonexistent"))
                return true;
            const QString name = fromModifiedUtf7(u.values.at(2).text);
            const QString delimiter = QString::fromLatin1(u.values.at(1).text);
            QStringList levels = delimiter.isEmpty() ? QStringList {name} : name.split(delimiter);
            selectable.append({name, levels.join(QLatin1Char('/'))});
            if (flags.contains("\\junk") || flags.contains("\\trash"))
                return true;
            all.append(selectable.last());
            if (flags.contains("\\all"))
                everything << name;
            return true;
        });
    if (!r.ok())
        return r;
    if (!done.ok())
        return m_link.fail(
            MailFailure::ServerError,
            QStringLiteral("The mail server %1 would not list its folders: %2").arg(m_link.account().host, said(done)));
    if (!m_link.account().folder.isEmpty()) { // listed for a choice: all of them
        m_folders = selectable;
        return {};
    }
    if (!m_link.account().wantedFolders.isEmpty()) {
        m_folders = wantedAmong(selectable, m_link.account().wantedFolders);
        return {};
    }
    // Two folders that each hold all mail would give every message twice: the first is read.
    if (everything.size() > 1)
        m_notes << QStringLiteral("The mail server %1 marks %2 folders as holding all mail (%3); only %4 is read.")
                       .arg(m_link.account().host)
                       .arg(everything.size())
                       .arg(everything.join(QStringLiteral(", ")), everything.first());
    for (const MailFolder &folder : std::as_const(all))
        if ((everything.isEmpty() || folder.name == everything.first()) && (marked || !junkOrTrashByName(folder.path)))
            m_folders.append(folder);
    return {};
}

MailResult ImapClient::signIn()
{
    signOut();
    if (MailResult unsafe = checkCredentials(m_link.account()); !unsafe.ok())
        return unsafe;
    m_capabilities.clear();
    m_capabilityLists = 0;
    m_conversation = ImapConversation();
    m_conversation.setLimit(kLargestAnswer);
    if (MailResult r = m_link.open(); !r.ok())
        return r;
    if (MailResult r = readGreeting(); !r.ok())
        return r;
    // A greeting need not list them (RFC 3501 7.1.1): STARTTLS is known only once asked.
    if (m_capabilityLists == 0)
        if (MailResult r = readCapabilities(); !r.ok())
            return r;
    if (!m_preauthenticated) {
        if (MailResult r = startTls(); !r.ok())
            return r;
        const int before = m_capabilityLists;
        if (MailResult r = authenticate(); !r.ok())
            return r;
        // What is offered once signed in (SPECIAL-USE, LIST-EXTENDED) may not have been before.
        if (m_capabilityLists == before)
            if (MailResult r = readCapabilities(); !r.ok())
                return r;
    }
    if (m_link.account().folder.isEmpty())
        return listFolders();
    for (auto step : {&ImapClient::examine, &ImapClient::listMessages})
        if (MailResult r = (this->*step)(); !r.ok())
            return r;
    return m_link.account().listFoldersToo ? listFolders() : MailResult();
}

qsizetype ImapClient::sendBatch(const QList<qint32> &numbers, qsizetype from, QByteArray *tag, qint64 *bytes,
                                QSet<qint64> *asked)
{
    QList<qint64> uids;
    qsizetype to = from;
    *bytes = 0;
    // A message whose size the server did not say goes in a batch of its own (-1: unknown).
    while (to < numbers.size() && (uids.isEmpty() || (uids.size() < kBatchMessages && *bytes < kBatchBytes))
           && *bytes >= 0) {
        const qint32 number = numbers.at(to++);
        if (!m_uidOf.contains(number))
            continue;
        const qint64 size = m_sizeOf.value(number, -1);
        if (size < 0 && !uids.isEmpty()) {
            --to;
            break;
        }
        uids << m_uidOf.value(number);
        *bytes = size < 0 ? -1 : *bytes + size;
    }
    for (const qint64 uid : std::as_const(uids))
        asked->insert(uid);
    *tag = uids.isEmpty() ? QByteArray() : m_conversation.send("UID FETCH " + uidSet(uids) + " (UID BODY.PEEK[])");
    return to;
}

MailResult ImapClient::fetch(const QList<qint32> &numbers, const Deliver &deliver)
{
    if (!m_link.connected())
        return m_link.lost();
    BatchIntake intake;
    auto uidAt = [&](qsizetype i) { return m_uidOf.value(numbers.at(i), -1); };
    qsizetype handed = 0, to = 0; // the messages handed on; the end of the batch awaited
    bool ownerStopped = false;
    // Each message is handed on as soon as it and those before it are in, so a slow link shows
    // every message as it comes.
    auto handOn = [&](qsizetype upTo) {
        for (; handed < upTo && intake.arrived.contains(uidAt(handed)); ++handed)
            if (!deliver(numbers.at(handed), {}, intake.takeBody(uidAt(handed))))
                return !(ownerStopped = true);
        return true;
    };
    auto keep = [&](const ImapResponse &u) { return intake.take(u) && handOn(to); };
    QByteArray tag, nextTag;
    qint64 bytes = 0, nextBytes = 0;
    ImapResponse early; // the next batch's end, when the server finished it first
    qsizetype sent = sendBatch(numbers, 0, &tag, &bytes, &intake.asked);
    intake.asking(bytes);
    while (handed < numbers.size()) {
        to = sent;
        // The next batch goes out before this one is in, to keep the line busy.
        if (to < numbers.size()) {
            sent = sendBatch(numbers, to, &nextTag, &nextBytes, &intake.asked);
            intake.asking(nextBytes);
        }
        ImapResponse done;
        if (!tag.isEmpty() && early.tag == tag)
            done = std::exchange(early, ImapResponse());
        else if (!tag.isEmpty())
            if (MailResult r = awaitTagged(tag, &done, keep, Phase::Transfer, bytes, {nextTag, &early}); !r.ok()) {
                // What came before the break is handed on: the batch up to its first missing message.
                return ownerStopped || !handOn(to) ? m_link.stopped() : r;
            }
        const bool declined = !tag.isEmpty() && !done.ok();
        if (declined && done.name != "NO")
            return m_link.fail(MailFailure::ServerError,
                               QStringLiteral("the server refused to send the messages (%1)").arg(said(done)));
        intake.handedOn(bytes);
        for (; handed < to; ++handed) {
            const bool brought = intake.arrived.contains(uidAt(handed));
            QByteArray raw = intake.takeBody(uidAt(handed));
            if (!deliver(numbers.at(handed), brought ? MailResult() : notBrought(declined, said(done)), std::move(raw)))
                // The next batch's answers are on their way: the connection cannot be used again.
                return sent > to ? m_link.stopped() : MailResult();
        }
        tag = std::exchange(nextTag, QByteArray());
        bytes = nextBytes;
    }
    return {};
}

void ImapClient::signOut()
{
    // A short wait for the farewell, so the server ends the session at once.
    m_link.close(true, [this] {
        ImapResponse done;
        (void)command("LOGOUT", &done);
    });
}
