#include "gmimeinit.h"
#include "calendar.h"
#include "gobjectptr.h"
#include "maildate.h"
#include "platform/logging.h"
#include "mimeparser.h"
#include "tnef.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cstring>
#include <QCoreApplication>
#include <QSet>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {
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
    g_mime_parser_options_set_warning_callback(
        options.get(), [](gint64, GMimeParserWarning, const gchar *, gpointer) {}, nullptr);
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

// The size of the part's content once decoded, counted without keeping it.
qint64 decodedSize(GMimePart *part)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content)
        return 0;
    GObjectPtr<GMimeStream> counter(g_mime_stream_null_new());
    g_mime_data_wrapper_write_to_stream(content, counter.get());
    return qint64(GMIME_STREAM_NULL(counter.get())->written);
}

// RFC 3676: a line ending in a space goes on in the next (the space dropped too with DelSp),
// a space before a line's text is stuffing; quote marks are kept, one paragraph per depth.
QString unflowed(const QString &text, bool delSp)
{
    QString out;
    bool continuing = false;
    int openDepth = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        int depth = 0;
        while (depth < line.size() && line.at(depth) == QLatin1Char('>'))
            ++depth;
        QStringView body = line.mid(depth);
        if (body.startsWith(QLatin1Char(' ')))
            body = body.mid(1);
        // A paragraph flows on only at its own quote depth.
        if (continuing && depth != openDepth)
            out += QLatin1Char('\n');
        if (!continuing || depth != openDepth)
            out += QString(depth, QLatin1Char('>')) + (depth > 0 ? QStringLiteral(" ") : QString());
        const bool flowed = body.endsWith(QLatin1Char(' ')) && body != u"-- ";
        out += flowed && delSp ? body.chopped(1) : body;
        if (!flowed)
            out += QLatin1Char('\n');
        continuing = flowed;
        openDepth = depth;
    }
    return out.endsWith(QLatin1Char('\n')) ? out.chopped(1) : out;
}

bool isIso2022Japanese(const QByteArray &charset)
{
    const QByteArray name = charset.trimmed().toLower();
    return name == "iso-2022-jp" || name == "csiso2022jp" || name == "iso-2022-jp-ms";
}

// ISO-2022-JP as Windows mailers write it, with the NEC and IBM additions (circled digits,
// Roman numerals) that the standard's table lacks: read through the Windows form of
// Shift_JIS, which has them.
QString iso2022JapaneseText(const QByteArray &bytes, bool *clean = nullptr)
{
    QByteArray shiftJis;
    shiftJis.reserve(bytes.size());
    enum class Mode { Ascii, Kanji, Katakana } mode = Mode::Ascii;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes[i]);
        if (c == 0x1B && i + 2 < bytes.size()) {
            const QByteArray escape = bytes.mid(i + 1, 2);
            const std::optional<Mode> to = escape == "$B" || escape == "$@" ? std::optional(Mode::Kanji)
                : escape == "(B" || escape == "(J"                          ? std::optional(Mode::Ascii)
                : escape == "(I"                                            ? std::optional(Mode::Katakana)
                                                                            : std::nullopt;
            if (to) {
                mode = *to;
                i += 2;
                continue;
            }
        }
        if (mode == Mode::Kanji && c >= 0x21 && c <= 0x7E && i + 1 < bytes.size()) {
            const uchar c2 = uchar(bytes[++i]);
            shiftJis += char(((c + 1) >> 1) + (c <= 0x5E ? 0x70 : 0xB0));
            shiftJis += char(c2 + ((c & 1) ? (c2 >= 0x60 ? 0x20 : 0x1F) : 0x7E));
        } else if (mode == Mode::Katakana && c >= 0x21 && c <= 0x5F) {
            shiftJis += char(c + 0x80);
        } else {
            shiftJis += char(c);
        }
    }
    QStringDecoder decoder("windows-31j");
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    const QString text = decoder.decode(shiftJis);
    if (clean)
        *clean = *clean && !decoder.hasError();
    return text;
}

