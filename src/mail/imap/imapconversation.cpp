/*
 * Turns the server's byte stream into whole IMAP answers and turns commands into lines to send.
 * feed() appends bytes, parseNext() asks completeLength() whether a whole answer, literals
 * included, starts at m_read, and parse() splits it with ValueReader into tag, number, name,
 * status code and text, or data values, then queues it. takeResponse() pops that answer and parses
 * the next, so at most one parsed answer waits. A fault stops all further parsing. The helpers at
 * the end convert mailbox names to and from modified UTF-7, quote strings and check 32-bit
 * numbers.
 */
#include "imapconversation.h"
#include "platform/logging.h"

#include <QString>
#include <algorithm>

namespace {
// A line (apart from its literals) longer than this is not IMAP.
constexpr qsizetype kMaxLine = 1024 * 1024;

// These names carry free status text instead of values. parse() also refuses BYE and PREAUTH when
// they come tagged.
bool isStatus(const QByteArray &name)
{
    return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

// Reads the values of one answer, literals included, from its bytes.
class ValueReader {
public:
    // Holds only a reference, so the reader must not outlive the answer it walks. m_at is its
    // cursor.
    explicit ValueReader(const QByteArray &bytes) : m_bytes(bytes) { }

    bool atLineEnd()
    {
        skipSpaces();
        return m_at >= m_bytes.size() || m_bytes.at(m_at) == '\r' || m_bytes.at(m_at) == '\n';
    }
    // The values up to the end of the line (or of the list when `inList`); false when malformed.
    bool values(QList<ImapValue> *out, bool inList, int depth = 0)
    {
        // A ')' ends a list, which is fine inside one but malformed at top level. A line end
        // reached inside a list means the list was never closed, so the call returns false.
        while (!atLineEnd()) {
            if (m_bytes.at(m_at) == ')') {
                ++m_at;
                return inList;
            }
            ImapValue value;
            // Nesting deeper than 64 lists fails, which keeps the recursion through next() and
            // values() bounded.
            if (depth > 64 || !next(&value, depth))
                return false;
            out->append(std::move(value));
        }
        return !inList;
    }
    // An atom, a number or a tag; empty when the next value is none.
    QByteArray word()
    {
        ImapValue value;
        skipSpaces();
        // Only an atom counts as a word, so a first value that is quoted or a list gives empty.
        // The value is consumed either way.
        return m_at < m_bytes.size() && next(&value, 0) && value.kind == ImapValue::Kind::Atom ? value.text
                                                                                               : QByteArray();
    }
    // The rest of the line, without its line end.
    QByteArray rest()
    {
        skipSpaces();
        const qsizetype end = m_bytes.indexOf('\n', m_at);
        const QByteArray line = m_bytes.mid(m_at, end < 0 ? -1 : end - m_at);
        m_at = end < 0 ? m_bytes.size() : end + 1;
        return line.endsWith('\r') ? line.chopped(1) : line;
    }

private:
    void skipSpaces()
    {
        while (m_at < m_bytes.size() && m_bytes.at(m_at) == ' ')
            ++m_at;
    }
    bool next(ImapValue *value, int depth)
    {
        // Callers make sure m_at is inside the bytes and past any spaces before calling.
        const char c = m_bytes.at(m_at);
        if (c == '(') {
            ++m_at;
            value->kind = ImapValue::Kind::List;
            return values(&value->list, true, depth + 1);
        }
        if (c == '"')
            return quoted(value);
        // "~{" opens a binary literal8, which is read like a plain literal because the '{' is
        // found past the '~'.
        if (c == '{' || (c == '~' && m_bytes.mid(m_at + 1, 1) == "{"))
            return literal(value);
        return atom(value);
    }
    bool quoted(ImapValue *value)
    {
        value->kind = ImapValue::Kind::String;
        for (++m_at; m_at < m_bytes.size(); ++m_at) {
            char c = m_bytes.at(m_at);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c == '\r' || c == '\n')
                return false;
            // A backslash takes the next character literally. A backslash that is the last byte is
            // kept as it is.
            if (c == '\\' && m_at + 1 < m_bytes.size())
                c = m_bytes.at(++m_at);
            value->text += c;
        }
        return false;
    }
    bool literal(ImapValue *value)
    {
        // "{5}\r\nhello" gives length 5, start just past the CRLF, and text "hello". A '+' for a
        // non-synchronizing literal is dropped before the digits are read, and a bare LF is
        // accepted too.
        const qsizetype close = m_bytes.indexOf('}', m_at);
        const qsizetype open = m_bytes.indexOf('{', m_at);
        bool ok = false;
        const qint64 length = close < 0 ? -1 : m_bytes.mid(open + 1, close - open - 1).replace('+', "").toLongLong(&ok);
        qsizetype start = close + 1;
        if (m_bytes.mid(start, 2) == "\r\n")
            start += 2;
        else if (m_bytes.mid(start, 1) == "\n")
            start += 1;
        else
            return false;
        if (!ok || length < 0 || start + length > m_bytes.size())
            return false;
        value->kind = ImapValue::Kind::String;
        value->text = m_bytes.mid(start, length);
        m_at = start + length;
        return true;
    }
    bool atom(ImapValue *value)
    {
        const qsizetype start = m_at;
        // Brackets are counted so an atom like BODY[HEADER.FIELDS (FROM)] keeps its spaces and
        // parentheses. CR or LF ends the atom even inside brackets.
        int brackets = 0;
        for (; m_at < m_bytes.size(); ++m_at) {
            const char c = m_bytes.at(m_at);
            if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
            else if (c == '\r' || c == '\n' || (brackets <= 0 && (c == ' ' || c == '(' || c == ')')))
                break;
        }
        value->text = m_bytes.mid(start, m_at - start);
        value->kind =
            value->text.compare("NIL", Qt::CaseInsensitive) == 0 ? ImapValue::Kind::Nil : ImapValue::Kind::Atom;
        if (value->kind == ImapValue::Kind::Nil)
            value->text.clear();
        // An empty atom fails, so a stray character that stops the scan at once counts as
        // malformed.
        return m_at > start;
    }

    const QByteArray &m_bytes;
    qsizetype m_at = 0;
};
} // namespace

