#pragma once
#include "mail/messagesource.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <deque>
#include <optional>

// One answer of a POP3 server.
struct Pop3Reply {
    enum class Kind { Ok, Err, Continue };
    Kind kind = Kind::Err;
    QByteArray code; // the response code in brackets (RFC 2449, 3206), e.g. "IN-USE", "SYS/TEMP"
    QByteArray text; // the rest of the status line
    QByteArray data; // a multi-line answer's lines, dot-unstuffed, line ends as sent

    bool ok() const { return kind == Kind::Ok; }
};

// The POP3 protocol without a socket: commands go in as lines, the bytes to write come out
// of takeOutgoing(), the server's bytes go in through feed() in pieces of any size, and the
// answers come out in the order the commands went in. The first answer is the greeting.
class Pop3Conversation {
public:
    enum class Answer { Line, Lines };
    enum class Start { WithGreeting, AfterStartTls };
    enum class Fault { None, EndlessLine, NotPop3, Oversized };

    explicit Pop3Conversation(Start start = Start::WithGreeting);

    // Queues a command. A line holding CR, LF or NUL is refused (false): it would smuggle a
    // command of its own. A multi-line answer's data longer than `limit` bytes (-1: no
    // limit of its own) is a fault; room for `expected` bytes is made at once.
    bool send(const QByteArray &line, Answer answer, qint64 limit = -1, qint64 expected = 0);
    QByteArray takeOutgoing();

    void feed(const QByteArray &bytes);
    bool hasReply() const { return !m_replies.empty(); }
    // A wait on the server is over: an answer is whole, or the server is at fault.
    bool settled() const { return hasReply() || m_fault != Fault::None; }
    Pop3Reply takeReply();

    // Commands (and the greeting) whose answers are not complete yet.
    qsizetype awaiting() const { return qsizetype(m_awaiting.size()); }
    // The data bytes of the answer being read.
    qint64 partialBytes() const { return m_partial.data.size(); }
    // Once set, the rest of the server's bytes cannot be trusted to belong to any answer.
    Fault fault() const { return m_fault; }
    // The line that was not POP3, when that was the fault.
    QByteArray strayLine() const { return m_partial.text; }

private:
    struct Awaited {
        Answer answer;
        qint64 limit;
        qint64 expected;
    };
    bool readStatus();
    bool readData();
    void finish();

    bool m_challenged = false; // the next line sent answers a SASL challenge
    QByteArray m_outgoing;
    QByteArray m_buffer;
    qsizetype m_read = 0; // bytes of m_buffer consumed
    std::deque<Awaited> m_awaiting;
    std::deque<Pop3Reply> m_replies;
    Pop3Reply m_partial;
    bool m_inData = false;
    Fault m_fault = Fault::None;
};

// The mailbox a LIST answer and a UIDL answer (empty when there was none) describe; nothing
// when LIST is not readable: a size that is no number, or a message listed twice (the answers
// may have come in the wrong order, and ids taken for sizes would mix the messages up). A
// message keeps its id only when the id is valid and no other message has it.
std::optional<QList<MailboxEntry>> readMailboxListing(const QByteArray &listing, const QByteArray &uidListing);
