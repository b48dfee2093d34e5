/*
 * Checks the export's archival PDF writing end to end without a mail server. A hand-built one-page
 * PDF, shaped like the printer's output, goes through writePdfFile with a record of a sample
 * message. readArchive must then find no failures and must report the carried message's hash,
 * account, id and conformance level. Other cases rewrite that written PDF with qpdf, one change
 * per data row, and expect readArchive to name the matching clause. Further cases cover numbering
 * of same-subject file names, a bundle's page order, outline and links, cleanup of leftover part
 * files and staging folders, a vanished output folder, and FolderMap keeping each folder's place
 * across runs.
 */
#include "export/foldermap.h"
#include "export/pdfarchive.h"
#include "export/pdfbundle.h"
#include "pdf/pdfnaming.h"
#include "pdf/pdfpreflight.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>
#include <utime.h>
#include <functional>

using Mutation = std::function<void(QPDF &)>;
// Registering the function type lets a QTest data column hold it, so each row of
// eachBrokenRequirementIsNamed_data carries the change it makes to a parsed PDF.
Q_DECLARE_METATYPE(Mutation)

// A message written as an archival PDF from a small printed page, read back by the
// preflight; then that PDF broken one requirement at a time.
class TestArchival : public QObject {
    Q_OBJECT
private slots:
    void writtenPdfPassesAndRecordsItsMessage();
    void partFilesOfAKilledRunGoThoseOfARunningOneStay();
    void sameSubjectsAreNumberedOnceInMessageOrder();
    void aBundleKeepsEachFoldersMessagesTogether();
    // QtTest pairs this with the slot of the same name without _data and runs that slot once per
    // row added here; eachFolderKeepsItsPlace_data works the same way.
    void eachBrokenRequirementIsNamed_data();
    void eachBrokenRequirementIsNamed();
    void aFolderRemovedIsNamedNotTakenForAFullDisk();
    void eachFolderKeepsItsPlace_data();
    void eachFolderKeepsItsPlace();

private:
    // Returns the path written, or the error text in its place when the write fails, so a failed
    // write turns up in the messages of whichever check reads the returned string.
    QString writeArchival(bool unmappedFont = false);
    // Shared by every test function and kept until the test object goes, so Minutes.pdf,
    // broken.pdf and the bundle all sit in one folder; the broken-requirement test removes its
    // copy after each row.
    QTemporaryDir m_dir;
};