ImapValue ImapValue::valueOf(const char *name) const
{
    // Steps by two so that a value equal to `name` is never taken for a name. An odd last element
    // is ignored.
    for (qsizetype i = 0; i + 1 < list.size(); i += 2)
        if (list.at(i).isAtom(name))
            return list.at(i + 1);
    return {};
}

QByteArray ImapConversation::send(const QByteArray &command, bool secret)
{
    // The tag counter is not advanced, so a refused command leaves no gap in the tags.
    if (command.contains('\r') || command.contains('\n') || command.contains('\0'))
        return {};
    // The counter is incremented before use, so the first tag is V1.
    const QByteArray tag = "V" + QByteArray::number(++m_nextTag);
    qCDebug(lcImap).noquote() << "C:" << tag
                              << (secret ? loggable(command.split(' ').first()) + QStringLiteral(" ****")
                                         : loggable(command));
    m_outgoing += tag + ' ' + command + "\r\n";
    return tag;
}

bool ImapConversation::answerChallenge(const QByteArray &line)
{
    if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
        return false;
    qCDebug(lcImap).noquote() << "C: ****";
    m_outgoing += line + "\r\n";
    return true;
}

QByteArray ImapConversation::takeOutgoing() { return std::exchange(m_outgoing, {}); }

// Callers must check hasResponse() first. Parsing again after the pop is what lets the next
// buffered answer through, because parseNext() stops while the queue holds one.
ImapResponse ImapConversation::takeResponse()
{
    ImapResponse response = std::move(m_responses.front());
    m_responses.pop_front();
    parseNext();
    return response;
}

void ImapConversation::feed(const QByteArray &bytes)
{
    // After a fault, incoming bytes are dropped.
    if (m_fault != Fault::None)
        return;
    m_buffer += bytes;
    parseNext();
}