// The part's text as its charset (or, for HTML, its meta tag) says, read leniently.
QString decodedText(GMimePart *part, bool html)
{
    QByteArray charset = QByteArray(g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset")).trimmed();
    if (isIso2022Japanese(charset))
        return iso2022JapaneseText(decodedContent(part));
    QByteArray bytes;
    if (charset.isEmpty() && html) {
        // What the part names for itself, as browsers read it: a byte order mark, then its
        // <meta charset> or http-equiv declaration; UTF-8 when it names none.
        bytes = decodedContent(part);
        const QStringDecoder declared = QStringDecoder::decoderForHtml(bytes);
        if (declared.isValid())
            charset = declared.name();
    }
    charset = charset.toLower();
    // ISO-8859-1 labels usually mean windows-1252 (curly quotes, euro sign).
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii")
        charset = "windows-1252";
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8")
        bytes = decodedContent(part, charset.constData());
    else if (bytes.isNull())
        bytes = decodedContent(part);
    // Unlabelled or mislabelled 8-bit text: read it as Western text rather than garbage.
    if (!isValidUtf8(bytes))
        bytes = decodedContent(part, "windows-1252");
    return QString::fromUtf8(bytes);
}

QString textOf(GMimePart *part, bool html = false)
{
    auto parameter = [part](const char *name) {
        return QByteArray(g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), name)).trimmed().toLower();
    };
    const QString text = decodedText(part, html);
    return !html && parameter("format") == "flowed" ? unflowed(text, parameter("delsp") == "yes") : text;
}

// Deeper than any mail client nests; beyond it a message is taken as broken, not walked.
constexpr int kMaxDepth = 32;
// Forwarded messages shown inside each other; deeper ones stay in the original message.
constexpr int kMaxForwards = 8;

bool isType(GMimeObject *object, const char *type, const char *subtype)
{
    return g_mime_content_type_is_type(g_mime_object_get_content_type(object), type, subtype);
}

// Pictures every browser shows.
bool isPicture(GMimeObject *object)
{
    for (const char *subtype : {"png", "jpeg", "jpg", "gif", "webp", "bmp"})
        if (isType(object, "image", subtype))
            return true;
    return false;
}

// Shown as text though not named text/plain: delivery and read reports, returned headers, and
// "text" without a subtype (which the parser takes for binary).
bool isReadableText(GMimeObject *object)
{
    for (const auto &[type, subtype] : {std::pair {"message", "delivery-status"},
                                        {"message", "global-delivery-status"},
                                        {"message", "disposition-notification"},
                                        {"text", "rfc822-headers"},
                                        {"message", "global-headers"}})
        if (isType(object, type, subtype))
            return true;
    const char *declared = g_mime_object_get_header(object, "Content-Type");
    return declared && QByteArray(declared).split(';').first().trimmed().toLower() == "text";
}

// The parts the page shows as text of some kind (BodyReader::read): never attachments unless
// marked as such.
bool showsAsText(GMimeObject *object)
{
    return isType(object, "text", "plain") || isType(object, "text", "html") || isType(object, "text", "calendar")
        || isReadableText(object) || isType(object, "message", "external-body");
}

// An S/MIME body this program cannot open: encrypted, or signed with the text inside the signature.
enum class Sealed { No, Encrypted, Signed };
Sealed sealedKind(GMimeObject *object)
{
    if (!isType(object, "application", "pkcs7-mime") && !isType(object, "application", "x-pkcs7-mime"))
        return Sealed::No;
    const QByteArray kind =
        QByteArray(g_mime_object_get_content_type_parameter(object, "smime-type")).trimmed().toLower();
    return kind == "signed-data" ? Sealed::Signed : kind == "certs-only" ? Sealed::No : Sealed::Encrypted;
}

// What a part kept outside the message points to; it is never fetched.
QString externalBodyText(GMimeObject *object)
{
    auto parameter = [object](const char *name) {
        return fromUtf8(g_mime_object_get_content_type_parameter(object, name)).trimmed();
    };
    QString where = parameter("url");
    if (where.isEmpty())
        where = QStringList {parameter("site"), parameter("directory"), parameter("name")}
                    .join(QLatin1Char(' '))
                    .simplified();
    return QStringLiteral("This part is kept outside the message (%1%2); it was not fetched.")
        .arg(parameter("access-type").isEmpty() ? QStringLiteral("access type not given")
                                                : QStringLiteral("access type ") + parameter("access-type"),
             where.isEmpty() ? QString() : QStringLiteral(": ") + where);
}

QString encryptedNotice() { return QStringLiteral("This message is encrypted; the original is attached."); }

