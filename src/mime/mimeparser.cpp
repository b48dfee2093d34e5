#include "gmimeinit.h"
#include "calendar.h"
#include "gobjectptr.h"
#include "platform/logging.h"
#include "mimeparser.h"
#include "mimecontent.h"
#include "mimeheaders.h"
#include "mimeparts.h"
#include "uuencode.h"
#include "tnef.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {
// What a message shows, read part by part as mail clients show it.
struct Bodies {
    QString plain;
    QList<ShownPart> shown; // empty when the part is text alone
    bool broken = false; // a multipart without parts (no or wrong boundary), or nested too deep
    bool calendar = false;
    bool elsewhere = false; // a part kept outside the message: a note, not its content
    bool unknownText = false; // text of a subtype nothing here knows, read as plain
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

// Alternatives are ordered plainest first: the last of each kind wins. An invitation's
// calendar alternative follows the text, which seldom names the event's details.
Bodies chosenAlternative(const QList<Bodies> &parts, bool broken)
{
    Bodies result;
    result.broken = broken;
    // An alternative that says nothing ("...", a page cut off before its text) gives way to one
    // that does.
    // A part kept outside the message gives way too.
    const auto says = [](const Bodies &part) {
        if (part.elsewhere)
            return false;
        const QString text = part.asText();
        const bool html = part.shown.size() == 1 && part.shown.first().kind == ShownPart::Kind::Html;
        return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); })
            || (!part.shown.isEmpty() && !html)
            || (html && part.shown.first().content.contains(QLatin1String("<img"), Qt::CaseInsensitive));
    };
    const bool oneSays = std::any_of(parts.cbegin(), parts.cend(), says);
    // Text of an unknown kind (an AMP page's markup) gives way to a known one that says anything.
    const bool oneKnownSays =
        std::any_of(parts.cbegin(), parts.cend(), [&](const Bodies &part) { return !part.unknownText && says(part); });
    for (const Bodies &part : parts) {
        if (part.calendar || (oneSays && !says(part)) || (oneKnownSays && part.unknownText))
            continue;
        if (!part.plain.isEmpty())
            result.plain = part.plain;
        if (!part.shown.isEmpty())
            result.shown = part.shown;
    }
    for (const Bodies &part : parts) {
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

// The root of a related set (RFC 2387): the part its "start" names, else the first, unless the
// first is not of the set's "type" and a later part is.
GMimeObject *relatedRoot(GMimeMultipart *related)
{
    GMimeObject *object = GMIME_OBJECT(related);
    const int count = g_mime_multipart_get_count(related);
    const QByteArray start = QByteArray(g_mime_object_get_content_type_parameter(object, "start")).trimmed();
    for (int i = 0; i < count && !start.isEmpty(); ++i) {
        const char *id = g_mime_object_get_content_id(g_mime_multipart_get_part(related, i));
        if (id && ("<" + QByteArray(id) + ">" == start || QByteArray(id) == start))
            return g_mime_multipart_get_part(related, i);
    }
    GMimeObject *first = g_mime_multipart_get_part(related, 0);
    const QList<QByteArray> type =
        QByteArray(g_mime_object_get_content_type_parameter(object, "type")).trimmed().toLower().split('/');
    if (type.size() != 2 || isType(first, type[0].constData(), type[1].constData()))
        return first;
    for (int i = 1; i < count; ++i)
        if (isType(g_mime_multipart_get_part(related, i), type[0].constData(), type[1].constData()))
            return g_mime_multipart_get_part(related, i);
    return first;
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
        // What the sender wrote after the phantom headers goes under the note.
        static const QRegularExpression blankLine(QStringLiteral("\\r?\\n\\r?\\n"));
        const QString phantom = textOf(part);
        const qsizetype blank = phantom.indexOf(blankLine);
        const QString written = blank < 0 ? QString() : phantom.mid(blank).trimmed();
        result.plain = externalBodyText(object) + (written.isEmpty() ? QString() : QStringLiteral("\n\n") + written);
        result.elsewhere = true;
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
    } else if (isUnknownText(object)) {
        // MIME reads text of an unknown subtype as plain; the part stays in the attachment list.
        result.plain = textOf(part);
        result.unknownText = true;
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
    // The signed content is the first part; a related set shows its root.
    if (GMIME_IS_MULTIPART_SIGNED(object))
        return read(g_mime_multipart_get_part(multipart, 0), depth + 1, forwards);
    if (isType(object, "multipart", "related"))
        return read(relatedRoot(multipart), depth + 1, forwards);
    QList<Bodies> parts;
    for (int i = 0; i < count; ++i) {
        parts.append(read(g_mime_multipart_get_part(multipart, i), depth + 1, forwards));
        result.broken = result.broken || parts.last().broken;
    }
    if (isType(object, "multipart", "alternative"))
        return chosenAlternative(parts, result.broken);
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

// The name a Content-Type the parser could not read still gives ("application-x-gzip;
// name=document.xml.gz"); else empty.
QString nameInBrokenType(GMimeObject *object)
{
    static const QRegularExpression name(QStringLiteral("(?:^|;)\\s*name\\s*=\\s*(?:\"([^\"]*)\"|([^;\\s]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QByteArray type = g_mime_object_get_header(object, "Content-Type");
    if (type.contains('/'))
        return {};
    const QRegularExpressionMatch match = name.match(QString::fromLatin1(type.left(1000)));
    return match.hasMatch() ? decodedWords((match.captured(1) + match.captured(2)).toLatin1()).trimmed() : QString();
}

// A file name (RFC 2231) that holds an encoded NUL, with the NUL shown as U+FFFD: the library
// decodes such names into C strings, which end at the NUL ("evil.exe%00.pdf" read as
// "evil.exe"). Empty when the name holds none.
QString nameWithItsNul(GMimeObject *object)
{
    static const QRegularExpression extended(
        QStringLiteral("(?:^|;)\\s*(?:file)?name\\*\\s*=\\s*\"?([^'\";\\s]*)'[^']*'([^;\\s\"]+)"),
        QRegularExpression::CaseInsensitiveOption);
    for (const char *header : {"Content-Disposition", "Content-Type"}) {
        const QString value = QString::fromLatin1(QByteArray(g_mime_object_get_header(object, header)).left(2000));
        const QRegularExpressionMatch m = extended.match(value);
        const QByteArray bytes = QByteArray::fromPercentEncoding(m.captured(2).toLatin1());
        if (!m.hasMatch() || !bytes.contains('\0'))
            continue;
        QStringDecoder decoder(m.captured(1).toLatin1().constData());
        QString name = decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes);
        return name.replace(QChar(0), QChar::ReplacementCharacter).trimmed();
    }
    return {};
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
        QString name = nameWithItsNul(object);
        if (name.isEmpty())
            name = fromUtf8(g_mime_part_get_filename(part));
        if (name.isEmpty())
            name = nameInBrokenType(object);
        if (name.isEmpty())
            name = QStringLiteral("attachment-%1.bin").arg(found.size() + 1);
        found.append({name, QString::fromUtf8(mime.get()), keepData ? bytes.size() : decodedSize(part), bytes,
                      hasUnknownEncoding(part)});
    });
    return found;
}

// What a page makes of a picture, told by its bytes as the engine tells them (a mislabelled
// type is no matter); a whole picture ends as its format ends.
// A picture too large to draw is one no page draws: an attachment, named as one.
InlinePart::Drawing drawingOf(const QByteArray &data, const QString &mimeType)
{
    if (pictureTooLarge(data))
        return InlinePart::Drawing::Not;
    const QByteArrayView tail = QByteArrayView(data).last(qMin<qsizetype>(data.size(), 64));
    auto ending = [&](QByteArrayView end) {
        return tail.contains(end) ? InlinePart::Drawing::Whole : InlinePart::Drawing::Partly;
    };
    if (data.startsWith("\x89PNG\r\n\x1a\n"))
        return ending("IEND");
    if (data.startsWith("\xff\xd8\xff"))
        return ending("\xff\xd9");
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return ending(";");
    const bool drawn = (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") || data.startsWith("BM")
        || data.startsWith(QByteArrayView("\0\0\1\0", 4)) || data.mid(4, 8) == "ftypavif"
        || (mimeType == QLatin1String("image/svg+xml") && data.trimmed().startsWith('<'));
    return drawn ? InlinePart::Drawing::Whole : InlinePart::Drawing::Not;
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
        const QByteArray data = decodedContent(GMIME_PART(part));
        const QString type = QString::fromUtf8(mime.get());
        parts.append({id, type, data, fromUtf8(g_mime_part_get_filename(GMIME_PART(part))), drawingOf(data, type)});
    }
    return parts;
}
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

// The ids of the parts a page draws whole: the others are attachments too.
QSet<QString> idsOf(const QList<InlinePart> &parts)
{
    QSet<QString> ids;
    for (const InlinePart &part : parts)
        if (part.drawing == InlinePart::Drawing::Whole)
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

bool pictureTooLarge(const QByteArray &picture, QSize *size)
{
    constexpr qint64 kMostPixels = 50'000'000; // a 50-megapixel photograph still shows
    QBuffer buffer;
    buffer.setData(picture);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size(); // from the header; nothing is decoded
    if (size)
        *size = declared;
    return declared.isValid() && qint64(declared.width()) * declared.height() > kMostPixels;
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

void prepareMimeParsing() { initGMime(); }
