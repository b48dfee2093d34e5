/*
 * Exports a set of fixture messages from a local mail server with the real export program, once
 * with the browser look and once as plain text, into two temporary folders. initTestCase fills
 * those folders once, and every later test reads them. Tests find each PDF by its subject and
 * check it from outside: text order and picture count through helpers, carried files, document
 * information, a rendered top strip, word boxes, and the program's own --check and --verify
 * verdicts. The verify test works on a copy of the browser-look folder, so the shared output stays
 * whole for the other tests.
 */
#include "exportprogram.h"
#include "testmailserver.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

using Files = QList<QPair<QString, QByteArray>>;

// Real-world message shapes exported from a real server in both modes, and their PDFs read
// back: what the pages say, the files carried inside, the document information.
class TestArchive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pagesShowEveryPartInOrder_data();
    void pagesShowEveryPartInOrder();
    void filesTravelInsideThePdf_data();
    void filesTravelInsideThePdf();
    void embeddedNamesAreNeverPaths();
    void documentInformationNamesTheMessage();
    void tallTextGoesOnToMorePages();
    void everyPdfPassesTheArchivalCheck();
    void namedPageAndBoldEmojiShowOnPageOne();
    void aVeryWideTableStaysReadable();
    void verifyNamesWhatIsNotWhole_data();
    void verifyNamesWhatIsNotWhole();

private:
    // Finds the one PDF whose name starts with the subject and a space; it returns an empty string
    // when none or several match, which tests catch with isEmpty or a later failed read.
    QString pdfOf(const QString &subject, bool textOnly) const;

    // Created in initTestCase and kept for the whole run; the two folders hold the browser-look
    // and the plain-text output.
    std::unique_ptr<TestMailServer> m_server;
    QTemporaryDir m_asHtml, m_asText;
};