void ImapConversation::parseNext()
{
    // One answer ahead at most: a server that floods with answers fills no queue of them, and
    // the bytes after wait as bytes until the client takes the answer before them.
    for (qsizetype length; m_responses.empty() && m_fault == Fault::None && (length = completeLength()) > 0;) {
        const QByteArray answer = m_buffer.mid(m_read, length);
        m_read += length;
        m_scanned = m_read;
        // The first 200 bytes of a bad answer are kept for strayLine(), and the fault ends the
        // loop.
        if (!parse(answer)) {
            m_stray = answer.left(200);
            m_fault = Fault::NotImap;
        }
    }
    // What is read goes once it is much, or all: not at every answer, which would copy the rest.
    if (m_read == m_buffer.size() || m_read > 1024 * 1024) {
        m_buffer.remove(0, m_read);
        m_scanned -= m_read;
        m_read = 0;
    }
}

qsizetype ImapConversation::completeLength()
{
    for (;;) {
        // The search starts at m_scanned, so lines and literals already passed are not searched
        // again on each feed.
        const qsizetype end = m_buffer.indexOf('\n', m_scanned);
        if (end < 0) {
            // With no LF yet, more than kMaxLine bytes of one line means it will never end.
            if (m_buffer.size() - m_scanned > kMaxLine)
                m_fault = Fault::EndlessLine;
            return -1;
        }
        if (end - m_scanned > kMaxLine) {
            m_fault = Fault::EndlessLine;
            return -1;
        }
        // "{123}" or "{123+}" at the line's end: that many bytes follow, then the line goes on.
        QByteArrayView line = QByteArrayView(m_buffer).sliced(m_scanned, end - m_scanned);
        if (line.endsWith('\r'))
            line.chop(1);
        // "{12}" or "{12+}" gives 12, and "~{12}" works too because the last '{' is taken. Digits
        // that do not parse leave isLiteral false, so the line simply ends the answer.
        const qsizetype open = line.lastIndexOf('{');
        bool isLiteral = line.endsWith('}') && open >= 0;
        qint64 length = 0;
        if (isLiteral) {
            QByteArrayView digits = line.sliced(open + 1, line.size() - open - 2);
            if (digits.endsWith('+'))
                digits.chop(1);
            length = digits.toLongLong(&isLiteral);
        }
        if (!isLiteral) {
            m_scanned = end + 1;
            // For example, with m_read at 0 and "* 1 EXISTS\r\n" in the buffer, this returns 12.
            return m_scanned - m_read;
        }
        // The limit covers the answer from its start through the end of this literal, not only the
        // literal itself.
        if (length < 0 || end + 1 - m_read + length > m_limit) {
            m_fault = Fault::Oversized;
            return -1;
        }
        if (end + 1 + length > m_buffer.size())
            return -1; // the literal is still on its way
        // Skips past the literal. The loop then looks for the line end that follows it.
        m_scanned = end + 1 + qsizetype(length);
    }
}