// Calls `visit` for every part that is not a container, the parts of forwarded messages too.
// The part an opaque S/MIME signature (smime-type=signed-data) wraps, read without checking the
// signature, as mail clients show it; none when it cannot be read. Read once: it lives as long
// as the signed part.
GMimeObject *openedSignature(GMimeObject *object)
{
    static const char kKey[] = "vostrelle-opened-signature";
    if (auto *opened = static_cast<GMimeObject *>(g_object_get_data(G_OBJECT(object), kKey)))
        return opened;
    if (!GMIME_IS_PART(object) || sealedKind(object) != Sealed::Signed)
        return nullptr;
    const QByteArray der = decodedContent(GMIME_PART(object));
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const std::unique_ptr<PKCS7, decltype(&PKCS7_free)> signature(d2i_PKCS7(nullptr, &bytes, long(der.size())),
                                                                  PKCS7_free);
    if (!signature || !PKCS7_type_is_signed(signature.get()) || !signature->d.sign->contents
        || !PKCS7_type_is_data(signature->d.sign->contents) || !signature->d.sign->contents->d.data)
        return nullptr;
    const ASN1_OCTET_STRING *content = signature->d.sign->contents->d.data;
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char *>(content->data), size_t(content->length)));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    ParserOptions options = makeOptions();
    GMimeObject *opened = g_mime_parser_construct_part(parser.get(), options.get());
    if (opened)
        g_object_set_data_full(G_OBJECT(object), kKey, opened, g_object_unref);
    return opened;
}

void forEachLeaf(GMimeObject *object, const std::function<void(GMimeObject *)> &visit, int depth = 0)
{
    if (!object || depth >= kMaxDepth)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            forEachLeaf(g_mime_multipart_get_part(multipart, i), visit, depth + 1);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner)
            forEachLeaf(g_mime_message_get_mime_part(inner), visit, depth + 1);
        return;
    }
    if (GMimeObject *opened = openedSignature(object)) {
        forEachLeaf(opened, visit, depth + 1);
        return;
    }
    visit(object);
}

// What a message says of itself in its header.
MessageRecord headersOf(GMimeMessage *message, const QDateTime &fallbackDate);

// What a message shows, read part by part as mail clients show it.
struct Bodies {
    QString plain;
    QList<ShownPart> shown; // empty when the part is text alone
    bool broken = false; // a multipart without parts (no or wrong boundary), or nested too deep
    bool calendar = false;
    QString pictureId; // the Content-ID of a picture shown where it stands

    QString asText() const
    {
        if (!plain.isEmpty() || shown.isEmpty())
            return plain;
        QStringList texts;
        for (const ShownPart &part : shown)
            if (part.kind == ShownPart::Kind::Html)
                texts << htmlToPlainText(part.content);
        return texts.join(QLatin1Char('\n'));
    }
    QList<ShownPart> asShown() const
    {
        return !shown.isEmpty() || plain.isEmpty() ? shown
                                                   : QList<ShownPart> {ShownPart::of(ShownPart::Kind::Text, plain)};
    }
};

// The cid: references of what a part shows, its pictures' included, in one text.
QString referencesIn(const QList<ShownPart> &shown)
{
    QString references;
    for (const ShownPart &part : shown) {
        if (part.kind == ShownPart::Kind::Html)
            references += part.content;
        else if (part.kind == ShownPart::Kind::Picture)
            references +=
                QStringLiteral(" cid:%1 ").arg(QString::fromLatin1(QUrl::toPercentEncoding(part.content, "@.")));
        else if (part.kind == ShownPart::Kind::Forwarded)
            references += referencesIn(part.parts);
    }
    return references;
}

class BodyReader {
public:
    Bodies read(GMimeObject *object, int depth = 0, int forwards = 0);

private:
    Bodies readMultipart(GMimeObject *object, int depth, int forwards);
    Bodies readForwarded(GMimeMessagePart *part, int depth, int forwards);
    Bodies readPicture(GMimePart *part);
    int m_pictures = 0;
};

Bodies BodyReader::read(GMimeObject *object, int depth, int forwards)
{
    Bodies result;
    if (depth >= kMaxDepth) {
        result.broken = true;
        return result;
    }
    if (GMIME_IS_MULTIPART(object))
        return readMultipart(object, depth, forwards);
    if (GMIME_IS_MESSAGE_PART(object))
        return readForwarded(GMIME_MESSAGE_PART(object), depth, forwards);
    if (!GMIME_IS_PART(object))
        return result;
    GMimePart *part = GMIME_PART(object);
    // Before the attachment test: such bodies usually come as "smime.p7m" attachments.
    if (GMimeObject *opened = openedSignature(object))
        return read(opened, depth + 1, forwards);
    if (const Sealed sealed = sealedKind(object); sealed != Sealed::No) {
        result.plain = sealed == Sealed::Encrypted
            ? encryptedNotice()
            : QStringLiteral("This message is signed in a form that wraps its text, which this program does "
                             "not open; the original is attached.");
        return result;
    }
    if (g_mime_part_is_attachment(part))
        return result;
    if (isType(object, "message", "external-body")) {
        result.plain = externalBodyText(object);
    } else if (isType(object, "text", "plain") || isReadableText(object)) {
        result.plain = textOf(part);
    } else if (isType(object, "text", "html")) {
        result.shown = {ShownPart::html(textOf(part, true))};
    } else if (isType(object, "text", "calendar")) {
        const QList<CalendarEvent> events = calendarEvents(decodedContent(part));
        result.calendar = true;
        result.plain = events.isEmpty() ? textOf(part) : calendarText(events);
        // A calendar without an event (a task, a free/busy answer) is shown as its text.
        if (!events.isEmpty()) {
            result.shown = {ShownPart::of(ShownPart::Kind::Calendar)};
            result.shown.first().events = events;
        }
    } else if (isPicture(object)) {
        return readPicture(part);
    }
    return result;
}