namespace {
// The source-directory macro joins the literal at compile time.
QString fixtures() { return QStringLiteral(VOSTRELLE_SOURCE_DIR "/tests/fixtures/archive"); }

QByteArray fixture(const QString &name)
{
    QFile f(fixtures() + QLatin1Char('/') + name);
    f.open(QIODevice::ReadOnly);
    // Folding CR LF to LF first keeps existing CR LF from doubling: "a\r\nb\n" becomes "a\nb\n"
    // and then "a\r\nb\r\n".
    QByteArray bytes = f.readAll();
    // As a POP3 server sends it: every line ends in CR LF.
    return bytes.replace("\r\n", "\n").replace("\n", "\r\n");
}

// Removes every run of white space, so the line breaks pdftotext chooses do not matter.
QString withoutBlanks(QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s+"))); }
} // namespace

void TestArchive::initTestCase()
{
    // One account whose mailbox is the fixtures folder.
    m_server =
        std::make_unique<TestMailServer>(QList<TestMailServer::Account> {{"u@tarvel.com", "secret", fixtures()}});
    QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    // textOnly picks the output folder and adds --text-only, so each fixture is exported in both
    // modes.
    for (const bool textOnly : {false, true}) {
        QStringList args {"--user",    "u@tarvel.com",    "--out",  (textOnly ? m_asText : m_asHtml).path(),
                          "--host",    "127.0.0.1",       "--port", QString::number(m_server->port()),
                          "--ca-file", m_server->caFile()};
        if (textOnly)
            args << "--text-only";
        // The password goes in on standard input, ended by a newline.
        const ProgramRun run = runExportProgram(args, "secret\n");
        QCOMPARE_EXIT(run, 0);
    }
}

QString TestArchive::pdfOf(const QString &subject, bool textOnly) const
{
    const QTemporaryDir &out = textOnly ? m_asText : m_asHtml;
    const QStringList found = QDir(out.path()).entryList({subject + QStringLiteral(" *.pdf")}, QDir::Files);
    return found.size() == 1 ? out.filePath(found.first()) : QString();
}

void TestArchive::pagesShowEveryPartInOrder_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("inOrder");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<int>("pictures"); // drawn on the pages
    // In reading order on the page: the list heading, each attachment with its size where one is
    // shown, then the body. The sizes 23 and 17 are the lengths of the invoice and mystery bytes
    // checked in filesTravelInsideThePdf.
    const QStringList attachments {"Attachments:",
                                   "Rechnung März.pdf (23 bytes)",
                                   "Grüße.png",
                                   "attachment-3.bin",
                                   "mystery.dat (17 bytes) (could not be decoded)",
                                   "BODY-OF-ATTACHMENTS"};
    // The outer message's attachment line and body come before each nested message, with the
    // innermost last.
    const QStringList forwarded {
        "Attachments: figures.csv", "OUTER-BODY",  "Ingo Brandt", "Quarterly figures", "INNER-BODY",
        "The very first message",   "DEEPEST-BODY"};
    const QStringList sequence {"PART-ONE", "PART-TWO", "PART-THREE"};
    // The invitation's text, then its calendar alternative.
    const QStringList invitation {"INVITATION-TEXT",
                                  "Budget review",
                                  "15 Dec 2026",
                                  "Repeats: every week on Tuesday, 4 times",
                                  "Room 4.12",
                                  "Petra Lang <petra@example.org>",
                                  "Quarterly numbers and the plan"};
    // Each row is added once per mode, with the mode at the end of its tag, which the test reads
    // to choose the folder.
    for (const char *mode : {"browser look", "plain text"}) {
        QTest::addRow("attachments listed, signature not, %s", mode)
            << "Archive attachments" << attachments << QStringList {"smime.p7s"} << 0;
        QTest::addRow("forwarded messages, nested, %s", mode) << "Archive forwarded" << forwarded << QStringList() << 0;
        // strcmp is nonzero for the browser look, where the two pictures are drawn; as plain text
        // none are drawn.
        QTest::addRow("text parts and pictures in order, %s", mode)
            << "Archive inline sequence" << sequence << QStringList() << (strcmp(mode, "plain text") ? 2 : 0);
        QTest::addRow("calendar invitation, %s", mode) << "Archive invitation" << invitation << QStringList() << 0;
    }
    for (const char *mode : {"browser look", "plain text"}) {
        QTest::addRow("whom it went to, %s", mode)
            << "Archive forwarded"
            << QStringList {"To:", "user@tarvel.com", "Cc:", "Ingo Brandt <ingo@example.org>, audit@example.org"}
            << QStringList() << 0;
        QTest::addRow("no Cc line without Cc, %s", mode)
            << "Archive attachments" << QStringList {"To:", "user@tarvel.com", "Date:"} << QStringList {"Cc:"} << 0;
    }
    // From here on, each row exists for one mode only, named in its tag.
    QTest::addRow("wide table fits the page, browser look")
        << "Archive wide newsletter" << QStringList {"C01", "C19", "RIGHTMOST-COLUMN"} << QStringList() << 0;
    // The 300-character link must appear whole; since text is compared without blanks, a wrapped
    // link still matches.
    QTest::addRow("long link wraps, plain text")
        << "Archive wide newsletter"
        << QStringList {"https://example.org/track/" + QString(300, QLatin1Char('x')) + "/LINK-END",
                        "LAST-LINE-OF-TEXT"}
        << QStringList() << 0;
    // The Cyrillic greeting must read correctly when decoded by the charset a meta tag names.
    QTest::addRow("charset named in a meta tag, browser look")
        << "Archive meta charset" << QStringList {"Привет из Москвы"} << QStringList() << 0;
}

void TestArchive::pagesShowEveryPartInOrder()
{
    QFETCH(QString, subject);
    QFETCH(QStringList, inOrder);
    QFETCH(QStringList, absent);
    QFETCH(int, pictures);
    // Tags ending in "plain text" read the text-only folder, and all others the browser-look one.
    const bool textOnly = QString::fromUtf8(QTest::currentDataTag()).endsWith(QStringLiteral("plain text"));
    const QString pdf = pdfOf(subject, textOnly);
    QVERIFY2(!pdf.isEmpty(), qPrintable(subject));
    // Compared without blanks: where pdftotext breaks lines is no concern here.
    const QString text = withoutBlanks(pdfText(pdf));
    qsizetype at = 0;
    // Each search starts at the previous match, so a phrase found only earlier fails the row.
    for (const QString &words : inOrder) {
        const qsizetype found = text.indexOf(withoutBlanks(words), at);
        QVERIFY2(found >= 0, qPrintable(words + QStringLiteral(" missing or out of order in: ") + pdfText(pdf)));
        at = found;
    }
    for (const QString &words : absent)
        QVERIFY2(!text.contains(withoutBlanks(words)), qPrintable(words));
    QCOMPARE(pdfImageCount(pdf), pictures);
}