bool ImapConversation::parse(const QByteArray &answer)
{
    ImapResponse response;
    ValueReader reader(answer);
    // A continuation carries its trimmed text, which is a SASL challenge's base64.
    if (answer.startsWith('+')) {
        response.kind = ImapResponse::Kind::Continue;
        response.text = answer.mid(1).trimmed();
        qCDebug(lcImap).noquote() << "S: +";
        m_responses.push_back(std::move(response));
        return true;
    }
    const QByteArray first = reader.word();
    if (first.isEmpty())
        return false;
    // "* 3 EXISTS" gives number 3 and name EXISTS. "* OK ..." has no number, so the first word is
    // already the name.
    if (first == "*") {
        QByteArray name = reader.word();
        bool isNumber = false;
        const qint64 number = name.toLongLong(&isNumber);
        if (isNumber) {
            response.number = number;
            name = reader.word();
        }
        response.name = name.toUpper();
    } else {
        response.kind = ImapResponse::Kind::Tagged;
        response.tag = first;
        response.name = reader.word().toUpper();
    }
    // A tagged answer is a status; an untagged one is named in letters. Anything else is some
    // other protocol, or a server that lost its place.
    const bool named = !response.name.isEmpty()
        && std::all_of(response.name.cbegin(), response.name.cend(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!named
        || (response.kind == ImapResponse::Kind::Tagged
            && (!isStatus(response.name) || response.name == "BYE" || response.name == "PREAUTH")))
        return false;
    if (isStatus(response.name)) {
        QByteArray text = reader.rest();
        // "[UIDVALIDITY 7] Ok" gives code "UIDVALIDITY 7" and text "Ok".
        const qsizetype close = text.indexOf(']');
        if (text.startsWith('[') && close > 0) {
            response.code = text.mid(1, close - 1).trimmed().toUpper();
            text = text.mid(close + 1).trimmed();
        }
        response.text = text;
        qCDebug(lcImap).noquote() << "S:" << loggable(answer.left(300).split('\n').first().trimmed());
    } else {
        if (!reader.values(&response.values, false))
            return false;
        // Data answers may carry a message: only their name reaches the log.
        qCDebug(lcImap).noquote() << "S: *"
                                  << (response.number >= 0 ? QByteArray::number(response.number) + ' ' : QByteArray())
                + response.name;
    }
    m_responses.push_back(std::move(response));
    return true;
}

// Printable ASCII passes through unchanged and '&' becomes "&-". Runs of other characters are sent
// as big-endian UTF-16 in base64, unpadded, with ',' for '/', between '&' and '-'. For example,
// "Entwürfe" becomes "Entw&APw-rfe".
QByteArray toModifiedUtf7(const QString &name)
{
    QByteArray out;
    QString pending; // characters to be sent in base64
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        QByteArray utf16;
        for (const QChar c : std::as_const(pending))
            utf16 += char(c.unicode() >> 8), utf16 += char(c.unicode() & 0xFF);
        out += '&' + utf16.toBase64(QByteArray::OmitTrailingEquals).replace('/', ',') + '-';
        pending.clear();
    };
    for (const QChar c : name) {
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7E) {
            flush();
            out += c == QLatin1Char('&') ? QByteArray("&-") : QByteArray(1, char(c.unicode()));
        } else {
            pending += c;
        }
    }
    flush();
    return out;
}

QString fromModifiedUtf7(const QByteArray &name)
{
    QString out;
    // Where the next "-" is, looked for again only once passed: a long name costs one walk.
    qsizetype dash = -2;
    for (qsizetype at = 0; at < name.size(); ++at) {
        if (name.at(at) == '&' && dash != -1 && dash < at)
            dash = name.indexOf('-', at);
        // An '&' with no '-' after it is kept as a plain character.
        const qsizetype end = name.at(at) == '&' ? dash : -1;
        if (end < 0) {
            out += QLatin1Char(name.at(at));
            continue;
        }
        const QByteArray utf16 = QByteArray::fromBase64(name.mid(at + 1, end - at - 1).replace(',', '/'));
        // "&-" decodes to a single '&'.
        if (end == at + 1)
            out += QLatin1Char('&');
        // An odd trailing byte is dropped.
        for (qsizetype i = 0; i + 1 < utf16.size(); i += 2)
            out += QChar(char16_t((uchar(utf16.at(i)) << 8) | uchar(utf16.at(i + 1))));
        at = end;
    }
    return out;
}

bool isImapNumber(const QByteArray &text)
{
    // Up to ten digits within 4294967295, so "4294967296" fails. Leading zeros and zero itself
    // pass.
    if (text.isEmpty() || text.size() > 10
        || !std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return text.toULongLong() <= 0xFFFFFFFFULL;
}

QByteArray imapQuoted(const QByteArray &text)
{
    QByteArray quoted = text;
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again. For example, a"b becomes "a\"b".
    return '"' + quoted.replace('\\', "\\\\").replace('"', "\\\"") + '"';
}