Bodies BodyReader::readMultipart(GMimeObject *object, int depth, int forwards)
{
    Bodies result;
    GMimeMultipart *multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    if (isType(object, "multipart", "encrypted")) {
        result.plain = encryptedNotice();
        return result;
    }
    if (count == 0) {
        result.broken = true;
        return result;
    }
    // The signed content and the root of a related set are the first part.
    if (GMIME_IS_MULTIPART_SIGNED(object) || isType(object, "multipart", "related"))
        return read(g_mime_multipart_get_part(multipart, 0), depth + 1, forwards);
    QList<Bodies> parts;
    for (int i = 0; i < count; ++i) {
        parts.append(read(g_mime_multipart_get_part(multipart, i), depth + 1, forwards));
        result.broken = result.broken || parts.last().broken;
    }
    if (isType(object, "multipart", "alternative")) {
        // Alternatives are ordered plainest first: the last of each kind wins. An invitation's
        // calendar alternative follows the text, which seldom names the event's details.
        for (const Bodies &part : std::as_const(parts)) {
            if (part.calendar)
                continue;
            if (!part.plain.isEmpty())
                result.plain = part.plain;
            if (!part.shown.isEmpty())
                result.shown = part.shown;
        }
        for (const Bodies &part : std::as_const(parts)) {
            if (!part.calendar)
                continue;
            const bool alone = result.plain.isEmpty() && result.shown.isEmpty();
            if (alone || !result.plain.isEmpty())
                result.plain += (alone ? QString() : QStringLiteral("\n\n")) + part.plain;
            if (alone || !result.shown.isEmpty())
                result.shown += part.shown;
            break;
        }
        return result;
    }
    // Every part in order. A picture the HTML beside it already shows is not shown twice.
    QString siblingsHtml;
    for (const Bodies &part : std::as_const(parts))
        siblingsHtml += referencesIn(part.shown);
    parts.removeIf([&](const Bodies &part) {
        return (part.plain.isEmpty() && part.shown.isEmpty())
            || (!part.pictureId.isEmpty() && siblingsHtml.count(QStringLiteral("cid:") + part.pictureId) > 1);
    });
    if (parts.size() == 1) {
        parts.first().broken = result.broken;
        return parts.first();
    }
    const bool markup = std::any_of(parts.cbegin(), parts.cend(), [](const Bodies &p) { return !p.shown.isEmpty(); });
    QStringList texts;
    for (const Bodies &part : std::as_const(parts)) {
        if (const QString text = part.asText(); !text.isEmpty())
            texts << text;
        if (markup)
            result.shown += part.asShown();
    }
    result.plain = texts.join(QLatin1Char('\n'));
    return result;
}

Bodies BodyReader::readForwarded(GMimeMessagePart *part, int depth, int forwards)
{
    Bodies result;
    GMimeMessage *inner = g_mime_message_part_get_message(part);
    if (!inner)
        return result;
    const MessageRecord header = headersOf(inner, QDateTime());
    Bodies body;
    if (forwards < kMaxForwards && g_mime_message_get_mime_part(inner))
        body = read(g_mime_message_get_mime_part(inner), depth + 1, forwards + 1);
    ShownPart forwarded = ShownPart::of(ShownPart::Kind::Forwarded);
    forwarded.from = header.from;
    forwarded.date = header.date;
    forwarded.subject = header.subject;
    forwarded.parts = body.asShown();
    QStringList text {QStringLiteral("---------- Forwarded message ----------")};
    for (const auto &[caption, value] : forwardedHeaderLines(forwarded))
        text << caption + QLatin1Char(' ') + value;
    result.broken = body.broken;
    result.plain = text.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + body.asText();
    result.shown = {forwarded};
    return result;
}

