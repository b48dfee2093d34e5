#include "gmimeinit.h"
#include "calendar.h"
#include "gobjectptr.h"
#include "platform/logging.h"
#include "mimeparser.h"
#include "inlineparts.h"
#include "messagebodies.h"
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
    Bodies bodies = readBodies(body);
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
    const QByteArray raw = withHeadersEnded(withObsoleteHeadersMended(withLineFeeds(bytes)), &headersNote);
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

void prepareMimeParsing() { initGMime(); }