void TestArchive::filesTravelInsideThePdf_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("fixtureName");
    QTest::addColumn<Files>("files");
    QTest::addColumn<int>("pictures"); // carried as files when the pages are text alone
    // A null byte array checks only that the name is there. "*.txt" is a wildcard, so only that
    // file's extension is checked.
    QTest::newRow("attachments decoded, undecodable ones as they came")
        << "Archive attachments"
        << "01-attachments.eml"
        << Files {{"Rechnung März.pdf", "%PDF-1.4 INVOICE-BYTES\n"},
                  {"attachment-3.bin", "NAMELESS-BYTES"},
                  {"mystery.dat", "RAW-MYSTERY-BYTES"},
                  {"Grüße.png", {}},
                  {"*.txt", "HOSTILE-NAME-BYTES"}}
        << 0;
    QTest::newRow("a forwarded message's attachment")
        << "Archive forwarded"
        << "02-forwarded.eml" << Files {{"figures.csv", "quarter,revenue\r\nQ3,INNER-ATTACHMENT"}} << 0;
    QTest::newRow("pictures shown are not attached") << "Archive inline sequence"
                                                     << "03-inline-sequence.eml" << Files {} << 2;
    QTest::newRow("the invitation is the body") << "Archive invitation"
                                                << "04-invitation.eml" << Files {} << 0;
}

void TestArchive::filesTravelInsideThePdf()
{
    QFETCH(QString, subject);
    QFETCH(QString, fixtureName);
    QFETCH(Files, files);
    QFETCH(int, pictures);
    for (const bool textOnly : {false, true}) {
        const QString pdf = pdfOf(subject, textOnly);
        const QMap<QString, QByteArray> carried = pdfEmbeddedFiles(pdf);
        // The message as fetched, byte for byte, named after the PDF.
        QCOMPARE(carried.value(QFileInfo(pdf).completeBaseName() + QStringLiteral(".eml")), fixture(fixtureName));
        // The expected count is the listed files, plus the message itself, plus the pictures in
        // plain text only; the inline sequence as plain text gives 0 + 1 + 2 = 3.
        QCOMPARE(carried.size(), files.size() + 1 + (textOnly ? pictures : 0));
        // Carried pictures go by first.png and second.png, and only in plain text.
        QCOMPARE(carried.keys().filter(QRegularExpression(QStringLiteral("^(first|second)\\.png$"))).size(),
                 textOnly ? pictures : 0);
        for (const auto &[name, bytes] : files) {
            // Each expected name, read as a wildcard, must match exactly one carried file.
            const QStringList names =
                carried.keys().filter(QRegularExpression(QRegularExpression::wildcardToRegularExpression(name)));
            QVERIFY2(names.size() == 1,
                     qPrintable(name + QStringLiteral(" among ") + carried.keys().join(QStringLiteral(", "))));
            // Rows give bytes only where the content is fixed; a null array skips the byte check.
            if (!bytes.isNull())
                QCOMPARE(carried.value(names.first()), bytes);
        }
    }
    // For the row that lists it, the picture's carried bytes must start with the PNG signature.
    if (files.contains({QStringLiteral("Grüße.png"), QByteArray()}))
        QVERIFY(pdfEmbeddedFiles(pdfOf(subject, false)).value(QStringLiteral("Grüße.png")).startsWith("\x89PNG"));
}

void TestArchive::embeddedNamesAreNeverPaths()
{
    const QStringList names = pdfEmbeddedFiles(pdfOf(QStringLiteral("Archive attachments"), false)).keys();
    QVERIFY(!names.isEmpty());
    for (const QString &name : names) {
        // A carried name must hold no slash, must not start with a dot, must fit in 255 bytes of
        // UTF-8 and must have no control characters.
        QVERIFY2(!name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.')), qPrintable(name));
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
        QVERIFY2(std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }),
                 qPrintable(name));
    }
}

