// GLib names a struct member "signals": its headers go before any Qt header.
#include <gmime/gmime.h>
#include "gobjectptr.h"
#include "mimeparser.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QSet>
#include <QTextDocument>
#include <QUrl>
#include <memory>
#include <mutex>

namespace {

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct ParserOptionsDeleter {
    void operator()(GMimeParserOptions *o) const { g_mime_parser_options_free(o); }
};
using ParserOptions = std::unique_ptr<GMimeParserOptions, ParserOptionsDeleter>;

struct GFreeDeleter {
    void operator()(char *p) const { g_free(p); }
};
using GString8 = std::unique_ptr<char, GFreeDeleter>;

ParserOptions makeOptions()
{
    ParserOptions options(g_mime_parser_options_new());
    // Raw 8-bit headers: UTF-8 when valid, else the Western code page most mailers mean.
    static const char *fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), fallback);
    // Malformed input is parsed as well as it can be; the warnings are of no use to the user.
    g_mime_parser_options_set_warning_callback(options.get(), [](gint64, GMimeParserWarning, const gchar *, gpointer) {}, nullptr);
    return options;
}

QString fromUtf8(const char *text) { return text ? QString::fromUtf8(text) : QString(); }

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(bytes); // decoding runs only when taken
    return !decoder.hasError();
}

// The part's content with the transfer encoding removed, optionally through a charset filter.
QByteArray decodedContent(GMimePart *part, const char *charsetFrom = nullptr)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
    {
        GObjectPtr<GMimeStream> filtered(g_mime_stream_filter_new(memory.get()));
        if (charsetFrom) {
            GObjectPtr<GMimeFilter> charset(g_mime_filter_charset_new(charsetFrom, "UTF-8"));
            if (charset)
                g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), charset.get());
        }
        g_mime_data_wrapper_write_to_stream(content, filtered.get());
        g_mime_stream_flush(filtered.get());
    }
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), int(bytes->len));
}

QString textOf(GMimePart *part)
{
    QByteArray charset = QByteArray(g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset")).trimmed().toLower();
    // ISO-8859-1 labels usually mean windows-1252 (curly quotes, euro sign).
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii")
        charset = "windows-1252";
    QByteArray bytes;
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8")
        bytes = decodedContent(part, charset.constData());
    else
        bytes = decodedContent(part);
    // Unlabelled or mislabelled 8-bit text: read it as Western text rather than garbage.
    if (!isValidUtf8(bytes))
        bytes = decodedContent(part, "windows-1252");
    return QString::fromUtf8(bytes);
}

struct Bodies {
    QString plain;
    QString html;
    bool broken = false; // a multipart without parts (no or wrong boundary), or nested too deep
};

// Deeper than any mail client nests; beyond it a message is taken as broken, not walked.
constexpr int kMaxDepth = 32;

bool isType(GMimeObject *object, const char *type, const char *subtype)
{
    return g_mime_content_type_is_type(g_mime_object_get_content_type(object), type, subtype);
}

Bodies collectBodies(GMimeObject *object, int depth = 0)
{
    Bodies result;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        if (isType(object, "multipart", "encrypted"))
            return result;
        if (count == 0 || depth >= kMaxDepth) {
            result.broken = true;
            return result;
        }
        // The signed content and the root of a related set are the first part.
        if (GMIME_IS_MULTIPART_SIGNED(object) || isType(object, "multipart", "related"))
            return collectBodies(g_mime_multipart_get_part(multipart, 0), depth + 1);
        const bool alternative = isType(object, "multipart", "alternative");
        for (int i = 0; i < count; ++i) {
            const Bodies part = collectBodies(g_mime_multipart_get_part(multipart, i), depth + 1);
            result.broken = result.broken || part.broken;
            if (alternative) {
                // Alternatives are ordered plainest first: the last of each kind wins.
                if (!part.plain.isEmpty())
                    result.plain = part.plain;
                if (!part.html.isEmpty())
                    result.html = part.html;
            } else {
                if (!part.plain.isEmpty())
                    result.plain += (result.plain.isEmpty() ? QString() : QStringLiteral("\n")) + part.plain;
                if (result.html.isEmpty())
                    result.html = part.html;
            }
        }
        return result;
    }
    if (!GMIME_IS_PART(object) || GMIME_IS_MESSAGE_PART(object))
        return result;
    GMimePart *part = GMIME_PART(object);
    if (g_mime_part_is_attachment(part))
        return result;
    if (isType(object, "text", "plain"))
        result.plain = textOf(part);
    else if (isType(object, "text", "html"))
        result.html = textOf(part);
    return result;
}

