#pragma once
#include "calendar.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <memory>

// A part of a message that its HTML body shows by reference (cid:), kept once.
struct InlinePart {
    QString contentId; // without angle brackets
    QString mimeType;
    QByteArray data; // decoded
    QString fileName; // as the message names it; empty when it names none
    // How a page can draw it. Pictures not drawn whole are attachments too.
    enum class Drawing {
        Whole,
        Partly, // cut short: drawn as far as it goes
        Not, // no picture a page draws (TIFF, damaged bytes): a note in its place
    };
    Drawing drawing = Drawing::Whole;
};

// A part of a message that is not shown as its body: a file sent along.
struct Attachment {
    QString fileName; // decoded (RFC 2231, RFC 2047); made up when the message names none
    QString mimeType;
    qint64 size = 0; // decoded bytes
    QByteArray data; // decoded; empty unless read with attachmentsWithData()
    bool undecodable = false; // its transfer encoding could not be undone: data is as it came
};

// One thing a message shows, in reading order; the export lays these out as a page.
struct ShownPart {
    enum class Kind {
        Text, // `content` as written
        Html, // `content`: the part's markup as the sender wrote it (pictures as cid: references)
        Picture, // `content`: its Content-ID; `name`: its file name
        Calendar, // `events`
        Forwarded // a message sent along: its `from`, `date` and `subject`, and what it shows (`parts`)
    };
    Kind kind = Kind::Text;
    QString content;
    QString name;
    QList<CalendarEvent> events;
    QString from;
    QDateTime date;
    QString subject;
    QList<ShownPart> parts;

    static ShownPart of(Kind kind, const QString &content = {}, const QString &name = {})
    {
        ShownPart part;
        part.kind = kind;
        part.content = content;
        part.name = name;
        return part;
    }
    static ShownPart html(const QString &markup) { return of(Kind::Html, markup); }
};

// The lines shown above a forwarded message: caption and value.
QList<std::pair<QString, QString>> forwardedHeaderLines(const ShownPart &forwarded);

// What a message shows, parsed from its bytes: its page is composed from this. The list keeps
// the summary alone and has this parsed again when a page is composed.
struct MessageContent {
    QString plainTextBody; // made from the HTML body when there is no plain part
    QList<ShownPart> shownParts; // what the page shows; empty when the message is text alone
    QList<InlinePart> inlineParts;
    QStringList notes; // what the page must say about how the message was read
};

// One downloaded message: its summary (what the list shows, names the file and fills the
// ledger), the content its page is composed from, and where its bytes are.
struct MessageRecord {
    QString from; // the full From text, decoded
    QString fromName;
    QString fromAddress;
    QString to; // the recipients as the message names them, decoded; empty when it names none
    QString cc;
    QString subject;
    QDateTime date; // in the sender's own offset; the fetch time when the message has no usable Date (it sorts there)
    bool dateGiven = true; // false: the message has no Date header, or one that cannot be read
    QString writtenDate; // a Date header that cannot be read, as written
    MessageContent content; // empty once the list has put the message's bytes aside
    bool contentLeftOut = false; // the content was left out (withoutContent())
    QList<Attachment> attachments;
    qint32 number = 0; // position in the mailbox when fetched
    QString uid; // the server's unique id (UIDL), or the number when it has none
    QString account; // the mailbox it was fetched from: its PDF and ledger line name this one
    QString messageId; // without angle brackets; empty when the message has none
    QString gmailLabels; // X-Gmail-Labels as Google Takeout writes it, decoded; empty when none
    QByteArray raw; // the message exactly as fetched; empty once put aside in a spool
    QString spoolFile; // where the bytes wait when the list put them aside (MessageSpool)
    qint64 spoolOffset = 0; // where in that file they begin
    qint64 spooledSize = 0;

    // The size of the message as fetched, wherever its bytes are.
    qint64 rawSize() const { return spoolFile.isEmpty() ? raw.size() : spooledSize; }

    // The date as text; "not given", or the header as written, when the message has no usable Date.
    QString receivedDate() const;
};
Q_DECLARE_METATYPE(MessageRecord)

// A record held once and shared by the list, the preview and the export.
using MessageRef = std::shared_ptr<const MessageRecord>;

// The message exactly as fetched, read back from its spool file when it was put aside there;
// empty when that file cannot be read whole.
QByteArray rawOf(const MessageRecord &record);

// The date as the user's locale writes it: short date, blank, long time; a time of
// exactly midnight gives the date alone.
QString receivedDateText(const QDateTime &date);

// The id of a message the server gives none (no UIDL, or one that does not tell it apart): a
// digest of its Message-ID, Date, From, Subject and size, the same in every session. Holds a
// space, which no server's id can, so it never equals one.
QString headerDigestId(const MessageRecord &record);

// Whether a message is kept under the filter text: an exact, case-sensitive part of the
// plain body, the subject or the From text; an empty filter keeps every message.
bool filterKeeps(const QString &filter, const MessageRecord &record);