Bodies BodyReader::readPicture(GMimePart *part)
{
    Bodies result;
    GMimeObject *object = GMIME_OBJECT(part);
    if (!g_mime_object_get_content_id(object)) {
        // Named so the page can show it by reference like any other inline part.
        const QByteArray id = "picture-" + QByteArray::number(++m_pictures) + "@message.local";
        g_mime_object_set_content_id(object, id.constData());
    }
    result.pictureId = fromUtf8(g_mime_object_get_content_id(object));
    result.shown = {
        ShownPart::of(ShownPart::Kind::Picture, result.pictureId, fromUtf8(g_mime_part_get_filename(part)))};
    return result;
}

bool isSignature(GMimeObject *part)
{
    return isType(part, "application", "pkcs7-signature") || isType(part, "application", "x-pkcs7-signature")
        || isType(part, "application", "pgp-signature") || isType(part, "application", "pgp-encrypted");
}

// A transfer encoding the part names but no one knows: its bytes cannot be decoded.
bool hasUnknownEncoding(GMimePart *part)
{
    const char *named = g_mime_object_get_header(GMIME_OBJECT(part), "Content-Transfer-Encoding");
    return named && g_mime_part_get_content_encoding(part) == GMIME_CONTENT_ENCODING_DEFAULT
        && QByteArray(named).trimmed().size() > 0;
}

// Every part that is not shown: marked as attachment, or neither text nor a picture the page
// shows. Signatures and the control part of an encrypted message ("Version: 1") are part of
// the original message, not files of their own.
QList<Attachment> attachmentsOf(GMimeMessage *message, const QSet<QString> &shown, bool keepData)
{
    QList<Attachment> found;
    forEachLeaf(g_mime_message_get_mime_part(message), [&](GMimeObject *object) {
        if (!GMIME_IS_PART(object) || isSignature(object))
            return;
        GMimePart *part = GMIME_PART(object);
        const char *id = g_mime_object_get_content_id(object);
        const bool attached = g_mime_part_is_attachment(part);
        if (!attached && (showsAsText(object) || (id && shown.contains(QString::fromUtf8(id)))))
            return;
        // Outlook's "winmail.dat": the files inside it, when it can be read.
        if (isType(object, "application", "ms-tnef") || isType(object, "application", "vnd.ms-tnef")) {
            const QList<TnefFile> inside = tnefFiles(decodedContent(part));
            for (const TnefFile &file : inside)
                found.append(
                    {file.name.isEmpty() ? QStringLiteral("attachment-%1.bin").arg(found.size() + 1) : file.name,
                     file.mimeType, file.data.size(), keepData ? file.data : QByteArray(), false});
            if (!inside.isEmpty())
                return;
        }
        const QByteArray bytes = keepData ? decodedContent(part) : QByteArray();
        GString8 mime(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
        QString name = fromUtf8(g_mime_part_get_filename(part));
        if (name.isEmpty())
            name = QStringLiteral("attachment-%1.bin").arg(found.size() + 1);
        found.append({name, QString::fromUtf8(mime.get()), keepData ? bytes.size() : decodedSize(part), bytes,
                      hasUnknownEncoding(part)});
    });
    return found;
}

// The parts the HTML body refers to by cid:, each kept once however often it is referred to.
QList<InlinePart> referencedParts(const QString &html, GMimeMessage *message)
{
    QList<InlinePart> parts;
    if (!html.contains(QLatin1String("cid:"), Qt::CaseInsensitive))
        return parts;
    QHash<QString, GMimeObject *> ids;
    forEachLeaf(g_mime_message_get_mime_part(message), [&](GMimeObject *part) {
        if (const char *id = g_mime_object_get_content_id(part); id && GMIME_IS_PART(part))
            ids.insert(QString::fromUtf8(id), part);
    });
    QSet<QString> taken;
    auto it = cidReference().globalMatch(html);
    while (it.hasNext()) {
        const QString id = contentIdOf(it.next().captured(1));
        GMimeObject *part = ids.value(id);
        if (!part || taken.contains(id))
            continue;
        taken.insert(id);
        GString8 mime(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part)));
        parts.append({id, QString::fromUtf8(mime.get()), decodedContent(GMIME_PART(part)),
                      fromUtf8(g_mime_part_get_filename(GMIME_PART(part)))});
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

bool looksLikeHeader(QByteArrayView line)
{
    static const QRegularExpression header(QStringLiteral("^[!-9;-~]+:"));
    return header.match(QString::fromLatin1(line.first(qMin<qsizetype>(200, line.size())))).hasMatch();
}

// Where the headers end without the blank line that should end them: a line that is no header,
// with none after it. (A stray line among headers is passed over, as the parser does.) The
// parser would take the text that follows for more headers and drop it: a blank line goes in.
// A message that starts with text has no headers at all (one that starts with control bytes is
// no message). `how` says which, else stays empty.
QByteArray withHeadersEnded(const QByteArray &raw, QString *how)
{
    qsizetype firstStray = -1;
    for (qsizetype at = 0; at < raw.size();) {
        qsizetype end = raw.indexOf('\n', at);
        end = end < 0 ? raw.size() : end + 1;
        const QByteArrayView line = QByteArrayView(raw).sliced(at, end - at);
        if (line.trimmed().isEmpty())
            return raw; // the headers' proper end
        const bool continued = line.front() == ' ' || line.front() == '\t';
        if (looksLikeHeader(line))
            firstStray = -1;
        else if (!continued && firstStray < 0 && !(at == 0 && line.startsWith("From ")))
            firstStray = at;
        at = end;
    }
    const auto control = [](char c) { return uchar(c) < 0x20 && c != '\t' && c != '\r' && c != '\n'; };
    const qsizetype firstLineEnd = raw.indexOf('\n') < 0 ? raw.size() : raw.indexOf('\n');
    if (firstStray < 0 || (firstStray == 0 && std::any_of(raw.begin(), raw.begin() + firstLineEnd, control)))
        return raw;
    *how = firstStray == 0 ? QStringLiteral("The message came without headers.")
                           : QStringLiteral("The message's headers ran straight into its text.");
    return raw.left(firstStray) + (raw.contains("\r\n") ? "\r\n" : "\n") + raw.mid(firstStray);
}

// The text after the header block, for a message whose parts cannot be told apart.
QString bodyAsItCame(const QByteArray &body)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    return utf8.hasError() ? QString::fromLatin1(body) : text;
}

} // namespace

