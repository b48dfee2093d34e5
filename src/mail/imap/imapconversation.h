#pragma once
#include <QByteArray>
#include <QList>
#include <deque>

// One value of an IMAP answer: an atom (or number), a string (quoted or literal), NIL, or a
// parenthesized list of values.
struct ImapValue {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    QByteArray text; // an atom's or a string's bytes
    QList<ImapValue> list;

    bool isAtom(const char *name) const { return kind == Kind::Atom && text.compare(name, Qt::CaseInsensitive) == 0; }
    // In a list of name-value pairs ("UID 12 BODY[] {5}..."): the value after `name`, or NIL.
    ImapValue valueOf(const char *name) const;
};

// One answer of an IMAP server: a tagged status, an untagged status or data, or a request to
// go on (a SASL challenge).
struct ImapResponse {
    enum class Kind { Tagged, Untagged, Continue };
    Kind kind = Kind::Untagged;
    QByteArray tag;
    qint64 number = -1; // "* 12 FETCH": 12; "* 3 EXISTS": 3
    QByteArray name; // in capitals: OK, NO, BAD, BYE, PREAUTH, CAPABILITY, FETCH, EXISTS, LIST...
    QByteArray code; // a status's response code, in capitals, without its brackets: "UIDVALIDITY 7"
    QByteArray text; // a status's text, a challenge's base64
    QList<ImapValue> values; // a data answer's values after its name

    bool ok() const { return name == "OK"; }
    // The response code's first word ("UIDVALIDITY"), and the rest ("7").
    QByteArray codeName() const { return code.split(' ').first(); }
    QByteArray codeArgument() const { return code.mid(code.indexOf(' ') + 1); }
};

// The IMAP protocol without a socket: commands go in and get a tag, the bytes to write come out
// of takeOutgoing(), the server's bytes go in through feed() in pieces of any size, literals
// ({n} and {n+}) split anywhere, and the answers come out whole, in the order they came. The
// first is the greeting.
class ImapConversation {
public:
    enum class Fault { None, EndlessLine, NotImap, Oversized };

    // Queues a command ("EXAMINE INBOX") under a tag of its own, which is given back; empty when
    // the command holds CR, LF or NUL and would smuggle another. `secret`: the log shows only
    // its first word.
    QByteArray send(const QByteArray &command, bool secret = false);
    // Answers a request to go on with one line (a SASL response, never logged); false as send.
    bool answerChallenge(const QByteArray &line);
    QByteArray takeOutgoing();

    void feed(const QByteArray &bytes);
    bool hasResponse() const { return !m_responses.empty(); }
    // A wait on the server is over: an answer is whole, or the server is at fault.
    bool settled() const { return hasResponse() || m_fault != Fault::None; }
    ImapResponse takeResponse();
    // No single answer is taken beyond this (a message's literal included).
    void setLimit(qint64 bytes) { m_limit = bytes; }
    // The bytes of the answer being read.
    qint64 partialBytes() const { return m_buffer.size() - m_read; }
    Fault fault() const { return m_fault; }
    QByteArray strayLine() const { return m_stray; }

private:
    // The length of the whole answer at the start of the buffer, when it is all in; -1 else.
    qsizetype completeLength();
    bool parse(const QByteArray &answer);
    void parseNext();

    QByteArray m_outgoing;
    QByteArray m_buffer;
    qsizetype m_read = 0; // bytes of m_buffer consumed
    qsizetype m_scanned = 0; // where the answer at m_read is known to go on (past its literals)
    qint64 m_limit = qint64(512) * 1024 * 1024;
    int m_nextTag = 0;
    std::deque<ImapResponse> m_responses;
    Fault m_fault = Fault::None;
    QByteArray m_stray;
};

// A mailbox name as IMAP sends it (RFC 3501's modified UTF-7), and back.
QByteArray toModifiedUtf7(const QString &name);
QString fromModifiedUtf7(const QByteArray &name);
// A string as a quoted IMAP string.
QByteArray imapQuoted(const QByteArray &text);
// A number as IMAP gives UIDs and UIDVALIDITY: digits alone, within 32 bits.
bool isImapNumber(const QByteArray &text);
