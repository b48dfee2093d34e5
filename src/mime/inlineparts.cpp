#include "inlineparts.h"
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

// The parts of related sets beside their roots: a page shows the root alone.
void collectBesideRoots(GMimeObject *object, QSet<GMimeObject *> &beside, int depth = 0)
{
    if (!object || !GMIME_IS_MULTIPART(object) || depth > 64)
        return;
    GMimeMultipart *multipart = GMIME_MULTIPART(object);
    GMimeObject *root = isType(object, "multipart", "related") ? relatedRoot(multipart) : nullptr;
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        GMimeObject *child = g_mime_multipart_get_part(multipart, i);
        if (root && child != root)
            beside.insert(child);
        collectBesideRoots(child, beside, depth + 1);
    }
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
} // namespace

// Every part that is not shown: marked as attachment, or neither text nor a picture the page
// shows. Signatures and the control part of an encrypted message ("Version: 1") are part of
// the original message, not files of their own.
QList<Attachment> attachmentsOf(GMimeMessage *message, const QSet<QString> &shown, bool keepData)
{
    QList<Attachment> found;
    QSet<QString> drawn; // an id two parts carry is drawn from the first: the second is a file
    // A named text file beside a related set's root is shown by nothing: it is a file.
    QSet<GMimeObject *> besideRoots;
    collectBesideRoots(g_mime_message_get_mime_part(message), besideRoots);
    forEachLeaf(g_mime_message_get_mime_part(message), [&](GMimeObject *object) {
        if (!GMIME_IS_PART(object) || isSignature(object))
            return;
        GMimePart *part = GMIME_PART(object);
        const char *id = g_mime_object_get_content_id(object);
        const bool attached = g_mime_part_is_attachment(part);
        const bool drawnHere = id && shown.contains(QString::fromUtf8(id)) && !drawn.contains(QString::fromUtf8(id));
        if (drawnHere)
            drawn.insert(QString::fromUtf8(id));
        const bool unshownText = besideRoots.contains(object) && g_mime_part_get_filename(part);
        if (!attached && ((showsAsText(object) && !unshownText) || drawnHere))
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

// The parts the HTML body refers to by cid:, each kept once however often it is referred to.
QList<InlinePart> referencedParts(const QString &html, GMimeMessage *message)
{
    QList<InlinePart> parts;
    if (!html.contains(QLatin1String("cid:"), Qt::CaseInsensitive))
        return parts;
    QHash<QString, GMimeObject *> ids;
    forEachLeaf(g_mime_message_get_mime_part(message), [&](GMimeObject *part) {
        // Of two parts with one id, the first is the one referred to, as mail readers take it.
        if (const char *id = g_mime_object_get_content_id(part); id && GMIME_IS_PART(part))
            ids.insert(QString::fromUtf8(id), ids.value(QString::fromUtf8(id), part));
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