namespace {
// A two-part message with a plain text body and a CSV attachment, with CR LF line ends throughout;
// its SHA-256 is what the written PDF must both carry and record.
const QByteArray kMessage = "From: Ann <ann@example.org>\r\nSubject: Minutes\r\nMessage-ID: <m1@example.org>\r\n"
                            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                            "--b\r\nContent-Type: text/plain\r\n\r\nThe minutes.\r\n"
                            "--b\r\nContent-Type: text/csv; name=figures.csv\r\n"
                            "Content-Disposition: attachment; filename=figures.csv\r\n\r\nq,1\r\n--b--\r\n";

// One empty page, as the engine's printer would hand it over; with a font that maps none of
// its glyphs to Unicode, when asked.
QByteArray printedPage(bool unmappedFont = false)
{
    // Objects are numbered from 1 in list order, which the references rely on: catalog 1, page
    // tree 2, page 3, content stream 4 and, when asked for, the font 5. The stream's Length of 8
    // counts "0 0 m S" and its newline; the extra newline before endstream lies outside it.
    QList<QByteArray> objects {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                               "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R"
                                   + QByteArray(unmappedFont ? "/Resources<</Font<</F1 5 0 R>>>>" : "") + ">>",
                               "<</Length 8>>stream\n0 0 m S\n\nendstream"};
    // The font has no ToUnicode map and is not embedded; it is added only when the page's
    // resources point at it as object 5.
    if (unmappedFont)
        objects << "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each object's byte offset is taken before the object is appended; the first lands at 9,
        // right after the nine-byte header line.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The cross-reference section starts at object 0, the head of the free list, so it lists one
    // more entry than there are objects: "0 5" for the plain page, "0 6" with the font.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // Size repeats the entry count above, and startxref gives the byte where the xref keyword
    // begins.
    pdf += "trailer\n<</Size " + QByteArray::number(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Takes the first page in page-tree order, so the document must have at least one page.
QPDFObjectHandle firstPage(QPDF &pdf) { return QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle(); }

QPDFObjectHandle firstFileSpec(QPDF &pdf)
{
    // The embedded files come back as a map ordered by name, so this is the spec of the file whose
    // name sorts first; at least one file must be embedded.
    return QPDFEmbeddedFileDocumentHelper(pdf).getEmbeddedFiles().begin()->second->getObjectHandle();
}

// Writes the PDF at `from`, changed by `mutation`, to `to`.
void writeMutated(const QString &from, const QString &to, const Mutation &mutation)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(from).constData());
    mutation(pdf);
    const QByteArray name = QFile::encodeName(to); // the writer keeps the pointer
    // The output must go to a different file than `from`, because qpdf may still read objects from
    // the source while it writes.
    QPDFWriter writer(pdf, name.constData());
    writer.setNewlineBeforeEndstream(true);
    writer.write();
}

QString sha256(const QByteArray &bytes)
{
    // Lower-case hex, the form in which the reading's checksums are compared.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
} // namespace

QString TestArchival::writeArchival(bool unmappedFont)
{
    MessageRecord record;
    record.subject = QStringLiteral("Minutes");
    record.from = QStringLiteral("Ann <ann@example.org>");
    record.messageId = QStringLiteral("m1@example.org");
    // An offset of 3600 seconds puts the date one hour ahead of UTC.
    record.date = QDateTime(QDate(2026, 11, 10), QTime(7, 0), Qt::OffsetFromUTC, 3600);
    record.raw = kMessage;
    record.account = QStringLiteral("ann@tarvel.com");
    // The contents callback is handed the file's final path, so what gets recorded can follow the
    // name the file ends up with.
    const ExportResult written = writePdfFile(
        {printedPage(unmappedFont)}, [&](const QString &path) { return pdfContentsOf(record, path); },
        m_dir.filePath(QStringLiteral("Minutes.pdf")));
    return written.ok ? written.path : written.error;
}

void TestArchival::writtenPdfPassesAndRecordsItsMessage()
{
    const QString path = writeArchival();
    const ArchiveReading reading = readArchive(path);
    // On failure the message names the path and lists each failure on its own line.
    QVERIFY2(reading.failures.isEmpty(), qPrintable(path + QLatin1Char('\n') + reading.failures.join('\n')));
    QVERIFY(reading.carriesMessage);
    // Both the embedded copy's hash and the hash written into the PDF's record must equal the
    // source message's.
    QCOMPARE(reading.carriedSha256, sha256(kMessage));
    QCOMPARE(reading.recordedSha256, sha256(kMessage));
    QCOMPARE(reading.account, QStringLiteral("ann@tarvel.com"));
    QCOMPARE(reading.messageId, QStringLiteral("m1@example.org"));
    // Level U is claimed only where every font maps its glyphs to Unicode.
    QCOMPARE(reading.level, QStringLiteral("U"));
    // The same message printed with the unmapped font must drop to level B.
    QCOMPARE(readArchive(writeArchival(true)).level, QStringLiteral("B"));
}

void TestArchival::sameSubjectsAreNumberedOnceInMessageOrder()
{
    // Three messages of one subject: each asks its name when its page starts to print, and
    // the pages of later ones start while earlier ones are still being written.
    QTemporaryDir dir;
    const QDateTime stamp(QDate(2026, 12, 8), QTime(13, 22));
    // Each call asks for a fresh name for the same subject and stamp in the same folder.
    const auto target = [&] { return messagePdfPath(dir.path(), QStringLiteral("Subject"), stamp, true); };
    const auto write = [&](const QString &to) {
        // Only the file name the writer reports is kept, so the comparison covers the names
        // actually used.
        return QFileInfo(writePdfFile(
                             {printedPage()}, [](const QString &) { return PdfContents {}; }, to)
                             .path)
            .fileName();
    };
    // The first and second names are asked for before anything is written, and the third only
    // after the first is written but before the second, so numbering must follow the order of
    // asking, not of writing.
    const QString first = target();
    const QString second = target();
    QStringList names {write(first)};
    const QString third = target();
    names << write(second) << write(third);
    // With no folder, pdfPathFor gives the plain name for that subject and stamp; the later ones
    // add " (2)" and " (3)".
    const QString name = QFileInfo(pdfPathFor({}, QStringLiteral("Subject"), stamp)).completeBaseName();
    QCOMPARE(names, (QStringList {name + ".pdf", name + " (2).pdf", name + " (3).pdf"}));
}

void TestArchival::aBundleKeepsEachFoldersMessagesTogether()
{
    PdfBundle bundle(m_dir.filePath(QStringLiteral("bundle.pdf")));
    // The bundle must open before its staging folder is used.
    QVERIFY(bundle.open().ok());
    QStringList carried;
    // Folders as they come: Inbox, Sent, Inbox again; the second Inbox message joins the first.
    for (const char *folder : {"Inbox", "Sent", "Inbox"}) {
        MessageRecord record;
        // The arguments fill only "In %1 %2", and " (100%1)" is appended afterwards, so the second
        // subject reads literally "In Sent 1 (100%1)"; the contents list must show it unchanged.
        record.subject =
            QStringLiteral("In %1 %2").arg(QLatin1String(folder)).arg(carried.size()) + QStringLiteral(" (100%1)");
        // Appending the subject makes each message's bytes, and so its hash, distinct, which lets
        // the final carrying order be checked.
        record.raw = kMessage + record.subject.toUtf8();
        carried << sha256(record.raw);
        const ExportResult written = writePdfFile(
            {printedPage()}, [&](const QString &path) { return pdfContentsOf(record, path); },
            QDir(bundle.stagingFolder()).filePath(record.subject + QStringLiteral(".pdf")));
        // A link to a place in the message, by a name in its own catalog, as the engine writes one.
        const QString staged = written.path + QStringLiteral(".linked");
        writeMutated(written.path, staged, [](QPDF &pdf) {
            QPDFObjectHandle dests = QPDFObjectHandle::newDictionary();
            // The named destination /top fits the message's first page; the link annotation below
            // reaches it by that name, with /F 4 setting its print flag.
            dests.replaceKey("/top", QPDFObjectHandle::newArray({firstPage(pdf), QPDFObjectHandle::newName("/Fit")}));
            pdf.getRoot().replaceKey("/Dests", dests);
            firstPage(pdf).replaceKey("/Annots",
                                      QPDFObjectHandle::newArray({pdf.makeIndirectObject(
                                          QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /F 4 "
                                                                  "/Rect [0 0 10 10] /Dest /top >>"))}));
        });
        // The mutated copy is written to a separate file and then takes the original's place,
        // since writeMutated reads one path while writing the other.
        QVERIFY(QFile::remove(written.path) && QFile::rename(staged, written.path));
        const Done added = bundle.add({written.path, QLatin1String(folder), {}, {}, record.subject, {}, {}, {}});
        QVERIFY2(added.ok(), qPrintable(added.text()));
    }
    // The contents list: each subject as it reads, its page beside it; a document per two rows.
    const QStringList contents = bundle.contentsHtml(1, 2);
    // Three message rows at two per document give two documents.
    QCOMPARE(contents.size(), 2);
    QVERIFY2(contents[1].contains(QStringLiteral("In Sent 1 (100%1)</a></td><td class=\"page\"><a href=\"")
                                  + PdfBundle::pageLink(4) + QStringLiteral("\">4</a>")),
             qPrintable(contents[1]));
    const ExportResult result = bundle.write({printedPage()});
    QVERIFY2(result.ok, qPrintable(result.error));
    const ArchiveReading reading = readArchive(result.path);
    QVERIFY2(reading.failures.isEmpty(), qPrintable(reading.failures.join('\n')));
    // The messages are carried in bundle order: both Inbox messages, then Sent's.
    QCOMPARE(reading.carriedMessages, (QStringList {carried[0], carried[2], carried[1]}));