namespace {
// The block elements besides tables that a browser never closes by itself: their depth in the
// source is their depth in the page. Only these count: sloppy mail leaves <font> and <b> open
// by the hundred, harmlessly.
const QStringList &nestingBlocks()
{
    static const QStringList blocks {"div",     "blockquote", "ul",     "ol",   "dl",
                                     "section", "article",    "center", "form", "fieldset"};
    return blocks;
}
} // namespace

QString htmlTooDeep(const QString &html)
{
    // Tables cost far more per level than the others.
    constexpr int kDeepestTables = 24;
    static const QSet<QString> nesting = [] {
        QSet<QString> names(nestingBlocks().cbegin(), nestingBlocks().cend());
        names.insert(QStringLiteral("table"));
        return names;
    }();
    int depth = 0, tables = 0;
    for (qsizetype at = html.indexOf(QLatin1Char('<')); at >= 0; at = html.indexOf(QLatin1Char('<'), at + 1)) {
        const bool closing = at + 1 < html.size() && html.at(at + 1) == QLatin1Char('/');
        qsizetype end = at + (closing ? 2 : 1);
        while (end < html.size() && end - at < 16 && html.at(end).isLetter())
            ++end;
        const QString name = html.mid(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1)).toLower();
        if (!nesting.contains(name))
            continue;
        const int step = closing ? -1 : 1;
        depth = qMax(0, depth + step);
        if (name == QLatin1String("table"))
            tables = qMax(0, tables + step);
        if (depth > kDeepestHtmlNesting)
            return nestsTooDeep();
        if (tables > kDeepestTables)
            return QCoreApplication::translate("Mail", "it nests tables deeper than %1 levels").arg(kDeepestTables);
    }
    return {};
}

QString nestsTooDeep()
{
    return QCoreApplication::translate("Mail", "its layout nests deeper than %1 levels").arg(kDeepestHtmlNesting);
}

