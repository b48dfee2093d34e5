/*
 * Checks a file against a set of PDF/A-3 clauses and returns an ArchiveReading with the failures,
 * the conformance level and what the file says of the message it archives. checkBytes() opens and
 * maps the file and tests its header, its end and its stream ends on the raw bytes. qpdf then
 * parses those same mapped bytes, and run() walks the trailer, every object, the output intents,
 * the pages and annotations, the catalog, the XMP metadata and the embedded files. Each finding
 * goes through fail() as "clause: reason". decode() shares one byte budget across all the streams
 * it decodes.
 */
#include "pdfpreflight.h"
#include "pdfa.h"

#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QCryptographicHash>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <functional>
#include <set>

namespace {
// XMP metadata is a few kilobytes; a packet beyond this is not read.
constexpr qint64 kMostMetadata = qint64(16) << 20;
QString fromUtf8(const std::string &text) { return QString::fromStdString(text); }

// The XMP packet read as its properties: "namespace|name" to the value (the first item of a
// list), with the namespaces described by extension schemas.
struct Xmp {
    // Keyed "namespace|local name". A later property with the same key replaces an earlier one.
    QMap<QString, QString> properties;
    // The trimmed text of every pdfaSchema namespaceURI element, at any depth.
    QSet<QString> describedNamespaces;
    // Empty unless the XML failed to parse.
    QString error;

    QString value(const char *ns, const char *name) const
    {
        return properties.value(QLatin1String(ns) + QLatin1Char('|') + QLatin1String(name));
    }
};

// Walks the XML with a depth count. One rdf:Description is read at a time; once it closes, a later
// one is read too. Its qualified, non-RDF attributes are properties. Each child element starts a
// property: its own text is kept, or, when it holds rdf:li items, the first item's text. For
// example, a title holding an Alt with items "Hello" and "Other" is stored as "Hello".
Xmp readXmp(const QByteArray &packet)
{
    static const QString rdf = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
    static const QString schema = QStringLiteral("http://www.aiim.org/pdfa/ns/schema#");
    Xmp xmp;
    QXmlStreamReader reader(packet);
    int depth = 0;
    int descriptionDepth = -1; // inside an rdf:Description: its depth
    QString property, direct, firstItem; // the property being read: its own text, its first item's
    int items = 0;
    bool inFirstItem = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            const QString key = reader.namespaceUri().toString() + QLatin1Char('|') + reader.name().toString();
            // descriptionDepth < 0 keeps a Description nested inside a property from restarting
            // the reading.
            if (reader.namespaceUri() == rdf && reader.name() == QLatin1String("Description") && descriptionDepth < 0) {
                descriptionDepth = depth;
                for (const QXmlStreamAttribute &a : reader.attributes())
                    if (a.namespaceUri() != rdf && !a.namespaceUri().isEmpty())
                        xmp.properties.insert(a.namespaceUri().toString() + QLatin1Char('|') + a.name().toString(),
                                              a.value().toString());
            } else if (descriptionDepth > 0 && depth == descriptionDepth + 1) {
                property = key;
                direct.clear();
                firstItem.clear();
                items = 0;
            } else if (reader.namespaceUri() == rdf && reader.name() == QLatin1String("li")) {
                // items is reset for each property, so only its first li, wherever it sits under
                // it, collects text.
                inFirstItem = ++items == 1;
            }
            if (reader.namespaceUri() == schema && reader.name() == QLatin1String("namespaceURI")) {
                // readElementText() consumes the end tag, so the end branch never sees this
                // element.
                xmp.describedNamespaces.insert(reader.readElementText().trimmed());
                --depth; // its end was read with its text
            }
        } else if (reader.isCharacters() && !property.isEmpty()) {
            // Text at the property's own level goes to `direct`. Deeper text counts only inside
            // the first li, so the whitespace between list elements is dropped.
            if (depth == descriptionDepth + 1)
                direct += reader.text();
            else if (inFirstItem)
                firstItem += reader.text();
        } else if (reader.isEndElement()) {
            if (reader.namespaceUri() == rdf && reader.name() == QLatin1String("li"))
                inFirstItem = false;
            // The depth is still the property's here because it drops after this branch. A
            // property with items keeps the first one untrimmed; one without keeps its own text
            // trimmed.
            if (descriptionDepth > 0 && depth == descriptionDepth + 1 && !property.isEmpty()) {
                xmp.properties.insert(property, items > 0 ? firstItem : direct.trimmed());
                property.clear();
            }
            if (depth == descriptionDepth)
                descriptionDepth = -1;
            --depth;
        }
    }
    // Properties read before an error stay, but checkMetadata() stops on any error.
    if (reader.hasError())
        xmp.error = reader.errorString();
    return xmp;
}

