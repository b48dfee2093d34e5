#include "pop3client.h"
#include "mail/net/mailconnection.h"
#include "mail/net/saslpayload.h"

#include <QElapsedTimer>
#include <QSet>
#include <deque>
#include <vector>

namespace {
// What a message may exceed its announced size by before it counts as a runaway answer.
qint64 allowedExcess(qint64 announced) { return qMax<qint64>(64 * 1024, announced / 4); }
// A LIST or UIDL answer beyond this is not a mailbox's (a million messages fit).
constexpr qint64 kListingLimit = qint64(96) * 1024 * 1024;
// A capability list is a few dozen short lines; one beyond this is no server's.
constexpr qint64 kCapabilityLimit = 64 * 1024;
// What may be in flight at once on a server that allows pipelining: enough commands to keep
// a slow link busy, few enough announced bytes to keep memory small.
constexpr qsizetype kPipelineWindow = 256;
constexpr qint64 kPipelineBytes = 8 * 1024 * 1024;

using Answer = Pop3Conversation::Answer;

} // namespace

Pop3Client::Pop3Client(MailAccount account, Progress progress, MailLinkMaker linkMaker)
    : m_link(std::move(account), std::move(progress), std::move(linkMaker), QStringLiteral("a POP3 mail server"))
{
}

Pop3Client::~Pop3Client() { signOut(); }

bool Pop3Client::signedIn() const { return m_link.connected(); }

MailResult Pop3Client::protocolFault(qint64 expected)
{
    switch (m_conversation.fault()) {
    case Pop3Conversation::Fault::Oversized:
        return m_link.fail(MailFailure::Incomplete,
                           expected >= 0
                               ? QStringLiteral("the server sent more than it announced (%1 bytes)").arg(expected)
                               : QStringLiteral("the server's answer has no end"));
    case Pop3Conversation::Fault::EndlessLine:
        return m_link.endlessLine();
    default:
        return m_link.strayAnswer(m_conversation.strayLine());
    }
}

MailResult Pop3Client::awaitReply(Pop3Reply *reply, Phase phase, qint64 expected)
{
    if (MailResult r = m_link.converse(m_conversation, phase, expected); !r.ok())
        return r;
    if (!m_conversation.hasReply())
        return protocolFault(expected);
    *reply = m_conversation.takeReply();
    return {};
}

MailResult Pop3Client::request(const QByteArray &line, Answer answer, Pop3Reply *reply)
{
    if (!m_conversation.send(line, answer, answer == Answer::Lines ? kCapabilityLimit : -1))
        return m_link.unsentLine();
    return awaitReply(reply, MailLink::Phase::SigningIn, -1);
}

MailResult Pop3Client::startTls()
{
    if (m_link.account().tls)
        return {};
    if (!m_capabilities.contains("STLS"))
        return m_link.noEncryption();
    Pop3Reply reply;
    if (MailResult r = request("STLS", Answer::Line, &reply); !r.ok())
        return r;
    if (!reply.ok())
        return m_link.noEncryption();
    // Whatever the server sent in the clear after its answer could pose as answers from
    // behind the encryption: it goes with the old conversation.
    m_conversation = Pop3Conversation(Pop3Conversation::Start::AfterStartTls);
    if (MailResult r = m_link.encrypt(); !r.ok())
        return r;
    // What the server offered in the clear is forgotten (RFC 2595): asked again.
    return readCapabilities();
}

MailResult Pop3Client::readGreeting()
{
    Pop3Reply greeting;
    if (MailResult r = awaitReply(&greeting, MailLink::Phase::SigningIn, -1); !r.ok())
        return r;
    if (!greeting.ok())
        return m_link.turnedAway(greeting.text);
    return {};
}

QList<QByteArray> Pop3Client::saslMechanisms() const
{
    for (const QByteArray &line : m_capabilities)
        if (line.startsWith("SASL "))
            return line.mid(5).simplified().split(' ');
    return {};
}

