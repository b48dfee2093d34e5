#pragma once
#include <QDateTime>
#include <QString>
#include <vector>

class QPDF;
class QPDFObjectHandle;

// The namespace and names under which the PDF's metadata records the message it holds.
namespace ArchiveXmp {
inline constexpr char namespaceUri[] = "http://ns.vostrelle.org/archive/1.0/";
inline constexpr char prefix[] = "vostrelle";
} // namespace ArchiveXmp

// What the PDF says of itself, once as document information and once as XMP metadata.
struct ArchiveDescription {
    QString title;
    QString author;
    QString subject;
    QString keywords;
    QDateTime created; // invalid: left out
    QDateTime modified;
    QString messageSha256; // of the message as fetched, lower-case hex
    QString messageId;
    QString account;
};

// Text fit for the document information and the XMP alike: without characters XML cannot
// carry, and short enough for a PDF string (at most 32767 bytes).
QString archiveText(const QString &text);

// Whether a font maps its glyphs to Unicode (text can be searched and copied as it reads).
bool hasUnicodeMap(QPDFObjectHandle font);
// Whether an object is a font that does not: a file holding one cannot claim level U.
bool isUnmappedFont(QPDFObjectHandle object);

// Makes an assembled PDF an archival one (PDF/A-3, level U when every font maps its glyphs to
// Unicode, else level B): the description as document
// information and as XMP metadata saying the same, the sRGB output intent, the embedded
// files (already carrying /AFRelationship) associated with the document, annotations that
// print and act only as links, no scripts, no image interpolation. `othersMapped`: whether the
// fonts of pages the file will hold beyond this document's own map their glyphs too.
void makeArchival(QPDF &pdf, const ArchiveDescription &description, const std::vector<QPDFObjectHandle> &fileSpecs,
                  bool othersMapped = true);

// The PDF date form of a moment: D:YYYYMMDDHHmmSS+HH'mm'.
std::string pdfDate(const QDateTime &when);
// The XMP date form of a moment, with its offset: YYYY-MM-DDTHH:mm:ss+HH:mm.
QString xmpDate(const QDateTime &when);