namespace {
// Blocks nested deeper than any real message's (tables 10,000 levels deep took the text reader
// 75 s, divs 50,000 deep 40 s) are flattened into lines first: their text stays, the time grows
// with the length alone.
QString withShallowBlocks(QString html)
{
    // Pictures give no text, and each cost the reader time growing with the ones before it
    // (20,000 took minutes).
    static const QRegularExpression picture(QStringLiteral("<img\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    html.replace(picture, QString());
    if (htmlTooDeep(html).isEmpty())
        return html;
    static const QRegularExpression row(
        QStringLiteral("</?(tr|%1)\\b[^>]*>").arg(nestingBlocks().join(QLatin1Char('|'))),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cell(QStringLiteral("</?(table|tbody|thead|tfoot|td|th)\\b[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    return html.replace(row, QStringLiteral("<br>")).replace(cell, QStringLiteral(" "));
}
} // namespace

QString htmlToPlainText(const QString &html)
{
    TextOnlyDocument document;
    document.setHtml(withShallowBlocks(html));
    return document.toPlainText();
}

namespace {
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

// RFC 2047 encoded words, read here because the library cuts a text after a padded base64
// word followed by another ("=?UTF-8?B?YWJjZA==?= =?UTF-8?B?ZWZn?=" gives "abcd"). Adjacent
// words of one charset are joined as bytes when that reads cleanly (a character split between
// them); else each is read alone (stateful charsets close every word).
QString decodedWords(const QByteArray &raw)
{
    static const QRegularExpression word(QStringLiteral("=\\?([^?\\s]+)\\?([BbQq])\\?([^?\\s]*)\\?=([ \\t\\r\\n]*)"));
    const QString text = QString::fromLatin1(raw);
    QString out;
    QList<QByteArray> pending;
    QByteArray pendingCharset;
    auto decode = [&](const QByteArray &bytes, bool *clean) {
        if (isIso2022Japanese(pendingCharset))
            return iso2022JapaneseText(bytes, clean);
        QStringDecoder decoder(pendingCharset.constData());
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

QString addressesOf(GMimeMessage *message, GMimeAddressType type)
{
    InternetAddressList *list = g_mime_message_get_addresses(message, type);
    if (!list || internet_address_list_length(list) == 0)
        return {};
    GString8 text(internet_address_list_to_string(list, nullptr, FALSE));
    return headerText(fromUtf8(text.get()));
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

// A message parsed where its bytes lie: the parser's parts refer into `bytes` instead of
// copying them, so a message with large attachments is held once.
class ParsedMessage {
public:
    explicit ParsedMessage(const QByteArray &bytes) : m_bytes(bytes)
    {
        initGMime();
        // The stream only reads: the shared bytes are never written through this view.
        m_view = g_byte_array_new_take(reinterpret_cast<guint8 *>(const_cast<char *>(m_bytes.constData())),
                                       guint(m_bytes.size()));
        GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(m_view));
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
        GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
        ParserOptions options = makeOptions();
        m_message.reset(g_mime_parser_construct_message(parser.get(), options.get()));
        m_headersEnd = g_mime_parser_get_headers_end(parser.get());
    }
    ~ParsedMessage()
    {
        m_message.reset();
        g_byte_array_free(m_view, FALSE); // the bytes belong to m_bytes
    }
    ParsedMessage(const ParsedMessage &) = delete;
    ParsedMessage &operator=(const ParsedMessage &) = delete;

    GMimeMessage *get() const { return m_message.get(); }
    // The bytes after the message's own header block and the blank line that ends it, where
    // the parser found that.
    QByteArray body() const
    {
        if (m_headersEnd < 0 || m_headersEnd >= m_bytes.size())
            return {};
        QByteArray body = m_bytes.mid(m_headersEnd);
        return body.remove(0, body.startsWith("\r\n") ? 2 : body.startsWith('\n') ? 1 : 0);
    }

private:
    QByteArray m_bytes;
    GByteArray *m_view = nullptr;
    GObjectPtr<GMimeMessage> m_message;
    qint64 m_headersEnd = -1;
};

// Reads what the message shows; its pictures get the names the page refers to them by.
Bodies bodiesOf(const ParsedMessage &message, QStringList &notes)
{
    GMimeObject *body = g_mime_message_get_mime_part(message.get());
    if (!body)
        return {};
    Bodies bodies = BodyReader().read(body);
    if (bodies.broken && bodies.plain.isEmpty() && bodies.shown.isEmpty()) {
        // As mail clients do: the body as text, and a word that it is not as meant.
        bodies.plain = bodyAsItCame(message.body());
        notes << structureNotice();
    }
    return bodies;
}

// The bytes of one uuencoded line: a length character, then four characters for each three bytes.
QByteArray uudecodedLine(QByteArrayView line)
{
    auto value = [](char c) { return (uchar(c) - 0x20) & 0x3F; };
    const int length = line.isEmpty() ? 0 : value(line[0]);
    QByteArray bytes;
    for (qsizetype i = 1; i + 3 < line.size() + 3 && bytes.size() < length; i += 4) {
        const auto at = [&](qsizetype k) { return k < line.size() ? value(line[k]) : 0; };
        const quint32 group = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6) | at(i + 3);
        for (int shift : {16, 8, 0})
            if (bytes.size() < length)
                bytes += char((group >> shift) & 0xFF);
    }
    return bytes;
}

// Files sent uuencoded inside plain text ("begin 644 name" ... "end"): taken out of the text,
// which says where they went, and kept as attachments. One pass over the lines: a block that
// does not end, or holds a line uuencoding never writes, stays text.
QList<Attachment> takeUuencodedFiles(QString &text, bool keepData)
{
    QList<Attachment> files;
    if (!text.contains(QLatin1String("begin ")))
        return files;
    static const QRegularExpression beginLine(QStringLiteral("^begin [0-7]{3,4} (.+)$"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList kept;
    qsizetype blockStart = -1;
    QByteArray data;
    QString name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (blockStart < 0) {
            if (const QRegularExpressionMatch m = beginLine.match(line); m.hasMatch()) {
                blockStart = i;
                name = m.captured(1).trimmed();
                data.clear();
            } else {
                kept << lines[i];
            }
            continue;
        }
        if (line == QLatin1String("end")) {
            files.append(
                {name, QStringLiteral("application/octet-stream"), data.size(), keepData ? data : QByteArray(), false});
            kept << QStringLiteral("[%1 was sent uuencoded: it is among the attachments]").arg(name);
            blockStart = -1;
        } else if (line.size() <= 62 && std::all_of(line.cbegin(), line.cend(), [](QChar c) {
                       return c.unicode() >= 0x20 && c.unicode() <= 0x60;
                   })) {
            data += uudecodedLine(line.toLatin1()); // the closing "`" line holds nothing
        } else { // not uuencoded after all: the lines stay text
            kept += lines.mid(blockStart, i - blockStart + 1);
            blockStart = -1;
        }
    }
    if (blockStart >= 0)
        kept += lines.mid(blockStart);
    if (!files.isEmpty())
        text = kept.join(QLatin1Char('\n'));
    return files;
}

QSet<QString> idsOf(const QList<InlinePart> &parts)
{
    QSet<QString> ids;
    for (const InlinePart &part : parts)
        ids.insert(part.contentId);
    return ids;
}
} // namespace

std::optional<MessageRecord> parseMessage(const QByteArray &bytes, const QDateTime &fetchedAt, bool keepAttachmentData)
{
    QString headersNote;
    const QByteArray raw = withHeadersEnded(withLineFeeds(bytes), &headersNote);
    const ParsedMessage message(raw);
    if (!message.get())
        return std::nullopt;

    MessageRecord result = headersOf(message.get(), fetchedAt);
    result.raw = bytes;
    if (!headersNote.isEmpty())
        result.content.notes << headersNote;
    const Bodies bodies = bodiesOf(message, result.content.notes);
    result.content.plainTextBody = bodies.asText();
    result.content.shownParts = bodies.shown;
    result.content.inlineParts = referencedParts(referencesIn(bodies.shown), message.get());
    result.attachments = attachmentsOf(message.get(), idsOf(result.content.inlineParts), keepAttachmentData);
    if (result.content.shownParts.isEmpty())
        result.attachments += takeUuencodedFiles(result.content.plainTextBody, keepAttachmentData);
    // How it was read, in the program's own words: nothing of what the message says.
    qCDebug(lcMime).noquote() << bytes.size() << "bytes," << result.content.shownParts.size() << "parts shown,"
                              << result.attachments.size() << "attachments"
                              << result.content.notes.join(QLatin1Char(' '));
    return result;
}

MessageRecord withoutContent(MessageRecord record)
{
    if (record.rawSize() == 0)
        return record; // nothing to read them from again
    record.content = {};
    record.contentLeftOut = true;
    return record;
}

MessageRecord withContent(const MessageRecord &record)
{
    if (!record.contentLeftOut)
        return record;
    std::optional<MessageRecord> again = parseMessage(rawOf(record), record.date);
    if (!again)
        return record;
    again->number = record.number;
    again->uid = record.uid;
    again->account = record.account;
    return *again;
}

QList<Attachment> attachmentsWithData(const MessageRecord &record)
{
    const bool complete = std::all_of(record.attachments.cbegin(), record.attachments.cend(),
                                      [](const Attachment &a) { return a.data.size() == a.size; });
    if (complete || record.rawSize() == 0)
        return record.attachments;
    const std::optional<MessageRecord> again = parseMessage(rawOf(record), record.date, true);
    return again ? again->attachments : record.attachments;
}