void TestArchive::documentInformationNamesTheMessage()
{
    for (const bool textOnly : {false, true}) {
        const QString info = pdfInfo(pdfOf(QStringLiteral("Archive attachments"), textOnly));
        // Reads one "Key: value" line of the info text; an absent key gives an empty string.
        auto value = [&](const QString &key) {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^%1:\\s*(.*)$").arg(key), QRegularExpression::MultilineOption)
                    .match(info);
            return m.captured(1).trimmed();
        };
        QCOMPARE(value("Title"), QStringLiteral("Archive attachments"));
        QCOMPARE(value("Author"), QStringLiteral("Petra Lang <petra@example.org>"));
        QVERIFY2(value("Subject").startsWith(QStringLiteral("E-mail of ")), qPrintable(info));
        QCOMPARE(value("Keywords"), QStringLiteral("attachments-1@example.org"));
        QVERIFY2(value("Producer").startsWith(QStringLiteral("Vostrelle ")), qPrintable(info));
        // Compared in UTC, so the offset the date was written with does not matter.
        QCOMPARE(QDateTime::fromString(value("CreationDate"), Qt::ISODate).toUTC(),
                 QDateTime(QDate(2026, 11, 10), QTime(7, 0), QTimeZone::utc()));
    }
}

void TestArchive::tallTextGoesOnToMorePages()
{
    const QString info = pdfInfo(pdfOf(QStringLiteral("Archive wide newsletter"), true));
    // As plain text, the wide newsletter must run to at least two pages.
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s*(\\d+)")).match(info);
    QVERIFY2(pages.captured(1).toInt() >= 2, qPrintable(info));
}

void TestArchive::namedPageAndBoldEmojiShowOnPageOne()
{
    for (const bool textOnly : {false, true}) {
        const QString pdf = pdfOf(QStringLiteral("Archive word section"), textOnly);
        QVERIFY(!pdf.isEmpty());
        // pdftoppm below renders page 1 at 60 dpi, cut to the top 60 pixels, into a single PNG. It
        // adds ".png" itself, so the root it gets drops those four characters: "X.pdf.png" becomes
        // "X.pdf".
        const QString png = pdf + QStringLiteral(".png");
        QProcess render, firstPage;
        // The top of the first page: the bold subject.
        render.start(QStringLiteral("pdftoppm"),
                     {"-f", "1", "-l", "1", "-r", "60", "-H", "60", "-png", "-singlefile", pdf, png.chopped(4)});
        firstPage.start(QStringLiteral("pdftotext"), {"-f", "1", "-l", "1", pdf, "-"});
        QVERIFY(render.waitForFinished(30000) && firstPage.waitForFinished(30000));
        // The body text is checked on page one only for the browser look.
        if (!textOnly)
            QVERIFY(QString::fromUtf8(firstPage.readAllStandardOutput()).contains(QStringLiteral("WORD-SECTION-BODY")));
        const QImage top(png);
        QVERIFY(!top.isNull());
        int coloured = 0; // the emoji's: the header block itself is grey on white
        for (int y = 0; y < top.height(); ++y)
            for (int x = 0; x < top.width(); ++x)
                coloured += top.pixelColor(x, y).hsvSaturation() > 100 ? 1 : 0;
        // A pixel counts as coloured when its saturation is above 100 on Qt's 0–255 scale; more
        // than ten such pixels show the emoji was drawn in colour.
        QVERIFY2(coloured > 10, qPrintable(QString::number(coloured)));
    }
}

void TestArchive::aVeryWideTableStaysReadable()
{
    const QString pdf = pdfOf(QStringLiteral("Archive very wide table"), false);
    QProcess words;
    // -bbox prints each word with its box in page units, yMin coming before xMax and yMax.
    words.start(QStringLiteral("pdftotext"), {"-bbox", pdf, "-"});
    QVERIFY(words.waitForFinished(30000));
    const QString boxes = QString::fromUtf8(words.readAllStandardOutput());
    for (const char *word : {"WIDECELLA", "WIDECELLC"}) {
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral("yMin=\"([\\d.]+)\" xMax=\"[\\d.]+\" yMax=\"([\\d.]+)\">%1<").arg(QLatin1String(word)))
                .match(boxes);
        // yMax minus yMin is the word's height, and it must be at least 6 units.
        QVERIFY2(m.hasMatch(), word);
        // Body text is 11 pt; scaled to fit three thousand pixels it was under 3.
        QVERIFY2(m.captured(2).toDouble() - m.captured(1).toDouble() >= 6, qPrintable(m.captured(0)));
    }
}