MailResult Pop3Client::authenticate()
{
    const QList<QByteArray> offered = saslMechanisms();
    const SaslOffered offers = [&offered](const QByteArray &mechanism) { return offered.contains(mechanism); };
    if (!m_link.account().accessToken.isEmpty()) {
        const SaslExchange oauth = oauthExchange(m_link.account(), offers);
        if (oauth.mechanism.isEmpty())
            return m_link.noOAuth();
        return saslSignIn(oauth.mechanism, oauth.responses.first());
    }
    const SaslExchange exchange = passwordExchange(m_link.account(), offers);
    if (exchange.mechanism == "PLAIN")
        return saslSignIn(exchange.mechanism, exchange.responses.first());
    // A server that takes LOGIN alone refuses USER and PASS as an unknown mechanism. The
    // connection is encrypted by now (the clear text is never signed in over).
    if (exchange.mechanism == "LOGIN")
        return saslLogin(exchange.responses.at(0), exchange.responses.at(1));
    const QByteArray user = m_link.account().user.toUtf8();
    for (const QByteArray &line : {"USER " + user, "PASS " + m_link.account().password.toUtf8()}) {
        Pop3Reply reply;
        if (MailResult r = request(line, Answer::Line, &reply); !r.ok())
            return r;
        if (!reply.ok())
            return refused(reply);
    }
    return {};
}

MailResult Pop3Client::saslSignIn(const QByteArray &mechanism, const QByteArray &response)
{
    // RFC 5034: an initial response that would make the command longer than 255 octets
    // goes on a line of its own, after the server's empty challenge.
    const QByteArray encoded = response.toBase64();
    const QByteArray command = "AUTH " + mechanism + ' ' + encoded;
    Pop3Reply reply;
    if (MailResult r = request(command.size() <= 255 ? command : "AUTH " + mechanism, Answer::Line, &reply); !r.ok())
        return r;
    if (command.size() > 255 && reply.kind == Pop3Reply::Kind::Continue) {
        if (MailResult r = request(encoded, Answer::Line, &reply); !r.ok())
            return r;
    }
    // A refused token comes as a challenge holding the error; an empty line ends the exchange.
    if (reply.kind == Pop3Reply::Kind::Continue) {
        if (MailResult r = request(QByteArray(), Answer::Line, &reply); !r.ok())
            return r;
    }
    return reply.ok() ? MailResult() : refused(reply);
}

MailResult Pop3Client::saslLogin(const QByteArray &user, const QByteArray &password)
{
    // The server asks for the user name, then the password, each a challenge of its own.
    Pop3Reply reply;
    if (MailResult r = request("AUTH LOGIN", Answer::Line, &reply); !r.ok())
        return r;
    for (const QByteArray &answer : {user, password}) {
        if (reply.kind != Pop3Reply::Kind::Continue)
            break;
        if (MailResult r = request(answer.toBase64(), Answer::Line, &reply); !r.ok())
            return r;
    }
    return reply.ok() ? MailResult() : refused(reply);
}

MailResult Pop3Client::refused(const Pop3Reply &reply)
{
    // RFC 2449 and 3206: what the server's refusal means, where it says.
    if (reply.code == "IN-USE")
        return m_link.inUse(reply.text);
    if (reply.code == "LOGIN-DELAY")
        return m_link.fail(MailFailure::TryLater,
                           QStringLiteral("The mail server asks to sign in again later (the server said: %1).")
                               .arg(printableServerText(reply.text)));
    if (reply.code == "SYS/TEMP")
        return m_link.passingFault(reply.text);
    if (reply.code == "SYS/PERM")
        return m_link.fail(MailFailure::ServerError,
                           QStringLiteral("The mail server cannot sign you in (the server said: %1).")
                               .arg(printableServerText(reply.text)));
    return m_link.refusedCredentials(reply.text);
}

MailResult Pop3Client::readCapabilities()
{
    // RFC 2449: with PIPELINING the client may send commands without waiting for answers.
    m_capabilities.clear();
    Pop3Reply capabilities;
    if (MailResult r = request("CAPA", Answer::Lines, &capabilities); !r.ok())
        return r;
    for (const QByteArray &line : capabilities.data.split('\n'))
        if (!line.trimmed().isEmpty())
            m_capabilities << line.trimmed().toUpper();
    m_pipelining = m_capabilities.contains("PIPELINING") && !m_pipeliningFailed;
    return {};
}

