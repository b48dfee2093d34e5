/*
 * Turns an assembled qpdf document into a PDF/A-3 file in place: makeArchival cleans the
 * description's text, then has describe write it both as the trailer's /Info dictionary and as an
 * XMP packet, adds the sRGB output intent, associates the embedded files and strips annotation
 * actions and scripts. The conformance level is chosen during the same pass that strips image
 * interpolation: level U only when no unmapped font dictionary turns up and the caller reports
 * other pages mapped too. The XMP packet declares its own three properties through an extension
 * schema, so the names in xmpPacket and extensionSchema must stay alike. The date and text helpers
 * are public so that callers can write the same forms elsewhere.
 */
#include "pdfa.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QFile>
#include <stdexcept>

namespace {
std::string utf8(const QString &text) { return text.toStdString(); }

QString offsetText(const QDateTime &when, const QString &separator)
{
    // Seconds of the offset are dropped; for UTC+5:30 minutes is 330, giving "+05" then the
    // separator then "30", and for UTC-3:30 minutes is -210, giving "-03" and "30".
    const int minutes = when.offsetFromUtc() / 60;
    return QStringLiteral("%1%2%3%4")
        .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(qAbs(minutes) / 60, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(qAbs(minutes) % 60, 2, 10, QLatin1Char('0'));
}

QString xml(QString text)
{
    // Quotes are not replaced: the values land only in element content, never in attributes.
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

QString producer() { return QStringLiteral("Vostrelle " VOSTRELLE_VERSION); }

// A property of our own must be described in the metadata itself for a reader to accept it.
QString extensionSchema()
{
    QString properties;
    // These names must match the ones xmpPacket writes under the same prefix, or a validator
    // rejects the undeclared property.
    const std::pair<const char *, const char *> described[] = {
        {"MessageSHA256", "SHA-256 of the e-mail message exactly as fetched from the server, in hex"},
        {"MessageID", "The Message-ID of the e-mail message, without angle brackets"},
        {"Account", "The mail account the message was fetched from"}};
    for (const auto &[name, what] : described)
        properties += QStringLiteral("<rdf:li rdf:parseType=\"Resource\"><pdfaProperty:name>%1</pdfaProperty:name>"
                                     "<pdfaProperty:valueType>Text</pdfaProperty:valueType>"
                                     "<pdfaProperty:category>internal</pdfaProperty:category>"
                                     "<pdfaProperty:description>%2</pdfaProperty:description></rdf:li>\n")
                          .arg(QLatin1String(name), QLatin1String(what));
    return QStringLiteral("<pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
                          "<pdfaSchema:schema>Vostrelle mail archive</pdfaSchema:schema>"
                          "<pdfaSchema:namespaceURI>%1</pdfaSchema:namespaceURI>"
                          "<pdfaSchema:prefix>%2</pdfaSchema:prefix>"
                          "<pdfaSchema:property><rdf:Seq>\n%3</rdf:Seq></pdfaSchema:property>"
                          "</rdf:li></rdf:Bag></pdfaExtension:schemas>\n")
        .arg(QLatin1String(ArchiveXmp::namespaceUri), QLatin1String(ArchiveXmp::prefix), properties);
}

QByteArray xmpPacket(const ArchiveDescription &d, bool levelU)
{
    QString body;
    // Empty values write no element at all, so a missing title leaves dc:title out rather than
    // empty; a wrapper receives the escaped value as its %1.
    auto add = [&](const QString &element, const QString &value, const QString &wrapper = QString()) {
        if (value.isEmpty())
            return;
        const QString inner = wrapper.isEmpty() ? xml(value) : wrapper.arg(xml(value));
        body += QStringLiteral("<%1>%2</%1>\n").arg(element, inner);
    };
    const QString alt = QStringLiteral("<rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt>");
    add(QStringLiteral("pdfaid:part"), QStringLiteral("3"));
    add(QStringLiteral("pdfaid:conformance"), levelU ? QStringLiteral("U") : QStringLiteral("B"));
    add(QStringLiteral("dc:format"), QStringLiteral("application/pdf"));
    add(QStringLiteral("dc:title"), d.title, alt);
    add(QStringLiteral("dc:creator"), d.author, QStringLiteral("<rdf:Seq><rdf:li>%1</rdf:li></rdf:Seq>"));
    add(QStringLiteral("dc:description"), d.subject, alt);
    add(QStringLiteral("pdf:Keywords"), d.keywords);
    add(QStringLiteral("pdf:Producer"), producer());
    add(QStringLiteral("xmp:CreatorTool"), QStringLiteral("Vostrelle"));
    // An invalid creation date is left out here as in /Info, so the two descriptions keep saying
    // the same.
    if (d.created.isValid())
        add(QStringLiteral("xmp:CreateDate"), xmpDate(d.created));
    // The one modification moment serves as both ModifyDate and MetadataDate, matching /ModDate in
    // the information dictionary.
    add(QStringLiteral("xmp:ModifyDate"), xmpDate(d.modified));
    add(QStringLiteral("xmp:MetadataDate"), xmpDate(d.modified));
    const QString own = QLatin1String(ArchiveXmp::prefix) + QLatin1Char(':');
    add(own + QStringLiteral("MessageSHA256"), d.messageSha256);
    // The message ID and account are cleaned here, since makeArchival cleans only the four
    // descriptive fields; the hash is written as given.
    add(own + QStringLiteral("MessageID"), archiveText(d.messageId));
    add(own + QStringLiteral("Account"), archiveText(d.account));
    const QString packet =
        QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\""
                       " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
                       " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\""
                       " xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\""
                       " xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\""
                       " xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\" xmlns:%1=\"%2\">\n"
                       "%3%4</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>")
            .arg(QLatin1String(ArchiveXmp::prefix), QLatin1String(ArchiveXmp::namespaceUri), body, extensionSchema());
    return packet.toUtf8();
}

void describe(QPDF &pdf, const ArchiveDescription &d, bool levelU)
{
    // A fresh dictionary replaces any /Info the assembled file had, so no stale entry can
    // contradict the XMP.
    QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    auto text = [&](const char *key, const QString &value) {
        if (!value.isEmpty())
            info.replaceKey(key, QPDFObjectHandle::newUnicodeString(utf8(value)));
    };
    text("/Title", d.title);
    text("/Author", d.author);
    text("/Subject", d.subject);
    text("/Keywords", d.keywords);
    text("/Creator", QStringLiteral("Vostrelle"));
    text("/Producer", producer());
    if (d.created.isValid())
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(pdfDate(d.created)));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(pdfDate(d.modified)));
    pdf.getTrailer().replaceKey("/Info", info);

