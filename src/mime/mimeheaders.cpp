#include "mimeheaders.h"
#include "maildate.h"
#include "mimecontent.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>

namespace {
bool looksLikeHeader(QByteArrayView line)
{
    static const QRegularExpression header(QStringLiteral("^[!-9;-~]+:"));
    return header.match(QString::fromLatin1(line.first(qMin<qsizetype>(200, line.size())))).hasMatch();
}

// Windows mailers label windows-1252 headers ISO-8859-1, so their bytes 0x80-0x9F arrive as
// control characters, which no header means: they are read as windows-1252, as bodies are.
QString headerText(const QString &text)
{
    static const char16_t windows1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                             0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    QString decoded = text;
    for (QChar &c : decoded)
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
            c = QChar(windows1252[c.unicode() - 0x80]);
    return decoded;
}

QString addressesOf(GMimeMessage *message, GMimeAddressType type)
{
    InternetAddressList *list = g_mime_message_get_addresses(message, type);
    if (!list || internet_address_list_length(list) == 0) {
        // Addresses the library cannot read (a raw 8-bit byte in one) are shown as written.
        GMimeHeader *header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)),
                                                            type == GMIME_ADDRESS_TYPE_TO ? "To" : "Cc");
        const char *raw = header ? g_mime_header_get_raw_value(header) : nullptr;
        return raw ? headerText(decodedWords(QByteArray(raw).replace("\r\n", "").replace('\n', "")).trimmed())
                   : QString();
    }
    GString8 text(internet_address_list_to_string(list, nullptr, FALSE));
    return headerText(fromUtf8(text.get()));
}
} // namespace

// Old Macintosh line ends (CR alone) read as one endless header line: make them CR LF.
QByteArray withLineFeeds(const QByteArray &raw)
{
    if (raw.contains('\n') || !raw.contains('\r'))
        return raw;
    QByteArray fixed = raw;
    return fixed.replace("\r", "\r\n");
}