void collectContentIds(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *ids = static_cast<QHash<QString, GMimeObject *> *>(data);
    const char *id = g_mime_object_get_content_id(part);
    if (id && GMIME_IS_PART(part))
        ids->insert(QString::fromUtf8(id), part);
}

bool isSignature(GMimeObject *part)
{
    return isType(part, "application", "pkcs7-signature") || isType(part, "application", "x-pkcs7-signature")
        || isType(part, "application", "pgp-signature");
}

struct AttachmentWalk {
    QList<Attachment> found;
    QSet<QString> referenced; // content ids the HTML shows
    bool keepData = false;
};

// Every part that is not a body: marked as attachment, or not text and not shown inline by the
// HTML. Signatures are part of the original message, not files of their own.
void collectAttachments(GMimeObject *, GMimeObject *object, gpointer data)
{
    auto *walk = static_cast<AttachmentWalk *>(data);
    if (GMIME_IS_MESSAGE_PART(object)) {
        // A forwarded message travels as a message of its own.
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
        if (inner)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, memory.get());
        GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
        const QString subject = inner ? fromUtf8(g_mime_message_get_subject(inner)) : QString();
        walk->found.append({(subject.isEmpty() ? QStringLiteral("forwarded-message-%1").arg(walk->found.size() + 1) : subject)
                                + QStringLiteral(".eml"),
                            QStringLiteral("message/rfc822"), qint64(bytes->len),
                            walk->keepData ? QByteArray(reinterpret_cast<const char *>(bytes->data), int(bytes->len)) : QByteArray()});
        return;
    }
    if (!GMIME_IS_PART(object) || isSignature(object))
        return;
    GMimePart *part = GMIME_PART(object);
    const char *id = g_mime_object_get_content_id(object);
    const bool text = isType(object, "text", "plain") || isType(object, "text", "html");
    const bool attached = g_mime_part_is_attachment(part);
    if (!attached && (text || (id && walk->referenced.contains(QString::fromUtf8(id)))))
        return;
    const QByteArray bytes = decodedContent(part);
    GString8 mime(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
    QString name = fromUtf8(g_mime_part_get_filename(part));
    if (name.isEmpty())
        name = QStringLiteral("attachment-%1.bin").arg(walk->found.size() + 1);
    walk->found.append({name, QString::fromUtf8(mime.get()), bytes.size(), walk->keepData ? bytes : QByteArray()});
}

// The parts the HTML body refers to by cid:, each kept once however often it is referred to.
QList<InlinePart> referencedParts(const QString &html, GMimeMessage *message)
{
    QList<InlinePart> parts;
    if (!html.contains(QLatin1String("cid:"), Qt::CaseInsensitive))
        return parts;
    QHash<QString, GMimeObject *> ids;
    g_mime_message_foreach(message, collectContentIds, &ids);
    QSet<QString> taken;
    auto it = cidReference().globalMatch(html);
    while (it.hasNext()) {
        const QString id = contentIdOf(it.next().captured(1));
        GMimeObject *part = ids.value(id);
        if (!part || taken.contains(id))
            continue;
        taken.insert(id);
        GString8 mime(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part)));
        parts.append({id, QString::fromUtf8(mime.get()), decodedContent(GMIME_PART(part))});
    }
    return parts;
}

// HTML read for its text alone: nothing it names (style sheets, images) is ever loaded.
class TextOnlyDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

} // namespace