    const QByteArray packet = xmpPacket(d, levelU);
    // Left unfiltered, as archival readers expect to find it by scanning the file.
    QPDFObjectHandle metadata = pdf.newStream(packet.toStdString());
    metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    pdf.getRoot().replaceKey("/Metadata", metadata);
}

QByteArray srgbProfile()
{
    // Read once per process; if the resource is missing the exception leaves the static
    // uninitialised, so each later call tries again and throws again.
    static const QByteArray profile = [] {
        QFile file(QStringLiteral(":/icc/sRGB.icc"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the sRGB colour profile is missing from the program");
        return file.readAll();
    }();
    return profile;
}

void addOutputIntent(QPDF &pdf)
{
    QPDFObjectHandle profile = pdf.newStream(srgbProfile().toStdString());
    // Three components, as an RGB profile has.
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
    intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
    intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
    intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/DestOutputProfile", profile);
    // Replaces any output intents already present with this single one.
    pdf.getRoot().replaceKey("/OutputIntents", QPDFObjectHandle::newArray({pdf.makeIndirectObject(intent)}));
}

bool allowedAction(QPDFObjectHandle action) // by value: qpdf's accessors are not const
{
    if (!action.isDictionary())
        return false;
    QPDFObjectHandle kind = action.getKey("/S");
    // Only plain links and in-document jumps pass; a /Next chain is refused because it could lead
    // on to any other action.
    return kind.isName() && (kind.getName() == "/URI" || kind.getName() == "/GoTo") && !action.hasKey("/Next");
}

// Links stay links; anything else an annotation could do on its own goes.
void tameAnnotations(QPDF &pdf)
{
    // Annotation flag bits; for example flags 2 (hidden) become (2|4) with 1, 2, 32 and 256
    // cleared, that is 4, so the annotation shows and prints.
    constexpr int invisible = 1, hidden = 2, print = 4, noView = 32, toggleNoView = 256;
    for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle pageObject = page.getObjectHandle();
        // Page-level additional actions fire on opening or closing a page and go with the rest.
        pageObject.removeKey("/AA");
        for (QPDFAnnotationObjectHelper &annotation : page.getAnnotations()) {
            QPDFObjectHandle a = annotation.getObjectHandle();
            const int flags = a.getKey("/F").isInteger() ? a.getKey("/F").getIntValueAsInt() : 0;
            a.replaceKey("/F",
                         QPDFObjectHandle::newInteger((flags | print) & ~(invisible | hidden | noView | toggleNoView)));
            a.removeKey("/AA");
            if (a.hasKey("/A") && !allowedAction(a.getKey("/A")))
                a.removeKey("/A");
        }
    }
    QPDFObjectHandle root = pdf.getRoot();
    root.removeKey("/AA");
    // Only a dictionary is an action; an array /OpenAction is just a destination to show and
    // stays.
    if (root.hasKey("/OpenAction") && root.getKey("/OpenAction").isDictionary())
        root.removeKey("/OpenAction");
    if (root.getKey("/Names").isDictionary())
        root.getKey("/Names").removeKey("/JavaScript");
}

// An interpolated picture looks different in every reader. True when every font maps its
// glyphs to Unicode, so that the file may claim level U.
bool fixImagesAndReadFonts(QPDF &pdf)
{
    bool everyFontMapped = true;
    // Font dictionaries are never streams, so only non-stream objects are checked for fonts and
    // only streams for images.
    for (QPDFObjectHandle &object : pdf.getAllObjects()) {
        if (!object.isStream()) {
            if (isUnmappedFont(object))
                everyFontMapped = false;
            continue;
        }
        QPDFObjectHandle dict = object.getDict();
        if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
            // Alternate images and OPI references are removed with interpolation, leaving one
            // rendering of each picture.
            dict.removeKey("/Interpolate");
            dict.removeKey("/Alternates");
            dict.removeKey("/OPI");
        }
    }
    return everyFontMapped;
}
} // namespace