namespace {
// Where a header block starting at `from` ends without the blank line that should end it: the
// first line that is no header, with none after it (a stray line among headers is passed over,
// as the parser does); `from` itself when the first lines are text and no header. -1 when the
// block ends properly. A part's block also ends at the next boundary line.
qsizetype unendedHeaders(QByteArrayView raw, qsizetype from, bool part)
{
    qsizetype firstStray = -1;
    for (qsizetype at = from; at < raw.size();) {
        qsizetype end = raw.indexOf('\n', at);
        end = end < 0 ? raw.size() : end + 1;
        const QByteArrayView line = raw.sliced(at, end - at);
        if (line.trimmed().isEmpty())
            return firstStray == from ? from : -1; // the block's proper end, unless it was text
        if (part && line.startsWith("--"))
            return firstStray;
        const bool continued = line.front() == ' ' || line.front() == '\t';
        if (looksLikeHeader(line))
            firstStray = -1;
        else if (!continued && firstStray < 0 && !(at == 0 && line.startsWith("From ")))
            firstStray = at;
        at = end;
    }
    return firstStray;
}

QByteArray lineEnd(const QByteArray &raw) { return raw.contains("\r\n") ? "\r\n" : "\n"; }

// The same for each part: a part whose headers run straight into its body (an attachment's base64
// lines right after its headers) would lose the body to the parser.
QByteArray withPartHeadersEnded(const QByteArray &raw)
{
    static const QRegularExpression named(QStringLiteral("^boundary\\s*=\\s*\"?([^\"\\r\\n;]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Every message is parsed through here: the boundaries of the first MB are found by a byte
    // search, the expression read only where one is named.
    QList<QByteArray> boundaries;
    const QByteArray head = raw.left(1 << 20).toLower();
    for (qsizetype at = head.indexOf("boundary"); at >= 0; at = head.indexOf("boundary", at + 8))
        if (const QRegularExpressionMatch m = named.match(QString::fromLatin1(raw.mid(at, 300))); m.hasMatch())
            boundaries << "--" + m.captured(1).trimmed().toLatin1();
    QByteArray mended;
    qsizetype copied = 0;
    for (qsizetype at = raw.indexOf("--"); at >= 0 && !boundaries.isEmpty(); at = raw.indexOf("\n--", at + 1)) {
        const qsizetype start = raw.at(at) == '\n' ? at + 1 : at;
        if (start != 0 && raw.at(start - 1) != '\n')
            continue;
        const qsizetype end = raw.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArrayView line = QByteArrayView(raw).sliced(start, end - start).trimmed();
        if (line.endsWith("--") || !boundaries.contains(line.toByteArray()))
            continue; // a closing line, or dashes in the text
        const qsizetype bodyStart = unendedHeaders(raw, end + 1, true);
        if (bodyStart < 0)
            continue;
        mended += QByteArrayView(raw).sliced(copied, bodyStart - copied);
        mended += lineEnd(raw);
        copied = bodyStart;
    }
    return copied == 0 ? raw : mended.append(QByteArrayView(raw).sliced(copied));
}
} // namespace

// A message that starts with text has no headers at all (one that starts with control bytes is
// no message).
QByteArray withHeadersEnded(const QByteArray &raw, QString *how)
{
    const qsizetype bodyStart = unendedHeaders(raw, 0, false);
    const auto control = [](char c) { return uchar(c) < 0x20 && c != '\t' && c != '\r' && c != '\n'; };
    const qsizetype firstLineEnd = raw.indexOf('\n') < 0 ? raw.size() : raw.indexOf('\n');
    if (bodyStart < 0 || (bodyStart == 0 && std::any_of(raw.begin(), raw.begin() + firstLineEnd, control)))
        return withPartHeadersEnded(raw);
    *how = bodyStart == 0 ? QStringLiteral("The message came without headers.")
                          : QStringLiteral("The message's headers ran straight into its text.");
    return withPartHeadersEnded(raw.left(bodyStart) + lineEnd(raw) + raw.mid(bodyStart));
}

namespace {
// The charset a label is read in: Chinese mail labelled GB2312 holds GBK's characters too, and
// mail readers read it as GB18030, which holds both.
QByteArray readingCharset(const QByteArray &label)
{
    static const QList<QByteArray> chinese {"gb2312", "csgb2312", "euc-cn", "x-euc-cn", "gbk", "x-gbk", "cp936"};
    return chinese.contains(label.trimmed().toLower()) ? QByteArray("GB18030") : label;
}
} // namespace

QByteArray withObsoleteHeadersMended(const QByteArray &raw)
{
    static const QRegularExpression spacedName(QStringLiteral("^([!-9;-~]+)[ \\t]+:"));
    QByteArray out;
    out.reserve(raw.size());
    qsizetype at = 0;
    bool started = false, typed = false, skipping = false;
    // A header block is far shorter: beyond this the rest is text, as it came.
    constexpr qsizetype kLongestBlock = 256 * 1024;
    while (at < raw.size() && at < kLongestBlock) {
        qsizetype end = raw.indexOf('\n', at);
        end = end < 0 ? raw.size() : end + 1;
        QByteArray line = raw.mid(at, end - at);
        const QByteArray bare = line.trimmed();
        if (bare.isEmpty() && !line.startsWith('\n') && !line.startsWith("\r\n") && !started) {
            at = end; // white space before the first header
            continue;
        }
        if (bare.isEmpty())
            break; // the block's end: the rest as it came
        started = true;
        const bool continued = line.startsWith(' ') || line.startsWith('\t');
        if (!continued) {
            if (const auto m = spacedName.match(QString::fromLatin1(line.first(qMin<qsizetype>(200, line.size()))));
                m.hasMatch())
                line = m.captured(1).toLatin1() + line.mid(m.capturedLength() - 1);
            const bool contentType = line.toLower().startsWith("content-type:");
            skipping = contentType && typed;
            typed = typed || contentType;
        }
        if (!skipping)
            out += line;
        at = end;
    }
    return out + raw.mid(at);
}

// The text after the header block, for a message whose parts cannot be told apart.
QString bodyAsItCame(const QByteArray &body)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    return utf8.hasError() ? QString::fromLatin1(body) : text;
}

// RFC 2047 encoded words, read here because the library cuts a text after a padded base64
// word followed by another ("=?UTF-8?B?YWJjZA==?= =?UTF-8?B?ZWZn?=" gives "abcd"). Adjacent
// words of one charset are joined as bytes when that reads cleanly (a character split between
// them); else each is read alone (stateful charsets close every word).
QString decodedWords(const QByteArray &raw)
{
    static const QRegularExpression word(QStringLiteral("=\\?([^?\\s]+)\\?([BbQq])\\?([^?\\s]*)\\?=([ \\t\\r\\n]*)"));
    // Raw 8-bit text beside the words is UTF-8 where it reads as such (as Takeout writes labels).
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString asUtf8 = utf8.decode(raw);
    const QString text = utf8.hasError() ? QString::fromLatin1(raw) : asUtf8;
    QString out;
    QList<QByteArray> pending;
    QByteArray pendingCharset;
    auto decode = [&](const QByteArray &bytes, bool *clean) {
        if (isIso2022Japanese(pendingCharset))
            return iso2022JapaneseText(bytes, clean);
        QStringDecoder decoder(readingCharset(pendingCharset).constData());
        if (!decoder.isValid())
            return QString::fromLatin1(bytes);
        const QString decoded = decoder.decode(bytes);
        *clean = *clean && !decoder.hasError();
        return decoded;
    };
    auto flush = [&] {
        bool joinedClean = true, aloneClean = true;
        const QString joined = decode(pending.join(), &joinedClean);
        QString alone;
        for (const QByteArray &bytes : std::as_const(pending))
            alone += decode(bytes, &aloneClean);
        out += joinedClean || !aloneClean ? joined : alone;
        pending.clear();
    };
    qsizetype last = 0;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() > last) { // text between words, kept as written
            flush();
            out += text.mid(last, m.capturedStart() - last);
        }
        const QByteArray charset = m.captured(1).section(QLatin1Char('*'), 0, 0).toLatin1(); // RFC 2231 language
        QByteArray bytes = m.captured(3).toLatin1();
        bytes = m.captured(2).toUpper() == QLatin1String("B")
            ? QByteArray::fromBase64(bytes)
            : QByteArray::fromPercentEncoding(bytes.replace('_', ' '), '=');
        if (charset.compare(pendingCharset, Qt::CaseInsensitive) != 0)
            flush();
        pendingCharset = charset;
        pending << bytes;
        last = m.capturedEnd();
        // Blanks between two words vanish; after the last they are text.
        if (!it.hasNext() || it.peekNext().capturedStart() != last)
            last -= m.capturedLength(4);
    }
    flush();
    return out + text.mid(last);
}

