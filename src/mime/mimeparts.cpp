#include "mimeparts.h"
#include "gobjectptr.h"
#include "mimecontent.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <QStringList>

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

// Text of a subtype nothing here draws, sent to be read rather than as a named file (a file
// named .rtf or .csv is opened by its own program). Rich text would show as its markup.
bool isUnknownText(GMimeObject *object)
{
    for (const char *rich : {"rtf", "richtext", "enriched"})
        if (isType(object, "text", rich))
            return false;
    return isType(object, "text", "*") && !showsAsText(object) && GMIME_IS_PART(object)
        && !g_mime_part_get_filename(GMIME_PART(object));
}

// The parts the page shows as text of some kind (BodyReader::read): never attachments unless
// marked as such.
bool showsAsText(GMimeObject *object)
{
    return isType(object, "text", "plain") || isType(object, "text", "html") || isType(object, "text", "calendar")
        || isReadableText(object) || isType(object, "message", "external-body");
}

namespace {
// An opaque signature's PKCS #7 structure, when the part holds one with its content inside.
using SignedData = std::unique_ptr<PKCS7, decltype(&PKCS7_free)>;
SignedData signedData(GMimePart *part)
{
    const QByteArray der = decodedContent(part);
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    SignedData signature(d2i_PKCS7(nullptr, &bytes, long(der.size())), PKCS7_free);
    if (!signature || !PKCS7_type_is_signed(signature.get()) || !signature->d.sign->contents
        || !PKCS7_type_is_data(signature->d.sign->contents) || !signature->d.sign->contents->d.data)
        signature.reset();
    return signature;
}
} // namespace

Sealed sealedKind(GMimeObject *object)
{
    if (!isType(object, "application", "pkcs7-mime") && !isType(object, "application", "x-pkcs7-mime"))
        return Sealed::No;
    const QByteArray kind =
        QByteArray(g_mime_object_get_content_type_parameter(object, "smime-type")).trimmed().toLower();
    // S/MIME version 2 named no kind: the signature's own bytes tell a signed body from a sealed one.
    if (kind.isEmpty() && GMIME_IS_PART(object) && signedData(GMIME_PART(object)))
        return Sealed::Signed;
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
    const SignedData signature = signedData(GMIME_PART(object));
    if (!signature)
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

void forEachLeaf(GMimeObject *object, const std::function<void(GMimeObject *)> &visit, int depth)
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
