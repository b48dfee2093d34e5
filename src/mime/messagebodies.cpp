#include "messagebodies.h"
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

namespace {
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
    // A picture preferred as the last alternative does not hide the words: the richest text
    // alternative before it is shown above it.
    const auto picturesOnly = [](const QList<ShownPart> &shown) {
        return !shown.isEmpty() && std::all_of(shown.cbegin(), shown.cend(), [](const ShownPart &p) {
            return p.kind == ShownPart::Kind::Picture;
        });
    };
    if (picturesOnly(result.shown))
        for (auto part = parts.crbegin(); part != parts.crend(); ++part)
            if (!part->calendar && !part->asShown().isEmpty() && !picturesOnly(part->shown) && says(*part)) {
                result.shown = part->asShown() + result.shown;
                break;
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
} // namespace

Bodies readBodies(GMimeObject *object) { return BodyReader().read(object); }