MessageRecord headersOf(GMimeMessage *message, const QDateTime &fallbackDate)
{
    MessageRecord result;
    result.to = addressesOf(message, GMIME_ADDRESS_TYPE_TO);
    result.cc = addressesOf(message, GMIME_ADDRESS_TYPE_CC);
    if (InternetAddressList *from = g_mime_message_get_from(message)) {
        GString8 text(internet_address_list_to_string(from, nullptr, FALSE));
        result.from = headerText(fromUtf8(text.get()));
        if (internet_address_list_length(from) > 0) {
            InternetAddress *first = internet_address_list_get_address(from, 0);
            result.fromName = headerText(fromUtf8(internet_address_get_name(first)));
            if (INTERNET_ADDRESS_IS_MAILBOX(first))
                result.fromAddress = fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
        }
    }
    result.subject = headerText(fromUtf8(g_mime_message_get_subject(message)));
    GMimeHeader *subject =
        g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), "Subject");
    if (const char *raw = subject ? g_mime_header_get_raw_value(subject) : nullptr; raw && strstr(raw, "=?"))
        result.subject = headerText(decodedWords(QByteArray(raw).replace("\r\n", "").replace('\n', "")).trimmed());
    result.messageId = fromUtf8(g_mime_message_get_message_id(message));
    GMimeHeader *labels =
        g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), "X-Gmail-Labels");
    if (const char *raw = labels ? g_mime_header_get_raw_value(labels) : nullptr)
        result.gmailLabels = decodedWords(QByteArray(raw).replace("\r\n", "").replace('\n', "")).trimmed();
    const char *written = g_mime_object_get_header(GMIME_OBJECT(message), "Date");
    if (const std::optional<QDateTime> date = written ? readMailDate(written) : std::nullopt)
        result.date = *date;
    else {
        result.date = fallbackDate;
        result.dateGiven = false;
        result.writtenDate = headerText(fromUtf8(g_mime_object_get_header(GMIME_OBJECT(message), "Date"))).trimmed();
    }
    return result;
}