MailResult Pop3Client::listMailbox()
{
    Pop3Conversation &conversation = m_conversation;
    conversation.send("LIST", Answer::Lines, kListingLimit);
    // With pipelining both questions go out at once: one round trip instead of two.
    if (m_pipelining)
        conversation.send("UIDL", Answer::Lines, kListingLimit);
    Pop3Reply listing, uids;
    if (MailResult r = awaitReply(&listing, MailLink::Phase::SigningIn, -1); !r.ok())
        return r;
    if (!listing.ok())
        return m_link.fail(MailFailure::ServerError,
                           QStringLiteral("The mail server %1 would not list the mailbox: %2")
                               .arg(m_link.account().host, printableServerText(listing.text)));
    if (!m_pipelining)
        conversation.send("UIDL", Answer::Lines, kListingLimit);
    if (MailResult r = awaitReply(&uids, MailLink::Phase::SigningIn, -1); !r.ok())
        return r;
    return takeListing(listing.data, uids.ok() ? uids.data : QByteArray());
}

MailResult Pop3Client::takeListing(const QByteArray &listing, const QByteArray &uidListing)
{
    const std::optional<QList<MailboxEntry>> mailbox = readMailboxListing(listing, uidListing);
    if (!mailbox)
        return m_link.fail(MailFailure::ProtocolFault,
                           QStringLiteral("The mail server %1 sent a mailbox listing that cannot be read.")
                               .arg(m_link.account().host));
    m_mailbox = *mailbox;
    m_sizeOf.clear();
    for (const MailboxEntry &entry : m_mailbox)
        m_sizeOf.insert(entry.number, entry.size);
    return {};
}

MailResult Pop3Client::signIn()
{
    signOut();
    if (MailResult unsafe = checkCredentials(m_link.account()); !unsafe.ok())
        return unsafe;
    m_conversation = Pop3Conversation();
    if (MailResult r = m_link.open(); !r.ok())
        return r;
    // Capabilities before the sign-in and again after it, as RFC 2449 allows them to change.
    for (auto step : {&Pop3Client::readGreeting, &Pop3Client::readCapabilities, &Pop3Client::startTls,
                      &Pop3Client::authenticate, &Pop3Client::readCapabilities, &Pop3Client::listMailbox})
        if (MailResult r = (this->*step)(); !r.ok())
            return r;
    return {};
}

qsizetype Pop3Client::sendWindow(const QList<qint32> &numbers, qsizetype from, qint64 byteLimit, qint32 *checked)
{
    Pop3Conversation &conversation = m_conversation;
    qsizetype to = from;
    qsizetype commands = 0;
    qint64 bytes = 0;
    qint32 last = 0;
    while (to < numbers.size()
           && (commands == 0 || (m_pipelining && commands < kPipelineWindow && bytes < byteLimit))) {
        const qint32 number = numbers.at(to++);
        if (!m_sizeOf.contains(number))
            continue;
        const qint64 size = m_sizeOf.value(number);
        conversation.send("RETR " + QByteArray::number(number), Answer::Lines,
                          qMin(kLargestMessage, size + allowedExcess(size)), size);
        bytes += size;
        ++commands;
        last = number;
    }
    // "LIST n" after the batch answers "+OK n size", which no message answer looks like: an
    // answer the server left out or sent twice moves it out of its place, and the batch is
    // then not believed.
    *checked = m_pipelining ? last : 0;
    if (*checked)
        conversation.send("LIST " + QByteArray::number(last), Answer::Line);
    return to;
}

MailResult Pop3Client::fetch(const QList<qint32> &numbers, const Deliver &deliver)
{
    if (!signedIn())
        return m_link.lost();
    const MailResult result = fetchBatches(numbers, deliver);
    // A batch that failed cannot say which answer went astray, and a server that lost track of
    // one may do it again: one command at a time from the next sign-in on.
    m_pipeliningFailed = m_pipeliningFailed || (!result.ok() && m_pipelining);
    return result;
}

namespace {
// What the next batch may hold: what the link brought in about a second, twice the last at most.
qint64 nextByteLimit(qint64 brought, qint64 elapsedMs)
{
    const double perSecond = 1000.0 * double(brought) / double(qMax<qint64>(1, elapsedMs));
    return qBound<qint64>(1, qMin(qint64(perSecond), 2 * qMax<qint64>(brought, 1)), kPipelineBytes);
}
} // namespace