// D:YYYYMMDDHHmmSS with an optional offset (Z, +HH'mm'), as a moment; invalid when unreadable.
QDateTime pdfDateTime(const QString &text)
{
    // Groups 2 to 6 are optional from the right. A missing month or day becomes 1 and a missing
    // time part 0. "Z", or no offset, gives UTC. "-05'30'" gives -1 × (5×3600 + 30×60) = -19800
    // seconds. A month of 13 gives an invalid QDateTime.
    static const QRegularExpression form(
        QStringLiteral(R"(^D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?(?:(Z)|([+-])(\d{2})'?(?:(\d{2})'?)?)?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    auto part = [&](int i, int otherwise) { return m.captured(i).isEmpty() ? otherwise : m.captured(i).toInt(); };
    const int offset = m.captured(8).isEmpty()
        ? 0
        : (m.captured(8) == QLatin1String("-") ? -1 : 1) * (part(9, 0) * 3600 + part(10, 0) * 60);
    return QDateTime(QDate(part(1, 0), part(2, 1), part(3, 1)), QTime(part(4, 0), part(5, 0), part(6, 0)),
                     Qt::OffsetFromUTC, offset);
}

// One per file. run() is called once; the mapped file and the parser live as long as the object.
class Preflight {
public:
    explicit Preflight(const QString &path) : m_path(path) { }

    ArchiveReading run()
    {
        // When the bytes cannot be read, qpdf is never started.
        if (!checkBytes())
            return m_reading;
        try {
            // Keeps qpdf from printing warnings; getWarnings() still returns them.
            m_pdf.setSuppressWarnings(true);
            // From the bytes already checked, not the name again: the file may be swapped meanwhile.
            const QByteArray name = QFile::encodeName(m_path);
            // qpdf reads m_bytes in place, so m_file must stay open and mapped while m_pdf is
            // used.
            m_pdf.processMemoryFile(name.constData(), m_bytes.data(), size_t(m_bytes.size()));
            checkTrailer();
            checkObjects();
            checkOutputIntent();
            checkPages();
            checkCatalog();
            checkMetadata();
            checkEmbeddedFiles();
            // Read after every check, so that warnings raised while the checks read objects count
            // too.
            for (const QPDFExc &warning : m_pdf.getWarnings())
                fail("6.1", QStringLiteral("the structure is damaged: %1").arg(fromUtf8(warning.what())));
        } catch (const std::exception &e) {
            fail("6.1", QStringLiteral("the file cannot be read as a PDF: %1").arg(fromUtf8(e.what())));
        }
        return m_reading;
    }

private:
    // Exact repeats are dropped, so many annotations that are hidden make one line. At most 50
    // lines are kept; later ones are dropped.
    void fail(const char *clause, const QString &what)
    {
        const QString line = QLatin1String(clause) + QStringLiteral(": ") + what;
        if (!m_reading.failures.contains(line) && m_reading.failures.size() < 50)
            m_reading.failures.append(line);
    }

    bool checkBytes()
    {
        // Opened without waiting and checked on the open file: a name that leads to a pipe or
        // a device would otherwise wait, or read, for ever.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st { };
        // fstat() on the open descriptor checks the file that was actually opened, not whatever
        // the name leads to now. Only these failures, and an exceeded decode budget, mark the
        // reading unreadable.
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            fail("6.1",
                 fd < 0 ? QStringLiteral("the file cannot be read: %1").arg(QString::fromLocal8Bit(strerror(errno)))
                        : QStringLiteral("it is not a file (a pipe, a device or a folder)"));
            if (fd >= 0)
                ::close(fd);
            m_reading.readable = false;
            return false;
        }
        QFile &file = m_file;
        // Once opened, QFile owns the descriptor and closes it. When opening fails, it is closed
        // here.
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            fail("6.1", QStringLiteral("the file cannot be read: %1").arg(file.errorString()));
            return false;
        }
        const QByteArray head = file.read(32);
        // Read as Latin-1, so each byte is one character. The version digit must be 0 to 7, then
        // any line end, then '%'.
        static const QRegularExpression header(QStringLiteral("^%PDF-1\\.[0-7](\\r\\n|\\r|\\n)%"));
        const QRegularExpressionMatch m = header.match(QString::fromLatin1(head));
        if (!m.hasMatch()) {
            fail("6.1.2", QStringLiteral("the header is not %PDF-1.0 to %PDF-1.7 followed by a comment"));
        } else {
            // The match ends at the '%'. For "%PDF-1.7\n%" it is 10 long, and bytes 10 to 13 must
            // all be above 127.
            const QByteArray binary = head.mid(m.capturedLength(), 4);
            if (binary.size() < 4 || std::any_of(binary.begin(), binary.end(), [](char c) { return uchar(c) < 128; }))
                fail("6.1.2", QStringLiteral("the header's comment does not hold four bytes above 127"));
        }
        // Mapped, not read: the file may carry large attachments.
        const uchar *mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr;
        if (!mapped) {
            fail("6.1", QStringLiteral("the file cannot be read: %1").arg(file.errorString()));
            return false;
        }
        const QByteArrayView bytes(reinterpret_cast<const char *>(mapped), file.size());
        m_bytes = bytes;
        m_reading.fileSha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // The budget depends on the file's size, so it is set only once m_bytes holds the file.
        m_decodeLeft = decodeBudget();
        static const QRegularExpression end(QStringLiteral("%%EOF(\\r\\n|\\r|\\n)?$"));
        // Only the last 32 bytes are tested: "%%EOF" must end the file, with at most one line end
        // after it. Two newlines fail.
        if (!end.match(QString::fromLatin1(bytes.last(qMin<qsizetype>(32, bytes.size())))).hasMatch())
            fail("6.1.3", QStringLiteral("data follows the last end-of-file marker"));
        // The first "endstream" not preceded by CR or LF reports once and ends the search. Each
        // search resumes past the word's 9 characters.
        for (qsizetype at = bytes.indexOf("endstream"); at >= 0; at = bytes.indexOf("endstream", at + 9))
            if (at == 0 || (bytes[at - 1] != '\n' && bytes[at - 1] != '\r')) {
                fail("6.1.7", QStringLiteral("a stream's end (endstream) does not begin a line"));
                break;
            }
        return true;
    }

    void checkTrailer()
    {
        QPDFObjectHandle trailer = m_pdf.getTrailer();
        QPDFObjectHandle id = trailer.getKey("/ID");
        // The second item of /ID is not checked.
        if (!id.isArray() || id.getArrayNItems() != 2 || !id.getArrayItem(0).isString())
            fail("6.1.3", QStringLiteral("the trailer has no file identifier (/ID)"));
        if (trailer.hasKey("/Encrypt"))
            fail("6.1.3", QStringLiteral("the file is encrypted"));
        // Compared as text, which orders one-digit versions such as 1.4, 1.7 and 2.0.
        if (m_pdf.getPDFVersion() > "1.7")
            fail("6.1.2", QStringLiteral("the PDF version %1 is above 1.7").arg(fromUtf8(m_pdf.getPDFVersion())));
    }

    void checkStream(QPDFObjectHandle stream)
    {
        QPDFObjectHandle dict = stream.getDict();
        if (dict.hasKey("/F") || dict.hasKey("/FFilter") || dict.hasKey("/FDecodeParms"))
            fail("6.1.7", QStringLiteral("a stream refers to an external file"));
        QPDFObjectHandle filter = dict.getKey("/Filter");
        // As text, a single filter name and an array of names are searched alike.
        const std::string unparsed = filter.isNull() ? std::string() : filter.unparse();
        if (unparsed.find("/LZWDecode") != std::string::npos || unparsed.find("/Crypt") != std::string::npos)
            fail("6.1.7", QStringLiteral("a stream is LZW- or crypt-filtered"));
        // Decoded with no consumer, only to prove the data decodes. Once the budget is spent,
        // decode() has already reported it, so no line per stream follows.
        if (!decode(stream, {}) && !m_overBudget)
            fail("6.1", QStringLiteral("a stream's data cannot be decoded (object %1)").arg(stream.getObjectID()));
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
            if (dict.getKey("/Interpolate").isBool() && dict.getKey("/Interpolate").getBoolValue())
                fail("6.2.8", QStringLiteral("an image asks for interpolation"));
            if (dict.hasKey("/Alternates") || dict.hasKey("/OPI"))
                fail("6.2.8", QStringLiteral("an image has alternates or OPI"));
            if (dict.getKey("/ColorSpace").isNameAndEquals("/DeviceCMYK") && m_intentComponents != 4)
                fail("6.2.4.3", QStringLiteral("a CMYK image without a CMYK output intent"));
        } else if (subtype.isNameAndEquals("/PS") || dict.getKey("/Subtype2").isNameAndEquals("/PS")) {
            fail("6.2.9", QStringLiteral("a PostScript XObject"));
        } else if (subtype.isNameAndEquals("/Form") && (dict.hasKey("/OPI") || dict.hasKey("/Ref"))) {
            fail("6.2.9", QStringLiteral("a form XObject with OPI or a reference"));
        }
    }

    // The Unicode map is tested for every font, Type0 and Type3 included. Descendant fonts carry
    // /Type /Font, so checkObjects() brings them here for the embedding test.
    void checkFont(QPDFObjectHandle font)
    {
        QPDFObjectHandle subtype = font.getKey("/Subtype");
        const bool composite = subtype.isNameAndEquals("/Type0");
        if (!hasUnicodeMap(font))
            fail("6.2.11.7", QStringLiteral("a font has no Unicode map (level U)"));
        if (composite || subtype.isNameAndEquals("/Type3"))
            return; // a composite font's program is its descendant's; a Type 3 font's glyphs are in the file
        QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
        if (!descriptor.isDictionary()
            || !(descriptor.hasKey("/FontFile") || descriptor.hasKey("/FontFile2") || descriptor.hasKey("/FontFile3")))
            fail("6.2.11.4",
                 QStringLiteral("the font %1 is not embedded")
                     .arg(fromUtf8(font.getKey("/BaseFont").isName() ? font.getKey("/BaseFont").getName()
                                                                     : std::string("(unnamed)"))));
    }

    void checkGraphicsState(QPDFObjectHandle state)
    {
        // /TR2 is allowed only as /Default; any /TR fails.
        if (state.hasKey("/TR") || (state.hasKey("/TR2") && !state.getKey("/TR2").isNameAndEquals("/Default")))
            fail("6.2.5", QStringLiteral("a graphics state has a transfer function"));
        if (state.hasKey("/HTP") || state.hasKey("/HTO"))
            fail("6.2.5", QStringLiteral("a graphics state has a halftone origin or phase"));
    }

    // Streams go first. Among dictionaries, any with a name-valued /S is handed to checkAction(),
    // output intents included; it lets through kinds it does not list.
    void checkObjects()
    {
        for (QPDFObjectHandle &object : m_pdf.getAllObjects()) {
            if (object.isStream()) {
                checkStream(object);
                continue;
            }
            if (!object.isDictionary())
                continue;
            QPDFObjectHandle type = object.getKey("/Type");
            if (type.isNameAndEquals("/Font"))
                checkFont(object);
            else if (type.isNameAndEquals("/ExtGState"))
                checkGraphicsState(object);
            else if (type.isNameAndEquals("/Action") || object.getKey("/S").isName())
                checkAction(object);
        }
    }

    void checkOutputIntent()
    {
        QPDFObjectHandle intents = m_pdf.getRoot().getKey("/OutputIntents");
        // Profiles are compared as objects, so several intents sharing one profile count once.
        std::set<QPDFObjGen> profiles;
        if (intents.isArray())
            for (QPDFObjectHandle intent : intents.aitems()) {
                if (!intent.getKey("/S").isNameAndEquals("/GTS_PDFA1"))
                    continue;
                QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
                if (!profile.isStream()) {
                    fail("6.2.2", QStringLiteral("the output intent has no ICC profile"));
                    continue;
                }
                profiles.insert(profile.getObjGen());
                QPDFObjectHandle n = profile.getDict().getKey("/N");
                // The /N of the last qualifying intent wins. When it is not an integer, it counts
                // as 0.
                m_intentComponents = n.isInteger() ? n.getIntValueAsInt() : 0;
                if (m_intentComponents != 1 && m_intentComponents != 3 && m_intentComponents != 4)
                    fail("6.2.2", QStringLiteral("the output intent's profile has no valid colour count (/N)"));
            }
        if (profiles.empty())
            fail("6.2.2", QStringLiteral("there is no PDF/A output intent (GTS_PDFA1)"));
        else if (profiles.size() > 1)
            fail("6.2.2", QStringLiteral("the output intents name different profiles"));
    }

    void checkAction(QPDFObjectHandle action)
    {
        static const std::set<std::string> forbidden {"/Launch",     "/Sound",      "/Movie",       "/ResetForm",
                                                      "/ImportData", "/Hide",       "/SetOCGState", "/Rendition",
                                                      "/Trans",      "/GoTo3DView", "/JavaScript"};
        static const std::set<std::string> namedAllowed {"/NextPage", "/PrevPage", "/FirstPage", "/LastPage"};
        // A missing /A or /OpenAction, or an /OpenAction that is a destination array, passes.
        if (!action.isDictionary() || !action.getKey("/S").isName())
            return;
        const std::string kind = action.getKey("/S").getName();
        if (forbidden.count(kind))
            fail("6.5.1", QStringLiteral("a %1 action").arg(fromUtf8(kind.substr(1))));
        else if (kind == "/Named"
                 && !(action.getKey("/N").isName() && namedAllowed.count(action.getKey("/N").getName())))
            fail("6.5.1", QStringLiteral("a named action other than page turning"));
    }

    void checkPages()
    {
        static const std::set<std::string> allowedTypes {
            "/Text",        "/Link",     "/FreeText",  "/Line",      "/Square",         "/Circle",
            "/Polygon",     "/PolyLine", "/Highlight", "/Underline", "/Squiggly",       "/StrikeOut",
            "/Stamp",       "/Caret",    "/Ink",       "/Popup",     "/FileAttachment", "/Widget",
            "/PrinterMark", "/TrapNet",  "/Watermark", "/Redact"};
        constexpr int invisible = 1, hidden = 2, print = 4, noView = 32, toggleNoView = 256;
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(m_pdf).getAllPages()) {
            if (page.getObjectHandle().hasKey("/AA"))
                fail("6.5.2", QStringLiteral("a page has additional actions"));
            for (QPDFAnnotationObjectHelper &annotation : page.getAnnotations()) {
                QPDFObjectHandle a = annotation.getObjectHandle();
                // An annotation without a /Subtype name gets "", which is not allowed, and is
                // reported with an empty kind.
                const std::string type = a.getKey("/Subtype").isName() ? a.getKey("/Subtype").getName() : "";
                if (!allowedTypes.count(type))
                    fail("6.3.1", QStringLiteral("an annotation of a kind not allowed (%1)").arg(fromUtf8(type)));
                const int flags = a.getKey("/F").isInteger() ? a.getKey("/F").getIntValueAsInt() : 0;
                // The print bit must be set and none of the others. /F 4 passes; /F 6 fails
                // because the hidden bit is set; a missing /F is 0 and fails.
                if (type != "/Popup" && (!(flags & print) || (flags & (invisible | hidden | noView | toggleNoView))))
                    fail("6.3.2", QStringLiteral("an annotation does not print or is hidden"));
                // Popups are exempt from both rules, and links also from the appearance rule.
                if (type != "/Popup" && type != "/Link" && !a.getKey("/AP").isDictionary())
                    fail("6.3.3", QStringLiteral("an annotation has no appearance"));
                if (a.hasKey("/AA"))
                    fail("6.5.2", QStringLiteral("an annotation has additional actions"));
                checkAction(a.getKey("/A"));
            }
        }
    }

    void checkCatalog()
    {
        QPDFObjectHandle root = m_pdf.getRoot();
        if (root.hasKey("/AA"))
            fail("6.5.2", QStringLiteral("the document has additional actions"));
        checkAction(root.getKey("/OpenAction"));
        if (root.getKey("/Names").isDictionary() && root.getKey("/Names").hasKey("/JavaScript"))
            fail("6.5.1", QStringLiteral("the document carries JavaScript"));
        QPDFObjectHandle form = root.getKey("/AcroForm");
        if (form.isDictionary()) {
            if (form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue())
                fail("6.4", QStringLiteral("the form asks the reader to draw its fields"));
            if (form.hasKey("/XFA"))
                fail("6.4", QStringLiteral("the form is an XFA form"));
        }
    }

    void checkMetadata()
    {
        QPDFObjectHandle metadata = m_pdf.getRoot().getKey("/Metadata");
        if (!metadata.isStream()) {
            fail("6.6.2", QStringLiteral("the document has no XMP metadata"));
            return;
        }
        // Any filter fails this clause, but the packet is still decoded and read.
        if (metadata.getDict().hasKey("/Filter"))
            fail("6.6.2", QStringLiteral("the XMP metadata is compressed"));
        QByteArray packet;
        if (!decode(
                metadata, [&packet](QByteArrayView bytes) { packet.append(bytes); }, kMostMetadata)) {
            fail("6.6.2", QStringLiteral("the XMP metadata cannot be read"));
            return;
        }
        const Xmp xmp = readXmp(packet);
        if (!xmp.error.isEmpty()) {
            fail("6.6.2", QStringLiteral("the XMP metadata cannot be read: %1").arg(xmp.error));
            return;
        }
        const char *pdfaid = "http://www.aiim.org/pdfa/ns/id/";
        if (xmp.value(pdfaid, "part") != QLatin1String("3"))
            fail("6.6.4", QStringLiteral("the metadata does not say PDF/A part 3"));
        // Kept even when it is not A, B or U, so the result shows what the file says.
        m_reading.level = xmp.value(pdfaid, "conformance");
        if (!QStringList {"A", "B", "U"}.contains(m_reading.level))
            fail("6.6.4", QStringLiteral("the metadata names no PDF/A conformance level"));
        checkInfoAgrees(xmp);
        checkSchemas(xmp);
        // The archive's own properties are read into the result whatever the other checks found.
        const char *own = ArchiveXmp::namespaceUri;
        m_reading.recordedSha256 = xmp.value(own, "MessageSHA256");
        m_reading.account = xmp.value(own, "Account");
        m_reading.messageId = xmp.value(own, "MessageID");
    }

    void checkInfoAgrees(const Xmp &xmp)
    {
        // Without an /Info dictionary there is nothing to compare.
        QPDFObjectHandle info = m_pdf.getTrailer().getKey("/Info");
        if (!info.isDictionary())
            return;
        const char *dc = "http://purl.org/dc/elements/1.1/", *xap = "http://ns.adobe.com/xap/1.0/",
                   *pdfns = "http://ns.adobe.com/pdf/1.3/";
        const struct {
            const char *key, *ns, *name;
            bool date;
        } pairs[] = {{"/Title", dc, "title", false},
                     {"/Author", dc, "creator", false},
                     {"/Subject", dc, "description", false},
                     {"/Keywords", pdfns, "Keywords", false},
                     {"/Creator", xap, "CreatorTool", false},
                     {"/Producer", pdfns, "Producer", false},
                     {"/CreationDate", xap, "CreateDate", true},
                     {"/ModDate", xap, "ModifyDate", true}};
        for (const auto &pair : pairs) {
            QPDFObjectHandle entry = info.getKey(pair.key);
            // Only entries present as strings are compared; a missing one is not a disagreement.
            if (!entry.isString())
                continue;
            const QString inInfo = fromUtf8(entry.getUTF8Value());
            const QString inXmp = xmp.value(pair.ns, pair.name);
            // Dates are compared as moments, so "+01'00'" in /Info and the same instant given in
            // UTC in the XMP agree. An unreadable /Info date never agrees.
            const bool same = pair.date
                ? pdfDateTime(inInfo).isValid() && pdfDateTime(inInfo) == QDateTime::fromString(inXmp, Qt::ISODate)
                : inInfo == inXmp;
            if (!same)
                fail("6.6.2",
                     QStringLiteral("the document information's %1 differs from the metadata's")
                         .arg(QLatin1String(pair.key + 1)));
        }
    }

    void checkSchemas(const Xmp &xmp)
    {
        static const QSet<QString> predefined {QStringLiteral("http://purl.org/dc/elements/1.1/"),
                                               QStringLiteral("http://ns.adobe.com/xap/1.0/"),
                                               QStringLiteral("http://ns.adobe.com/xap/1.0/mm/"),
                                               QStringLiteral("http://ns.adobe.com/xap/1.0/rights/"),
                                               QStringLiteral("http://ns.adobe.com/pdf/1.3/"),
                                               QStringLiteral("http://www.aiim.org/pdfa/ns/id/"),
                                               QStringLiteral("http://www.aiim.org/pdfa/ns/extension/"),
                                               QStringLiteral("http://ns.adobe.com/photoshop/1.0/"),
                                               QStringLiteral("http://ns.adobe.com/tiff/1.0/"),
                                               QStringLiteral("http://ns.adobe.com/exif/1.0/")};
        for (auto it = xmp.properties.keyBegin(); it != xmp.properties.keyEnd(); ++it) {
            // The namespace is the text before the first '|', and the name the rest. Each
            // undescribed property gets its own line because the names differ.
            const QString ns = it->section(QLatin1Char('|'), 0, 0);
            if (!predefined.contains(ns) && !xmp.describedNamespaces.contains(ns))
                fail("6.6.2",
                     QStringLiteral("the metadata property %1 is not described by an extension schema")
                         .arg(it->section(QLatin1Char('|'), 1)));
        }
    }

    void checkEmbeddedFiles()
    {
        std::set<QPDFObjGen> associated;
        // Associations are compared as objects, so a file specification counts only when it is
        // indirect and is the very object listed in /AF.
        QPDFObjectHandle af = m_pdf.getRoot().getKey("/AF");
        if (af.isArray())
            for (QPDFObjectHandle spec : af.aitems())
                associated.insert(spec.getObjGen());
        static const std::set<std::string> relationships {
            "/Source",           "/Data",     "/Alternative", "/Supplement",
            "/EncryptedPayload", "/FormData", "/Schema",      "/Unspecified"};
        for (const auto &[name, spec] : QPDFEmbeddedFileDocumentHelper(m_pdf).getEmbeddedFiles()) {
            QPDFObjectHandle dict = spec->getObjectHandle();
            const QString shown = fromUtf8(name);
            if (!dict.getKey("/F").isString() || !dict.getKey("/UF").isString())
                fail("6.8", QStringLiteral("the embedded file %1 lacks /F or /UF").arg(shown));
            QPDFObjectHandle relationship = dict.getKey("/AFRelationship");
            if (!relationship.isName() || !relationships.count(relationship.getName()))
                fail("6.8", QStringLiteral("the embedded file %1 has no relationship (/AFRelationship)").arg(shown));
            if (!dict.isIndirect() || !associated.count(dict.getObjGen()))
                fail("6.8", QStringLiteral("the embedded file %1 is not associated with the document").arg(shown));
            QPDFObjectHandle stream = spec->getEmbeddedFileStream();
            if (!stream.isStream() || !stream.getDict().getKey("/Subtype").isName()) {
                fail("6.8", QStringLiteral("the embedded file %1 has no MIME type").arg(shown));
                // Without a stream carrying a MIME type, the rest of that file's checks are
                // skipped, hashing too.
                continue;
            }
            if (!stream.getDict().getKey("/Params").isDictionary()
                || !stream.getDict().getKey("/Params").getKey("/ModDate").isString())
                fail("6.8", QStringLiteral("the embedded file %1 has no modification date").arg(shown));
            // Only /Source attachments are hashed, as the messages the archive carries.
            if (relationship.isNameAndEquals("/Source"))
                hashMessage(stream);
        }
    }

    // Decodes a stream into `take` (when given) against one budget for the whole file: a few
    // hundred bytes of a crafted PDF may decode to gigabytes, which a check of a file of unknown
    // origin must not spend minutes or memory on. False when the data cannot be decoded or
    // the budget (or `mostBytes` for this stream) ran out; the file then fails once.
    bool decode(QPDFObjectHandle stream, const std::function<void(QByteArrayView)> &take, qint64 mostBytes = -1)
    {
        if (m_overBudget)
            return false;
        struct OverBudget { };
        qint64 thisStream = 0;
        // Each chunk counts against this stream's cap and against the whole file's budget. The
        // throw abandons qpdf's piping midway.
        Pl_Function into("decoded", nullptr, [&](unsigned char const *data, size_t size) {
            thisStream += qint64(size);
            m_decodeLeft -= qint64(size);
            if (m_decodeLeft < 0 || (mostBytes >= 0 && thisStream > mostBytes))
                throw OverBudget();
            if (take)
                take(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
        });
        bool attempted = false; // false for filters left alone at this level (pictures' DCT)
        try {
            // qpdf_dl_generalized decodes the general filters and leaves the picture filters as
            // stored, so their bytes count as they are.
            return stream.pipeStreamData(&into, &attempted, 0, qpdf_dl_generalized, true, false);
        } catch (const OverBudget &) {
            // Only an exhausted file budget stops all later decoding and marks the reading
            // unreadable, with one line. A stream over its own cap just returns false, and its
            // caller reports it.
            if (m_decodeLeft < 0) {
                m_overBudget = true;
                m_reading.readable = false;
                fail("6.1",
                     QStringLiteral("its streams decode to more than %1 MB: not read further")
                         .arg(decodeBudget() / (1024 * 1024)));
            }
            return false;
        }
    }

    // What all streams may decode to together: far beyond any real document's compression.
    qint64 decodeBudget() const { return qMax<qint64>(qint64(256) << 20, qint64(m_bytes.size()) * 100); }

    void hashMessage(QPDFObjectHandle stream)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // When decoding fails midway, the partial hash is dropped.
        if (decode(stream, [&hash](QByteArrayView bytes) { hash.addData(bytes); })) {
            m_reading.carriedMessages.append(QString::fromLatin1(hash.result().toHex()));
            // Every /Source hash is listed. std::exchange flips carriesMessage only once, so the
            // first hash alone becomes carriedSha256.
            if (!std::exchange(m_reading.carriesMessage, true))
                m_reading.carriedSha256 = m_reading.carriedMessages.last();
        }
    }

    QString m_path;
    QFile m_file; // open, and mapped into m_bytes, while the PDF is read
    QByteArrayView m_bytes;
    qint64 m_decodeLeft = 0; // set once the file's size is known
    // Once true, decode() returns false at once for every later stream.
    bool m_overBudget = false;
    QPDF m_pdf;
    ArchiveReading m_reading;
    // The /N of the last GTS_PDFA1 profile; 0 when there is none.
    int m_intentComponents = 0;
};
} // namespace