bool hasUnicodeMap(QPDFObjectHandle font)
{
    QPDFObjectHandle subtype = font.getKey("/Subtype");
    // A composite font's descendant is mapped by the composite font itself.
    if (subtype.isNameAndEquals("/CIDFontType0") || subtype.isNameAndEquals("/CIDFontType2"))
        return true;
    return font.getKey("/ToUnicode").isStream();
}

bool isUnmappedFont(QPDFObjectHandle object)
{
    return object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Font") && !hasUnicodeMap(object);
}

QString archiveText(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    // At most 16000 UTF-16 units, or 16001 when a pair is added at 15999; written as UTF-16 with
    // its byte-order mark that is at most 32004 bytes, within the PDF string limit.
    for (qsizetype i = 0; i < text.size() && kept.size() < 16000; ++i) {
        const QChar c = text.at(i);
        // A surrogate is kept only as part of a whole pair; a lone half is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            kept += c;
            kept += text.at(++i);
        } else if (!c.isSurrogate() && (c.unicode() >= 0x20 || c == QLatin1Char('\t')) && c.unicode() != 0xFFFE
                   && c.unicode() != 0xFFFF && !(c.unicode() >= 0x7F && c.unicode() < 0xA0)) {
            kept += c;
        }
    }
    return kept;
}

std::string pdfDate(const QDateTime &when)
{
    // The quoted D is a literal; the offset then comes as +HH'mm and the closing apostrophe is
    // appended, as in D:20240102030405+01'00'.
    return when.toString(QStringLiteral("'D:'yyyyMMddHHmmss")).toStdString()
        + offsetText(when, QStringLiteral("'")).toStdString() + "'";
}

QString xmpDate(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + offsetText(when, QStringLiteral(":"));
}

void makeArchival(QPDF &pdf, const ArchiveDescription &description, const std::vector<QPDFObjectHandle> &fileSpecs,
                  bool othersMapped)
{
    // A copy, so the caller's description keeps its text as given.
    ArchiveDescription d = description;
    for (QString *text : {&d.title, &d.author, &d.subject, &d.keywords})
        *text = archiveText(*text);
    // Image fixing runs before describe and always, because && evaluates its left side first and
    // it makes no other decision.
    describe(pdf, d, fixImagesAndReadFonts(pdf) && othersMapped);
    addOutputIntent(pdf);
    // An empty array is not written; /AF appears only when there are files to associate.
    if (!fileSpecs.empty())
        pdf.getRoot().replaceKey("/AF", QPDFObjectHandle::newArray(fileSpecs));
    tameAnnotations(pdf);
    // Private application data is removed from the catalogue.
    pdf.getRoot().removeKey("/PieceInfo");
}
