#include "pop3conversation.h"
#include "platform/logging.h"

#include <QHash>
#include <algorithm>

namespace {
// A status line longer than this is not POP3.
constexpr qsizetype kMaxStatusLine = 64 * 1024;
// Without a limit of its own, no answer is taken beyond this.
constexpr qint64 kDefaultLimit = qint64(512) * 1024 * 1024;

// "[CODE/SUB] text" -> the code and the text (RFC 2449 section 8).
void splitCode(QByteArray rest, Pop3Reply *reply)
{
    rest = rest.trimmed();
    const qsizetype close = rest.indexOf(']');
    if (rest.startsWith('[') && close > 1) {
        reply->code = rest.mid(1, close - 1).toUpper();
        rest = rest.mid(close + 1).trimmed();
    }
    reply->text = rest;
}

// A command as the log shows it: what signs in is masked (PASS, AUTH, APOP, and every answer
// to a server's SASL challenge).
QString loggedCommand(const QByteArray &line, bool answersChallenge)
{
    if (answersChallenge)
        return QStringLiteral("****");
    const QList<QByteArray> words = line.split(' ');
    const QByteArray verb = words.first().toUpper();
    if (verb == "PASS" || verb == "APOP")
        return QString::fromLatin1(verb) + QStringLiteral(" ****");
    if (verb == "AUTH") // the mechanism's name stays: it says how the sign-in went
        return QStringLiteral("AUTH ") + loggable(words.value(1)) + (words.size() > 2 ? " ****" : "");
    return loggable(line);
}
} // namespace

Pop3Conversation::Pop3Conversation(Start start)
{
    // After STLS the server says nothing until asked (RFC 2595).
    if (start == Start::WithGreeting)
        m_awaiting.push_back({Answer::Line, -1, 0});
}

bool Pop3Conversation::send(const QByteArray &line, Answer answer, qint64 limit, qint64 expected)
{
    if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
        return false;
    qCDebug(lcPop3).noquote() << "C:" << loggedCommand(line, std::exchange(m_challenged, false));
    m_outgoing += line + "\r\n";
    m_awaiting.push_back({answer, limit, expected});
    return true;
}

QByteArray Pop3Conversation::takeOutgoing() { return std::exchange(m_outgoing, {}); }

Pop3Reply Pop3Conversation::takeReply()
{
    Pop3Reply reply = std::move(m_replies.front());
    m_replies.pop_front();
    return reply;
}

void Pop3Conversation::feed(const QByteArray &bytes)
{
    if (m_fault != Fault::None)
        return;
    m_buffer += bytes;
    while (!m_awaiting.empty() && (m_inData ? readData() : readStatus())) { }
    // Answers nobody asked for are not kept: a server cannot fill memory that way.
    if (m_awaiting.empty() && m_buffer.size() - m_read > kMaxStatusLine)
        m_fault = Fault::NotPop3;
    m_buffer.remove(0, m_read);
    m_read = 0;
}

bool Pop3Conversation::readStatus()
{
    const qsizetype end = m_buffer.indexOf('\n', m_read);
    if (end < 0) {
        if (m_buffer.size() - m_read > kMaxStatusLine)
            m_fault = Fault::EndlessLine;
        return false;
    }
    const QByteArray line = m_buffer.mid(m_read, end - m_read).trimmed();
    m_read = end + 1;
    // Status lines only: a message's lines never reach the log.
    qCDebug(lcPop3).noquote() << "S:" << loggable(line);
    m_partial = {};
    if (line.startsWith("+OK")) {
        m_partial.kind = Pop3Reply::Kind::Ok;
        splitCode(line.mid(3), &m_partial);
    } else if (line.startsWith("-ERR")) {
        splitCode(line.mid(4), &m_partial);
    } else if (line == "+" || line.startsWith("+ ")) {
        m_partial.kind = Pop3Reply::Kind::Continue; // a SASL challenge (RFC 5034)
        m_challenged = true;
        m_partial.text = line.mid(2);
    } else {
        m_partial.text = line;
        m_fault = Fault::NotPop3;
        return false;
    }
    // Only a positive answer to a multi-line command carries lines.
    m_inData = m_partial.ok() && m_awaiting.front().answer == Answer::Lines;
    if (!m_inData)
        finish();
    else if (const qint64 expected = m_awaiting.front().expected; expected > 0)
        // Growing step by step would hold up to twice the message.
        m_partial.data.reserve(qsizetype(qMin<qint64>(expected + 1024, qint64(64) * 1024 * 1024)));
    return true;
}

bool Pop3Conversation::readData()
{
    const qint64 limit = m_awaiting.front().limit >= 0 ? m_awaiting.front().limit : kDefaultLimit;
    QByteArray &data = m_partial.data;
    for (qsizetype nl; (nl = m_buffer.indexOf('\n', m_read)) >= 0; m_read = nl + 1) {
        const qsizetype length = nl + 1 - m_read;
        const char *line = m_buffer.constData() + m_read;
        if (line[0] != '.') {
            data.append(line, length);
        } else if (length == 2 || (length == 3 && line[1] == '\r')) {
            m_read = nl + 1;
            finish(); // the terminating line
            return true;
        } else {
            data.append(line + 1, length - 1); // a stuffed dot
        }
        if (data.size() > limit) {
            m_fault = Fault::Oversized;
            return false;
        }
    }
    // A line that never ends counts too.
    if (data.size() + (m_buffer.size() - m_read) > limit)
        m_fault = Fault::Oversized;
    return false;
}

void Pop3Conversation::finish()
{
    m_replies.push_back(std::move(m_partial));
    m_partial = {};
    m_inData = false;
    m_awaiting.pop_front();
}

namespace {
// The "n text" lines of a LIST or UIDL answer; lines without a message number are passed over.
QList<QPair<qint32, QByteArray>> numberedLines(const QByteArray &answer)
{
    QList<QPair<qint32, QByteArray>> lines;
    for (const QByteArray &line : answer.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const qint32 number = fields.value(0).toInt(&ok);
        if (ok && number > 0)
            lines.append({number, fields.value(1)});
    }
    return lines;
}

// RFC 1939: a unique id is 1 to 70 characters from 0x21 to 0x7E.
bool isUid(const QByteArray &uid)
{
    return !uid.isEmpty() && uid.size() <= 70
        && std::all_of(uid.begin(), uid.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}
} // namespace

std::optional<QList<MailboxEntry>> readMailboxListing(const QByteArray &listing, const QByteArray &uidListing)
{
    QList<MailboxEntry> mailbox;
    QHash<qint32, qsizetype> index;
    for (const auto &[number, size] : numberedLines(listing)) {
        bool sizeOk = false;
        const qint64 bytes = size.toLongLong(&sizeOk);
        if (!sizeOk || bytes < 0 || index.contains(number))
            return std::nullopt;
        index.insert(number, mailbox.size());
        mailbox.append({number, bytes, QString()});
    }
    // Only an id given to exactly one listed message identifies it.
    QHash<qint32, QByteArray> uidOf;
    QHash<QByteArray, int> uses;
    for (const auto &[number, uid] : numberedLines(uidListing)) {
        if (!isUid(uid) || !index.contains(number))
            continue;
        ++uses[uid];
        uidOf.insert(number, uidOf.contains(number) ? QByteArray() : uid);
    }
    for (MailboxEntry &entry : mailbox)
        if (const QByteArray uid = uidOf.value(entry.number); !uid.isEmpty() && uses.value(uid) == 1)
            entry.uid = QString::fromLatin1(uid);
    return mailbox;
}