// A fresh Preflight for each call. The mapping and the parser are released when it returns; the
// result is copied out.
ArchiveReading readArchive(const QString &path) { return Preflight(path).run(); }

// One line for each clause label that fail() is given, each label followed by a summary of what is
// checked under it, for showing to the user.
QStringList preflightClauses()
{
    return {
        QStringLiteral("6.1    the file reads as a PDF without warnings; every stream decodes"),
        QStringLiteral("6.1.2  header %PDF-1.0 to 1.7, then a comment of four bytes above 127"),
        QStringLiteral("6.1.3  a file identifier (/ID); not encrypted; nothing after the last %%EOF"),
        QStringLiteral("6.1.7  no stream in an external file; no LZW or crypt filters"),
        QStringLiteral("6.2.2  one PDF/A output intent (GTS_PDFA1) with an ICC profile"),
        QStringLiteral("6.2.4.3 no CMYK image without a CMYK output intent"),
        QStringLiteral("6.2.5  no transfer functions, halftone origins or phases"),
        QStringLiteral("6.2.8  images: no interpolation, alternates or OPI"),
        QStringLiteral("6.2.9  no PostScript XObjects; forms without OPI or references"),
        QStringLiteral("6.2.11.4 every font program embedded"),
        QStringLiteral("6.2.11.7 every font with a Unicode map (beyond level B: level U)"),
        QStringLiteral("6.3.1  annotations of allowed kinds only"),
        QStringLiteral("6.3.2  annotations print and are not hidden"),
        QStringLiteral("6.3.3  annotations other than links carry an appearance"),
        QStringLiteral("6.4    no form that the reader must draw; no XFA"),
        QStringLiteral("6.5.1  no JavaScript, launch, sound, movie, hide, form-reset or import actions"),
        QStringLiteral("6.5.2  no additional actions on the document, pages or annotations"),
        QStringLiteral("6.6.2  uncompressed XMP metadata, agreeing with the document information; "
                       "own properties described by an extension schema"),
        QStringLiteral("6.6.4  the metadata says PDF/A part 3 and a conformance level"),
        QStringLiteral("6.8    every embedded file: /F and /UF, a MIME type, a modification date, "
                       "its relationship (/AFRelationship), associated with the document (/AF)"),
    };
}