const QRegularExpression &cidReference()
{
    static const QRegularExpression reference(QStringLiteral("cid:([^\"'\\s>)]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    return reference;
}

QString contentIdOf(const QString &reference)
{
    QString id = QUrl::fromPercentEncoding(reference.toUtf8());
    if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        id = id.mid(1, id.size() - 2);
    return id;
}

QString structureNotice()
{
    return QStringLiteral("The message's structure could not be read; it is shown as it came.");
}

namespace {
// Old Macintosh line ends (CR alone) read as one endless header line: make them CR LF.
QByteArray withLineFeeds(const QByteArray &raw)
{
    if (raw.contains('\n') || !raw.contains('\r'))
        return raw;
    QByteArray fixed = raw;
    return fixed.replace("\r", "\r\n");
}

// The text after the header block, for a message whose parts cannot be told apart.
QString bodyAsItCame(const QByteArray &raw)
{
    qsizetype start = raw.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    if (start < 0) {
        start = raw.indexOf("\n\n");
        skip = 2;
    }
    const QByteArray body = start < 0 ? QByteArray() : raw.mid(start + skip);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    return utf8.hasError() ? QString::fromLatin1(body) : text;
}

// A four-digit year the date parser read as a two-digit one ("0001" as 2001).
QDateTime withWrittenYear(const QDateTime &parsed, const char *header)
{
    static const QRegularExpression year(QStringLiteral("\\b\\d{1,2}\\s+[A-Za-z]{3,}\\s+(\\d{3,4})\\s"));
    const QRegularExpressionMatch m = year.match(QString::fromLatin1(header));
    if (!m.hasMatch() || m.captured(1).toInt() == parsed.date().year())
        return parsed;
    const QDate date(m.captured(1).toInt(), parsed.date().month(), parsed.date().day());
    return date.isValid() ? QDateTime(date, parsed.time(), parsed.timeZone()) : parsed;
}
} // namespace

QString htmlToPlainText(const QString &html)
{
    TextOnlyDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

std::optional<MessageRecord> parseMessage(const QByteArray &bytes, const QDateTime &fetchedAt, bool keepAttachmentData)
{
    initGMime();
    const QByteArray raw = withLineFeeds(bytes);
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    stream.reset();
    ParserOptions options = makeOptions();
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
    if (!message)
        return std::nullopt;

    MessageRecord result;
    if (InternetAddressList *from = g_mime_message_get_from(message.get())) {
        GString8 text(internet_address_list_to_string(from, nullptr, FALSE));
        result.From = fromUtf8(text.get());
        if (internet_address_list_length(from) > 0) {
            InternetAddress *first = internet_address_list_get_address(from, 0);
            result.FromName = fromUtf8(internet_address_get_name(first));
            if (INTERNET_ADDRESS_IS_MAILBOX(first))
                result.FromAddress = fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
        }
    }
    result.Subject = fromUtf8(g_mime_message_get_subject(message.get()));
    if (GDateTime *date = g_mime_message_get_date(message.get()))
        result.Date = withWrittenYear(QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), QTimeZone::utc()),
                                      g_mime_object_get_header(GMIME_OBJECT(message.get()), "Date"))
                          .toLocalTime();
    else
        result.Date = fetchedAt;

    if (GMimeObject *body = g_mime_message_get_mime_part(message.get())) {
        Bodies bodies = collectBodies(body);
        if (bodies.broken && bodies.plain.isEmpty() && bodies.html.isEmpty()) {
            // As mail clients do: the body as text, and a word that it is not as meant.
            bodies.plain = bodyAsItCame(raw);
            result.Notes << structureNotice();
        }
        result.PlainTextBody = bodies.plain;
        if (result.PlainTextBody.isEmpty() && !bodies.html.isEmpty())
            result.PlainTextBody = htmlToPlainText(bodies.html);
        result.HTMLTextBody = bodies.html;
        result.InlineParts = referencedParts(bodies.html, message.get());
        AttachmentWalk walk;
        walk.keepData = keepAttachmentData;
        for (const InlinePart &shown : std::as_const(result.InlineParts))
            walk.referenced.insert(shown.contentId);
        g_mime_message_foreach(message.get(), collectAttachments, &walk);
        result.Attachments = walk.found;
    }
    return result;
}