    QPDF pdf;
    pdf.processFile(QFile::encodeName(result.path).constData());
    QCOMPARE(pdf.getAllPages().size(), size_t(4)); // the contents, then a page each
    QPDFObjectHandle outline = pdf.getRoot().getKey("/Outlines");
    QCOMPARE(outline.getKey("/Count").getIntValue(), 5); // two folders, three messages
    QPDFObjectHandle inbox = outline.getKey("/First");
    QCOMPARE(QString::fromStdString(inbox.getKey("/Title").getUTF8Value()), QStringLiteral("Inbox"));
    // Inbox holds its two messages under it.
    QCOMPARE(inbox.getKey("/Count").getIntValue(), 2);
    // Folders follow their first appearance: Inbox, then Sent.
    QCOMPARE(QString::fromStdString(inbox.getKey("/Next").getKey("/Title").getUTF8Value()), QStringLiteral("Sent"));
    // Each message's files go with its first page (here the message alone).
    for (size_t i = 1; i < 4; ++i) {
        // Index 0 is the contents page, so the loop covers the three message pages.
        QPDFObjectHandle page = pdf.getAllPages()[i];
        QCOMPARE(page.getKey("/AF").getArrayNItems(), 1);
        // Its link leads to its place in the bundle.
        QPDFObjectHandle dest = page.getKey("/Annots").getArrayItem(0).getKey("/Dest");
        // The named destination must now be an explicit one aimed at this page's object in the
        // bundle.
        QVERIFY(dest.isArray() && dest.getArrayItem(0).getObjGen() == page.getObjGen());
    }
}