MailResult Pop3Client::receiveBatch(const QList<qint32> &numbers, qsizetype from, qsizetype to, qint32 checked,
                                    std::vector<Held> *held)
{
    for (qsizetype i = from; i < to; ++i) {
        Held &h = held->emplace_back(Held {numbers.at(i), {}, {}});
        if (!m_sizeOf.contains(h.number)) {
            h.result =
                MailResult::failure(MailFailure::ServerError, QStringLiteral("the message is no longer on the server"));
            continue;
        }
        Pop3Reply reply;
        if (MailResult r = awaitReply(&reply, MailLink::Phase::Transfer, m_sizeOf.value(h.number)); !r.ok())
            return r;
        if (MailResult r = checkAnswerBelongs(reply, h.number); !r.ok())
            return r;
        if (reply.ok())
            h.raw = std::move(reply.data);
        else
            h.result =
                MailResult::failure(MailFailure::ServerError,
                                    QStringLiteral("the server refused it (%1)").arg(printableServerText(reply.text)));
    }
    if (!checked)
        return {};
    Pop3Reply check;
    if (MailResult r = awaitReply(&check, MailLink::Phase::Transfer, 0); !r.ok())
        return r;
    const QList<QByteArray> words = check.text.split(' ');
    if (!check.ok() || words.value(0) != QByteArray::number(checked)
        || words.value(1) != QByteArray::number(m_sizeOf.value(checked)))
        return m_link.answersAstray();
    return {};
}

MailResult Pop3Client::fetchBatches(const QList<qint32> &numbers, const Deliver &deliver)
{
    // A batch is handed on only once all of it is known to be in its place: the first holds one
    // message, and each after it as much as the link brought in about a second (twice the last
    // at most), so a slow link shows messages as they come and a fast one runs full batches.
    qint64 byteLimit = 1;
    QElapsedTimer batchClock;
    batchClock.start();
    qint32 checked = 0;
    qsizetype sent = sendWindow(numbers, 0, byteLimit, &checked);
    for (qsizetype from = 0; from < numbers.size();) {
        const qsizetype to = sent;
        std::vector<Held> held;
        if (MailResult r = receiveBatch(numbers, from, to, checked, &held); !r.ok())
            return r;
        // The next batch goes out before this one is handed on, to keep the line busy.
        qint64 brought = 0;
        for (const Held &h : held)
            brought += h.raw.size();
        byteLimit = nextByteLimit(brought, batchClock.restart());
        if (m_pipelining && to < numbers.size())
            sent = sendWindow(numbers, to, byteLimit, &checked);
        for (Held &h : held) {
            // Answers still on their way would come before any later command's: the
            // connection cannot be used again.
            if (!deliver(h.number, h.result, std::move(h.raw)))
                return sent > to ? m_link.stopped() : MailResult();
        }
        from = to;
        if (!m_pipelining && from < numbers.size())
            sent = sendWindow(numbers, from, byteLimit, &checked);
    }
    return {};
}

MailResult Pop3Client::checkAnswerBelongs(const Pop3Reply &reply, qint32 number)
{
    // "+OK 1234 octets": a size that is not the one LIST gave this message means the
    // answer belongs to another command; a missing answer in a pipeline shows that way.
    const QList<QByteArray> words = reply.text.split(' ');
    bool isSize = false;
    const qint64 said = words.value(0).toLongLong(&isSize);
    if (!reply.ok() || !isSize || words.value(1).toLower() != "octets" || said == m_sizeOf.value(number, -1)
        || m_sizeOf.value(number, -1) < 0)
        return {};
    return m_link.fail(MailFailure::Incomplete,
                       QStringLiteral("the server's answer was for another message (%1 octets, not %2)")
                           .arg(said)
                           .arg(m_sizeOf.value(number)));
}

void Pop3Client::signOut()
{
    // A short wait for the farewell: the server then frees the mailbox for other clients.
    m_link.close(m_conversation.awaiting() == 0, [this] {
        Pop3Reply farewell;
        (void)request("QUIT", Answer::Line, &farewell);
    });
}