void TestArchive::everyPdfPassesTheArchivalCheck()
{
    // Both folders are listed, so each fixture counts twice.
    QStringList pdfs;
    for (const QTemporaryDir *out : {&m_asHtml, &m_asText})
        for (const QString &name : QDir(out->path()).entryList({QStringLiteral("*.pdf")}, QDir::Files))
            pdfs.append(out->filePath(name));
    // Eight PDFs per mode, the same eight that the undamaged verify row counts as whole.
    QCOMPARE(pdfs.size(), 16);
    QProcess check;
    check.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), QStringList {QStringLiteral("--check")} + pdfs);
    QVERIFY(check.waitForFinished(60000));
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    // Passing needs exit code 0 and the summary line for all 16.
    QVERIFY2(check.exitCode() == 0 && out.contains(QStringLiteral("16 of 16 PDF files pass.")), qPrintable(out));
}

namespace {
// Writes the changed PDF over the file it was read from; `recode` lets qpdf decode and compress
// streams as it does by default.
void writeInPlace(QPDF &pdf, const QString &path, bool recode)
{
    // Writes beside the file first, since qpdf may still read the original while writing, and then
    // puts the result in its place.
    const QByteArray changed = QFile::encodeName(path + QStringLiteral(".new"));
    QPDFWriter writer(pdf, changed.constData());
    // Without recoding, stream bytes go out as stored: nothing is decoded or compressed again.
    if (!recode) {
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
    }
    writer.write();
    QFile::remove(path);
    QFile::rename(QString::fromLocal8Bit(changed), path);
}

// Rewrites the message a PDF carries with one byte changed at `at` (from the end when negative).
void changeCarriedMessage(const QString &path, qsizetype at)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    // Every embedded file ending in .eml is changed, not only the first.
    for (const auto &[name, spec] : QPDFEmbeddedFileDocumentHelper(pdf).getEmbeddedFiles()) {
        if (!QString::fromStdString(name).endsWith(QStringLiteral(".eml")))
            continue;
        QPDFObjectHandle stream = spec->getEmbeddedFileStream();
        const std::shared_ptr<Buffer> data = stream.getStreamData();
        std::string bytes(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
        // Negative positions count from the end, so -3 on 1000 bytes changes byte 997. XOR with
        // 0x20 flips one bit, which turns 'a' into 'A'.
        bytes[size_t(at < 0 ? qsizetype(bytes.size()) + at : at)] ^= 0x20;
        // A null filter and null parameters store the bytes uncompressed; writeInPlace with recode
        // then lets qpdf compress them.
        stream.replaceStreamData(bytes, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }
    writeInPlace(pdf, path, true);
}

// Draws a box over the first page, the message it carries left as it was.
void drawOverFirstPage(const QString &path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    // The box is appended after the page's existing content, so the filled 200 by 200 square
    // covers what was drawn.
    QPDFPageDocumentHelper(pdf).getAllPages().front().addPageContents(
        QPDFObjectHandle::newStream(&pdf, "q 0 0 200 200 re f Q"), false);
    writeInPlace(pdf, path, false);
}

// Adds streams of 1 MB of zeros, a kilobyte each compressed, 300 MB together.
void addDecompressionBomb(const QString &path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    // qCompress puts a four-byte length before its zlib data; dropping that length leaves what
    // FlateDecode expects.
    const QByteArray zeros = qCompress(QByteArray(1 << 20, '\0')).mid(4); // a zlib stream, as Flate is
    QPDFObjectHandle list = QPDFObjectHandle::newArray();
    // 300 streams of 1 MB each decode to 300 MB, over the 256 MB the verdict names.
    for (int i = 0; i < 300; ++i) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, zeros.toStdString());
        stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        list.appendItem(stream);
    }
    // Hanging the array off the catalog keeps the streams reachable, so the writer keeps them.
    pdf.getRoot().replaceKey("/Padding", list);
    writeInPlace(pdf, path, false); // as made: each stream already compressed
}
} // namespace