void TestArchival::partFilesOfAKilledRunGoThoseOfARunningOneStay()
{
    QTemporaryDir dir;
    // Listed in name order, because a dot sorts before an upper-case letter; the comparison below
    // relies on that.
    const QStringList names {".vostrelle-killed.part", ".vostrelle-running.part", "Minutes.part"};
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Only the running run's part file keeps the current time; the other two are a day old.
        if (name != QLatin1String(".vostrelle-running.part"))
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }
    // A bundle's staging folder: the killed run's goes with its files, never what a link in it
    // leads to.
    QTemporaryDir elsewhere;
    const QString precious = elsewhere.filePath(QStringLiteral("precious.txt"));
    QVERIFY(QFile(precious).open(QIODevice::WriteOnly));
    for (const char *staging : {".vostrelle-bundle-killed", ".vostrelle-bundle-running"}) {
        QVERIFY(QDir(dir.path()).mkdir(QLatin1String(staging)));
        const QDir into(dir.filePath(QLatin1String(staging)));
        QVERIFY(QFile(into.filePath(QStringLiteral("a.pdf"))).open(QIODevice::WriteOnly));
        // b.pdf in each staging folder is a symbolic link to the file outside.
        QVERIFY(QFile::link(precious, into.filePath(QStringLiteral("b.pdf"))));
    }
    // Zero access and modification times date the killed run's staging folder to the epoch, so it
    // counts as old; the running one keeps the time mkdir gave it.
    const utimbuf longAgo {0, 0};
    QVERIFY(utime(QFile::encodeName(dir.filePath(QStringLiteral(".vostrelle-bundle-killed"))).constData(), &longAgo)
            == 0);
    removeLeftoverPartFiles(dir.path());
    // Of the two day-old files, only the killed run's hidden part file goes; the running one's and
    // Minutes.part stay.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names.mid(1));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral(".vostrelle-bundle-*")}, QDir::Dirs | QDir::Hidden),
             QStringList {QStringLiteral(".vostrelle-bundle-running")});
    // The link's target outside must survive, so clearing a staging folder removes the link
    // itself, not what it points to.
    QVERIFY(QFileInfo::exists(precious));
}

void TestArchival::eachBrokenRequirementIsNamed_data()
{
    QTest::addColumn<Mutation>("mutation");
    // Some failure of the row must begin with this clause followed by ": ".
    QTest::addColumn<QString>("clause");
    auto root = [](QPDF &pdf) { return pdf.getRoot(); };
    QTest::newRow("no output intent") << Mutation([=](QPDF &pdf) { root(pdf).removeKey("/OutputIntents"); }) << "6.2.2";
    QTest::newRow("no metadata") << Mutation([=](QPDF &pdf) { root(pdf).removeKey("/Metadata"); }) << "6.6.2";
    // The Info dictionary's title no longer matches the one in the XMP metadata.
    QTest::newRow("a title the metadata does not say") << Mutation([](QPDF &pdf) {
        pdf.getTrailer().getKey("/Info").replaceKey("/Title", QPDFObjectHandle::newUnicodeString("Other"));
    }) << "6.6.2";
    QTest::newRow("metadata claiming part 2") << Mutation([=](QPDF &pdf) {
        QPDFObjectHandle xmp = root(pdf).getKey("/Metadata");
        // getStreamData gives the decoded bytes, so the text replace works even on a compressed
        // metadata stream.
        QByteArray text = QByteArray::fromStdString(std::string(
            reinterpret_cast<const char *>(xmp.getStreamData()->getBuffer()), xmp.getStreamData()->getSize()));
        // A null filter and null parameters store the new text uncompressed.
        xmp.replaceStreamData(text.replace("<pdfaid:part>3", "<pdfaid:part>2").toStdString(),
                              QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }) << "6.6.4";
    QTest::newRow("a file without its relationship")
        << Mutation([](QPDF &pdf) { firstFileSpec(pdf).removeKey("/AFRelationship"); }) << "6.8";
    QTest::newRow("files not associated") << Mutation([=](QPDF &pdf) { root(pdf).removeKey("/AF"); }) << "6.8";
    QTest::newRow("a link that launches a program") << Mutation([](QPDF &pdf) {
        firstPage(pdf).replaceKey("/Annots",
                                  QPDFObjectHandle::parse("[<</Type/Annot/Subtype/Link/F 4/Rect[0 0 9 9]"
                                                          "/A<</S/Launch/F(run.exe)>>>>]"));
    }) << "6.5.1";
    // Flag 6 sets both hidden (2) and print (4).
    QTest::newRow("a hidden annotation") << Mutation([](QPDF &pdf) {
        firstPage(pdf).replaceKey("/Annots",
                                  QPDFObjectHandle::parse("[<</Type/Annot/Subtype/Link/F 6/Rect[0 0 9 9]>>]"));
    }) << "6.3.2";
    QTest::newRow("document JavaScript") << Mutation([=](QPDF &pdf) {
        // Assumes the catalog already has a /Names dictionary to add the JavaScript tree to.
        root(pdf).getKey("/Names").replaceKey("/JavaScript", QPDFObjectHandle::parse("<</Names[]>>"));
    }) << "6.5.1";
    // Resources of the page: one entry of `kind` named /R1, an indirect object.
    auto resource = [](QPDF &pdf, const char *kind, QPDFObjectHandle object) {
        // Replaces the page's whole resource dictionary, dropping anything the written page had
        // there.
        firstPage(pdf).replaceKey(
            "/Resources",
            QPDFObjectHandle::newDictionary({{kind, QPDFObjectHandle::newDictionary({{"/R1", object}})}}));
    };
    QTest::newRow("a font not embedded") << Mutation([=](QPDF &pdf) {
        resource(pdf, "/Font",
                 pdf.makeIndirectObject(QPDFObjectHandle::parse("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")));
    }) << "6.2.11.4";
    QTest::newRow("an interpolated image") << Mutation([=](QPDF &pdf) {
        // Three 0xff bytes fill a 1×1 image of 8-bit RGB, one byte per component.
        QPDFObjectHandle image = pdf.newStream(std::string(3, '\xff'));
        image.replaceDict(QPDFObjectHandle::parse("<</Type/XObject/Subtype/Image/Width 1/Height 1/BitsPerComponent 8"
                                                  "/ColorSpace/DeviceRGB/Interpolate true>>"));
        resource(pdf, "/XObject", image);
    }) << "6.2.8";
}

void TestArchival::eachBrokenRequirementIsNamed()
{
    QFETCH(Mutation, mutation);
    QFETCH(QString, clause);
    const QString path = writeArchival();
    const QString broken = m_dir.filePath(QStringLiteral("broken.pdf"));
    writeMutated(path, broken, mutation);
    const QStringList failures = readArchive(broken).failures;
    // The clause is escaped because its dots are regex wildcards: unescaped, "6.8" would also
    // match a failure starting "648: ".
    QVERIFY2(
        !failures.filter(QRegularExpression(QStringLiteral("^%1: ").arg(QRegularExpression::escape(clause)))).isEmpty(),
        qPrintable(failures.join('\n')));
    QFile::remove(broken);
}

void TestArchival::aFolderRemovedIsNamedNotTakenForAFullDisk()
{
    // Removed before the write, and while it is written: the run is told the folder is gone.
    for (const bool duringWrite : {false, true}) {
        // A fresh archival PDF is written for each row, so no row sees another row's change.
        QTemporaryDir parent;
        const QString folder = QDir(parent.path()).filePath(QStringLiteral("out"));
        // With duringWrite false the folder is gone before the write starts; with true it stays
        // until the callback removes it.
        QVERIFY(QDir().mkpath(folder) && (duringWrite || QDir(folder).removeRecursively()));
        const ExportResult result = writeNewPdf(QDir(folder).filePath(QStringLiteral("a.pdf")),
                                                [&](const QString &, const QString &, qint64 *bytes) {
                                                    *bytes = 4096;
                                                    QDir(folder).removeRecursively();
                                                    throw std::runtime_error("No such file or directory");
                                                });
        // The run must end, and its error must name the folder.
        QVERIFY2(!result.ok && result.endsRun && result.error.contains(folder), qPrintable(result.error));
    }
}

void TestArchival::eachFolderKeepsItsPlace_data()
{
    QTest::addColumn<QByteArray>("map"); // the output folder's map before the first run
    QTest::addColumn<QStringList>("first"); // the folders asked for by a run
    QTest::addColumn<QStringList>("second"); // ... and by the next
    QTest::addColumn<QStringList>("places"); // where the second run puts them

    // "Archive/2026" is a level under "Archive", so it leaves the plain name to "Archive". In the
    // next row, both names clean to "Q  1". The first run gives "Q: 1" that name and "Q? 1" the
    // name "Q  1 (2)". The second run, asking in reverse, still gets those names, and the new "Q*
    // 1" gets "Q  1 (3)".
    QTest::newRow("levels by the server's separator") << QByteArray() << QStringList {"Archive/2026", "Archive"}
                                                      << QStringList {"Archive"} << QStringList {"Archive"};
    // Whichever comes first on the next run, a folder stays where the first run put it.
    QTest::newRow("names that clean alike, listed the other way round")
        << QByteArray() << QStringList {"Q: 1", "Q? 1"} << QStringList {"Q? 1", "Q: 1", "Q* 1"}
        << QStringList {"Q  1 (2)", "Q  1", "Q  1 (3)"};
    // The percent-encoded, tab-separated map line gives "Q: 1" a place that climbs out of the
    // output folder; it is not taken, and the folder gets the name it would get anyway.
    QTest::newRow("a map line leading outside is not taken")
        << QByteArray("Q%3A 1\t..%2F..%2Fetc\n") << QStringList {} << QStringList {"Q: 1"} << QStringList {"Q  1"};
}

void TestArchival::eachFolderKeepsItsPlace()
{
    QFETCH(QByteArray, map);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QStringList, places);
    QTemporaryDir out;
    QFile file(QDir(out.path()).filePath(FolderMap::fileName()));
    // A map file is written only for rows that supply one; the others start with none.
    QVERIFY(map.isEmpty() || (file.open(QIODevice::WriteOnly) && file.write(map) == map.size()));
    file.close();
    bool unrecorded = false;
    FolderMap firstRun(out.path());
    for (const QString &folder : first)
        firstRun.localFolderFor(folder, &unrecorded);
    // A new map on the same folder knows only what the first run left on disk.
    FolderMap secondRun(out.path());
    QStringList got;
    for (const QString &folder : second)
        got << QDir(out.path()).relativeFilePath(secondRun.localFolderFor(folder, &unrecorded));
    QCOMPARE(got, places);
    // No call in either run may set the flag.
    QVERIFY(!unrecorded);
}

// Runs the tests without a GUI application; the moc include is needed because the QObject class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestArchival)
#include "tst_archival.moc"