void TestArchive::verifyNamesWhatIsNotWhole_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("verdict");
    // Undamaged, all eight PDFs are whole and nothing else is reported.
    QTest::newRow("as written") << ""
                                << "8 whole, 0 missing, 0 changed, 0 unlisted, 0 not archival, 0 cannot be verified.";
    QTest::newRow("a page drawn over, the message kept") << "page"
                                                         << "changed      Archive invitation";
    QTest::newRow("a line without checksums naming a PDF") << "forged"
                                                           << "unverifiable Archive invitation";
    QTest::newRow("first byte of a carried message changed") << "first"
                                                             << "changed      Archive invitation";
    QTest::newRow("a middle byte changed") << "middle"
                                           << "changed      Archive invitation";
    QTest::newRow("last byte changed") << "last"
                                       << "changed      Archive invitation";
    QTest::newRow("a PDF deleted") << "delete"
                                   << "missing      Archive invitation";
    QTest::newRow("a PDF the ledger does not name") << "copy"
                                                    << "unlisted     copy.pdf";
    // Files of unknown origin: neither may hold the check up for ever or fill the memory.
    QTest::newRow("a link named .pdf that leads to a pipe") << "pipe"
                                                            << "not archival pipe.pdf: 6.1: it is not a file";
    // The listed PDF is moved out and a link is left in its place; the verdict is "changed", not
    // "missing".
    QTest::newRow("a listed PDF that is a link leaving the folder") << "link"
                                                                    << "changed      Archive invitation";
    QTest::newRow("streams that decode to 300 MB") << "bomb"
                                                   << "decode to more than 256 MB";
}

void TestArchive::verifyNamesWhatIsNotWhole()
{
    QFETCH(QString, damage);
    QFETCH(QString, verdict);
    // Hidden files are copied too, so the ledger comes along with the PDFs.
    QTemporaryDir folder, elsewhere;
    for (const QString &name : QDir(m_asHtml.path()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY(QFile::copy(m_asHtml.filePath(name), folder.filePath(name)));
    const QString invitation = folder.filePath(
        QDir(folder.path()).entryList({QStringLiteral("Archive invitation *.pdf")}, QDir::Files).value(0));
    // Byte 0, byte 400, and the third byte from the end of the carried message.
    const QHash<QString, qsizetype> positions {{"first", 0}, {"middle", 400}, {"last", -3}};
    if (positions.contains(damage))
        changeCarriedMessage(invitation, positions.value(damage));
    else if (damage == QLatin1String("delete"))
        QVERIFY(QFile::remove(invitation));
    else if (damage == QLatin1String("copy"))
        QVERIFY(QFile::copy(invitation, folder.filePath(QStringLiteral("copy.pdf"))));
    else if (damage == QLatin1String("link"))
        QVERIFY(QFile::rename(invitation, elsewhere.filePath(QStringLiteral("moved.pdf")))
                && QFile::link(elsewhere.filePath(QStringLiteral("moved.pdf")), invitation));
    else if (damage == QLatin1String("bomb"))
        addDecompressionBomb(invitation);
    else if (damage == QLatin1String("page"))
        drawOverFirstPage(invitation);
    else if (damage == QLatin1String("forged")) {
        // As an earlier version wrote its lines: an invented id, no checksum to hold it to.
        QFile ledger(folder.filePath(QStringLiteral(".vostrelle-ledger.tsv")));
        QVERIFY(ledger.open(QIODevice::Append));
        // The fields are tab-separated; the forged line names the invitation's real file.
        ledger.write(QStringLiteral("someone@tarvel.com\tinvented-id\t2026-01-01T00:00:00Z\t%1\t2030-01-01T00:00:00\n")
                         .arg(QFileInfo(invitation).fileName())
                         .toUtf8());
    } else if (damage == QLatin1String("pipe"))
        QVERIFY(mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("pipe"))).constData(), 0600) == 0
                && QFile::link(folder.filePath(QStringLiteral("pipe")), folder.filePath(QStringLiteral("pipe.pdf"))));

    QProcess verify;
    verify.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), {QStringLiteral("--verify"), folder.path()});
    QVERIFY(verify.waitForFinished(60000));
    const QString out = QString::fromUtf8(verify.readAllStandardOutput());
    QVERIFY2(out.contains(verdict), qPrintable(out));
    // Only the undamaged folder exits with 0, and every kind of damage gives 1.
    QCOMPARE(verify.exitCode(), damage.isEmpty() ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
