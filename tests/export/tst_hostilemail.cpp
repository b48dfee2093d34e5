/*
 * Runs the export program against crafted messages and checks what comes out: the text layer, raw
 * bytes, word positions, rendered pixels, page size, embedded files and image count of the PDF,
 * plus the run's standard error. Most tests go through exportOne, which serves a single message
 * from a scripted POP3 server, runs the program into a temporary directory and returns the text of
 * the one PDF written. HttpLogger stands in for the remote web, so a test can see which addresses
 * the program asked for. Each *_data method supplies the rows its same-named test fetches. Several
 * checks start pdftotext, pdftoppm and pdfinfo by name, so those tools must be found on the PATH.
 */
#include "exportprogram.h"
#include "scriptedpop3server.h"
#include "testmailserver.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Messages written to misuse the page: what reaches the network, and what the PDF shows.
class TestHostileMail : public QObject {
    Q_OBJECT
private slots:
    void onlyWhatTheMessageCarriesIsLoaded_data();
    void onlyWhatTheMessageCarriesIsLoaded();
    void brokenStructureStillPrintsItsText();
    void headerBlockCannotBeHiddenOrCovered_data();
    void headerBlockCannotBeHiddenOrCovered();
    void longTextPrintsWholeAndInOrder_data();
    void longTextPrintsWholeAndInOrder();
    void aPictureThePageCannotDrawTravelsAsAFile_data();
    void aPictureThePageCannotDrawTravelsAsAFile();
    void aPageThatDoesNotPrintInTimeIsArchivedAsText_data();
    void aPageThatDoesNotPrintInTimeIsArchivedAsText();
    void aMessagesLooksStayOnItsOwnPages();

private:
    // The text of the one PDF written (empty when that failed); the PDF itself is kept in `pdf`.
    // `said`: what the run wrote to standard error.
    static QString exportOne(const QByteArray &message, const QStringList &extra = {}, QTemporaryDir *keep = nullptr,
                             QString *said = nullptr);
};

namespace {
// Answers every HTTP request with 404 and notes the path asked for.
class HttpLogger : public QTcpServer {
public:
    // Listens on loopback and answers every request it reads, so any fetch the exported page makes
    // ends up in paths.
    HttpLogger()
    {
        // Port 0 lets the system choose a free port, which callers read back through serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the loop drains
            // them all.
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray request = s->readAll();
                    // The path is the second space-separated field of the request line: "GET
                    // /tracker.png?reader=me HTTP/1.1" gives "/tracker.png?reader=me". value(1)
                    // yields an empty string when there is no second field.
                    paths << QString::fromLatin1(request.split(' ').value(1));
                    // A zero Content-Length and Connection: close let the client finish at once
                    // instead of waiting for a body.
                    s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                // Each socket deletes itself after disconnecting, with the socket as context so
                // the connection goes away with it.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // Requested paths in arrival order; repeats are kept.
    QStringList paths;
};

// Builds a complete HTML message whose markup tries every kind of remote fetch: base address,
// refresh, style sheets, imports, fonts, backgrounds, images, media, plugins and frames, plus
// script and file links.
QByteArray hostilePage(quint16 port)
{
    QByteArray html = R"html(<html><head>
<base href="http://HOSTPORT/base/">
<meta http-equiv="refresh" content="0; url=http://HOSTPORT/refresh">
<link rel="stylesheet" href="http://HOSTPORT/sheet.css">
<link rel="prefetch" href="http://HOSTPORT/prefetch">
<style>@import url("http://HOSTPORT/import.css"); @font-face { font-family: X; src: url(http://HOSTPORT/font.woff); }
body { background: url(http://HOSTPORT/background.png); font-family: X; }</style>
</head><body>
<p>STAYS-ON-THE-PAGE</p>
<img src="http://HOSTPORT/tracker.png?reader=me">
<img srcset="http://HOSTPORT/srcset.png 2x">
<img src="relative.png">
<video poster="http://HOSTPORT/poster.png"></video>
<video src="http://HOSTPORT/video.mp4" autoplay></video><audio src="http://HOSTPORT/audio.ogg" autoplay preload="auto"></audio>
<video><source src="http://HOSTPORT/source.webm"><track src="http://HOSTPORT/track.vtt"></video>
<object data="http://HOSTPORT/object.swf"></object><embed src="http://HOSTPORT/embed.swf">
<iframe src="http://HOSTPORT/frame.html"></iframe>
<a href="javascript:alert(1)">a script link</a> <a href = 'file:///etc/passwd'>a file link</a>
<a href="https://example.org/kept">a web link</a>
</body></html>)html";
    html.replace("HOSTPORT", "127.0.0.1:" + QByteArray::number(port));
    return "From: Sender <s@example.org>\r\nSubject: Hostile page\r\nDate: Tue, 10 Nov 2026 07:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        + html + "\r\n";
}
} // namespace

// Without --remote-images, no request is allowed and the notice must show. With it, only image
// addresses may be fetched, including the relative image resolved through the base. Style sheets,
// fonts, media, frames and the refresh stay forbidden in both rows.
void TestHostileMail::onlyWhatTheMessageCarriesIsLoaded_data()
{
    QTest::addColumn<bool>("remoteImages");
    QTest::addColumn<QStringList>("mayLoad");
    QTest::addColumn<bool>("notice");
    QTest::newRow("as it comes") << false << QStringList() << true;
    QTest::newRow("remote images allowed")
        << true
        << QStringList {"/tracker.png?reader=me", "/srcset.png", "/poster.png", "/background.png", "/base/relative.png"}
        << false;
}

// Exports the one message with vostrelle-export; the text of the one PDF, empty when that failed.
QString TestHostileMail::exportOne(const QByteArray &message, const QStringList &extra, QTemporaryDir *keep,
                                   QString *said)
{
    // A new server for each call gives every export its own port. The server stays up until the
    // export returns.
    ScriptedPop3Server server({message});
    QTemporaryDir own;
    // With a caller's directory the PDF outlives this call for further checks; otherwise it goes
    // away with `own`.
    QTemporaryDir &out = keep ? *keep : own;
    const QStringList args {QStringLiteral("--user"),    QStringLiteral("u@tarvel.com"),
                            QStringLiteral("--out"),     out.path(),
                            QStringLiteral("--host"),    QStringLiteral("127.0.0.1"),
                            QStringLiteral("--port"),    QString::number(server.serverPort()),
                            QStringLiteral("--ca-file"), server.caFile()};
    // The option list ends with `extra`. The password is fed to standard input.
    const ProgramRun run = runExportProgram(args + extra, "secret\n");
    if (said)
        *said = run.err;
    const QStringList pdfs = QDir(out.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    // A non-zero exit, no PDF or more than one all return an empty string, so any contains() check
    // in the caller fails.
    if (run.exitCode != 0 || pdfs.size() != 1)
        return {};
    return pdfText(out.filePath(pdfs.first()));
}

void TestHostileMail::onlyWhatTheMessageCarriesIsLoaded()
{
    QFETCH(bool, remoteImages);
    QFETCH(QStringList, mayLoad);
    QFETCH(bool, notice);
    // Created before the page is built, since the page embeds the logger's port.
    HttpLogger logger;
    QTemporaryDir keep;
    const QString text =
        exportOne(hostilePage(logger.serverPort()),
                  remoteImages ? QStringList {QStringLiteral("--remote-images")} : QStringList(), &keep);
    // Every request has to be on the allowed list; with an empty list, any request at all fails
    // the test.
    for (const QString &path : logger.paths)
        QVERIFY2(mayLoad.contains(path), qPrintable(path + QStringLiteral(" was requested")));
    if (remoteImages)
        QVERIFY(logger.paths.contains(QStringLiteral("/tracker.png?reader=me")));
    QVERIFY(text.contains(QStringLiteral("STAYS-ON-THE-PAGE")));
    // No script or file link reaches the PDF as a link.
    QFile pdf(keep.filePath(QDir(keep.path()).entryList({QStringLiteral("*.pdf")}).value(0)));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(!bytes.contains("javascript:") && !bytes.contains("file:///etc/passwd"));
    // The notice must appear exactly when remote content was held back.
    QCOMPARE(text.contains(QStringLiteral("Remote content was not loaded.")), notice);
}

// The multipart type declares no boundary, so the "--x" lines cannot be used to split parts. The
// text must still print, together with a note about the structure.
void TestHostileMail::brokenStructureStillPrintsItsText()
{
    const QString text = exportOne("From: a@b.example\r\nSubject: Broken\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: multipart/mixed\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\n"
                                   "VISIBLE-TEXT\r\n--x--\r\n");
    QVERIFY2(text.contains(QStringLiteral("VISIBLE-TEXT")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("structure could not be read")));
}

// Each row tries to hide, cover, forge or resize the header block. Only the row whose body hides
// all it holds expects the "no content" note.
void TestHostileMail::headerBlockCannotBeHiddenOrCovered_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("showsNothing");
    QTest::newRow("header hidden by selectors")
        << QByteArray("<style>.header{display:none} .subject{visibility:hidden} td{color:white;font-size:0} "
                      "table{display:none}</style><p>BODY-TEXT</p>")
        << false;
    QTest::newRow("whole page blanked") << QByteArray("<style>html,body{display:none}</style><p>BODY-TEXT</p>")
                                        << false;
    QTest::newRow("body hiding all it holds")
        << QByteArray("<style>.message *{display:none}</style><p>HIDDEN</p>") << true;
    QTest::newRow("fixed overlay with a forged sender")
        << QByteArray("<div style=\"position:fixed;top:0;left:0;width:100%;height:400px;background:#fff;"
                      "z-index:2147483647\">FORGED-SENDER</div><p>BODY-TEXT</p>")
        << false;
    QTest::newRow("stray end tags letting a forged sender out of the message's box") << QByteArray(
        "</div></div></div></body></html><div style=\"position:fixed;top:0;left:0;width:100%;height:400px;"
        "background:#fff;z-index:2147483647\">FORGED-SENDER</div><p>BODY-TEXT</p>") << false;
    QTest::newRow("page size of its own")
        << QByteArray("<style>@page { size: 50mm 50mm; margin: 0; @top-left { content: 'x' } }</style><p>BODY-TEXT</p>")
        << false;
    QTest::newRow("page size behind an escape")
        << QByteArray("<style>@\\70 age { size: 50mm 50mm; margin: 0 } @P\\41 GE { size: 40mm 40mm }</style>"
                      "<p>BODY-TEXT</p>")
        << false;
    // Drawn invisibly or away, though its words stay in the text layer.
    const QByteArray important = "!important";
    // Every ";" in a declaration is replaced with " !important;" and one more is added at the end.
    // So "position:relative;top:-5000px" becomes "position:relative !important;top:-5000px
    // !important". The rule targets html, body and every header element.
    for (const char *hiding : {"content-visibility:hidden", "mask-image:linear-gradient(transparent,transparent)",
                               "-webkit-text-fill-color:transparent", "position:relative;top:-5000px", "zoom:.02"})
        QTest::addRow("header drawn away by %s", hiding) << "<style>html, body, .header, .header * {"
                + QByteArray(hiding).replace(";", " " + important + ";") + " " + important
                + "}</style><p>BODY-TEXT</p>" << false;
    QTest::newRow("a forged sender in generated content")
        << QByteArray("<style>.header::before, .subject::after { content: 'FORGED-SENDER' !important }</style>"
                      "<p>BODY-TEXT</p>")
        << false;
}

void TestHostileMail::headerBlockCannotBeHiddenOrCovered()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, showsNothing);
    QTemporaryDir out;
    const QString text = exportOne("From: True Sender <true@example.org>\r\nSubject: Real subject\r\n"
                                   "Content-Type: text/html; charset=utf-8\r\n\r\n"
                                       + body + "\r\n",
                                   {}, &out);
    // Each header word must survive, whatever the body's styles try to do.
    for (const char *word : {"Real subject", "From:", "True Sender", "Address:", "true@example.org"})
        QVERIFY2(text.contains(QLatin1String(word)), word);
    QCOMPARE(text.contains(QStringLiteral("The message's body showed no content.")), showsNothing);
    const QString pdf = out.filePath(QDir(out.path()).entryList({QStringLiteral("*.pdf")}).first());
    // Where each word was drawn: an overlay stays inside the message's box, below the header.
    QProcess boxes;
    // The -bbox output lists each word with its box; "-" sends it to standard output.
    boxes.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    boxes.waitForFinished(30000);
    const QString layout = QString::fromUtf8(boxes.readAllStandardOutput());
    // Returns the yMin of the first word equal to the whole token, or -1 when absent. y grows down
    // the page, so a larger value means lower.
    auto top = [&](const QString &word) {
        static const QRegularExpression wordBox(QStringLiteral("yMin=\"([0-9.]+)\"[^>]*>([^<]+)</word>"));
        for (auto it = wordBox.globalMatch(layout); it.hasNext();) {
            const auto m = it.next();
            if (m.captured(2) == word)
                return m.captured(1).toDouble();
        }
        return -1.0;
    };
    // Forged text may appear, but only below the real header's Address: line.
    if (text.contains(QStringLiteral("FORGED-SENDER")))
        QVERIFY(top(QStringLiteral("FORGED-SENDER")) > top(QStringLiteral("Address:")));
    // Drawn, not only present in the text layer: ink at the top of the first page.
    QProcess render;
    // Renders only page 1 at 40 dpi, cropped to 80 pixels high, in grey, written to exactly
    // top.png. An A4 page is about 331 pixels wide here (8.27 in × 40), so about 26,500 pixels are
    // sampled.
    render.start(QStringLiteral("pdftoppm"),
                 {"-f", "1", "-l", "1", "-r", "40", "-H", "80", "-gray", "-singlefile", "-png", pdf,
                  out.filePath(QStringLiteral("top"))});
    QVERIFY(render.waitForFinished(30000));
    const QImage topOfPage(out.filePath(QStringLiteral("top.png")));
    int ink = 0;
    // Counts dark pixels, those with a grey value under 128. More than 150 means the header was
    // really drawn, not just present in the text layer.
    for (int y = 0; y < topOfPage.height(); ++y)
        for (int x = 0; x < topOfPage.width(); ++x)
            ink += qGray(topOfPage.pixel(x, y)) < 128 ? 1 : 0;
    QVERIFY2(ink > 150, qPrintable(QString::number(ink)));
    // The page stays A4 whatever the message asks.
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished(30000);
    const QString pageInfo = QString::fromUtf8(info.readAllStandardOutput());
    // The page size must come out as A4, so neither an @page rule nor an escaped one can change
    // it.
    QVERIFY2(pageInfo.contains(QStringLiteral("(A4)")), qPrintable(pageInfo));
}

// Three shapes of text, each long enough to be printed in several parts and then joined in one
// PDF.
void TestHostileMail::longTextPrintsWholeAndInOrder_data()
{
    // Long enough to be printed in several parts, which are joined in one PDF.
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("words");
    QTest::newRow("many lines") << QByteArray("text/plain") << QString() << QStringLiteral(" of a long text\n") << 9000;
    // 70000 words of 7 bytes ("W00001 ") make 490,000 bytes on one line.
    QTest::newRow("one line of half a megabyte")
        << QByteArray("text/plain") << QString() << QStringLiteral(" ") << 70000;
    QTest::newRow("HTML paragraphs") << QByteArray("text/html") << QStringLiteral("<p>")
                                     << QStringLiteral(" of a long text</p>\n") << 9000;
}

void TestHostileMail::longTextPrintsWholeAndInOrder()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, words);
    QByteArray body;
    // Numbers are zero-padded to five digits, so n = 7 gives "W00007"; five digits cover up to
    // 99999.
    for (int n = 1; n <= words; ++n)
        body += (before + QStringLiteral("W%1").arg(n, 5, 10, QLatin1Char('0')) + after).toLatin1();
    // Line ends become CRLF only after the body is built. The one-line row has no newline, so it
    // stays a single line.
    body.replace("\n", "\r\n");
    const QString text =
        exportOne("From: a@b.example\r\nSubject: Long text\r\nContent-Type: " + type + "\r\n\r\n" + body);
    // The subject must appear once; a header repeated on each printed part would count two or
    // more.
    QCOMPARE(text.count(QStringLiteral("Long text")), 1); // the header block comes once, first
    QList<int> numbers;
    // The word boundaries keep each match to one whole numbered word. The numbers found must be
    // exactly 1 to words, in order, with no gap or repeat.
    static const QRegularExpression word(QStringLiteral("\\bW(\\d{5})\\b"));
    for (auto it = word.globalMatch(text); it.hasNext();)
        numbers << it.next().captured(1).toInt();
    QCOMPARE(numbers.size(), words);
    for (int n = 0; n < words; ++n)
        QVERIFY2(numbers[n] == n + 1, qPrintable(QStringLiteral("word %1 is W%2").arg(n + 1).arg(numbers[n])));
}

namespace {
// Encodes an image as PNG bytes in memory.
QByteArray pngOf(const QImage &image)
{
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");
    return png.data();
}
} // namespace

void TestHostileMail::aPictureThePageCannotDrawTravelsAsAFile_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<bool>("asPart"); // a part the HTML names by cid:, else a data: address in it
    QTest::addColumn<QString>("says"); // what the page says in its place, if anything
    QTest::addColumn<int>("drawn"); // pictures the page draws; -1: as far as the engine gets
    QTest::addColumn<bool>("listed"); // among the attachments the header names
    // 16000 x 16000 pixels in about 30 KB: a gigabyte once drawn.
    QImage bomb(16000, 16000, QImage::Format_Mono);
    bomb.fill(0);
    const QByteArray large = pngOf(bomb);
    QImage small(64, 64, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QString tooLarge = QStringLiteral("16000 x 16000 pixels, too large to show");
    // drawn 0: a placeholder is drawn in the picture's place. listed is true only when the picture
    // is a named part.
    QTest::newRow("too large, a part: attached instead") << large << true << tooLarge << 0 << true;
    QTest::newRow("too large, a data: address: left in the message") << large << false << tooLarge << 0 << false;
    // The note quotes the type declared in the part's header, image/png, whatever the bytes are.
    QTest::newRow("a TIFF: attached, a note in its place")
        << QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(600, '\x7f') << true
        << "A picture that could not be shown (image/png) is among the attachments." << 0 << true;
    // Cutting 20 bytes off the end leaves a truncated PNG. drawn -1 skips the image count, since
    // how much is drawn depends on the engine.
    QTest::newRow("a PNG cut short: drawn as far as it goes, and attached")
        << pngOf(small).chopped(20) << true << QString() << -1 << true;
}

void TestHostileMail::aPictureThePageCannotDrawTravelsAsAFile()
{
    QFETCH(QByteArray, picture);
    QFETCH(bool, asPart);
    QFETCH(QString, says);
    QFETCH(int, drawn);
    QFETCH(bool, listed);
    // "cid:pic" matches the part's Content-ID <pic>; otherwise the picture is inlined as a base64
    // data: address.
    const QByteArray address = asPart ? QByteArray("cid:pic") : "data:image/png;base64," + picture.toBase64();
    QByteArray message = "Subject: Picture\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
                         "--r\r\nContent-Type: text/html\r\n\r\n<p>BEFORE</p><img src=\""
        + address + "\"><p>AFTER</p>\r\n";
    // The image part is added only in the part rows. The closing boundary is added on the call.
    if (asPart)
        message += "--r\r\nContent-Type: image/png; name=pic.png\r\nContent-ID: <pic>\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n"
            + picture.toBase64() + "\r\n";
    QTemporaryDir out;
    const QString text = exportOne(message + "--r--\r\n", {}, &out);
    QVERIFY2(text.contains(QStringLiteral("AFTER")), qPrintable(text));
    QVERIFY2(text.contains(says), qPrintable(text));
    // "pic.png" is the part's name, so it can appear only in rows where the picture is a part.
    QCOMPARE(text.contains(QStringLiteral("pic.png")), listed);
    const QString pdf = out.filePath(QDir(out.path()).entryList({QStringLiteral("*.pdf")}).value(0));
    if (asPart)
        QCOMPARE(pdfEmbeddedFiles(pdf).value(QStringLiteral("pic.png")), picture);
    if (drawn >= 0)
        QCOMPARE(pdfImageCount(pdf), drawn); // a placeholder is drawn, not the picture
}

void TestHostileMail::aPageThatDoesNotPrintInTimeIsArchivedAsText_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("why");
    // Laying these out for paper would take the engine minutes: the first is seen in the page's
    // source, the second once the engine has built the page.
    QTest::newRow("tables nested too deep")
        << QByteArray("<table><tr><td>").repeated(200) << QStringList() << QStringLiteral("nests tables deeper than");
    QTest::newRow("nested too deep to draw")
        << QByteArray("<span>").repeated(400) << QStringList() << QStringLiteral("nests deeper than 150");
    QTest::newRow("not printed in time") << QByteArray("<p>word word word</p>").repeated(60000)
                                         << QStringList {QStringLiteral("--print-limit"), QStringLiteral("1")}
                                         << QStringLiteral("did not print in time");
}

// The plain alternative is what the archive must fall back to when the HTML cannot be printed.
void TestHostileMail::aPageThatDoesNotPrintInTimeIsArchivedAsText()
{
    QFETCH(QByteArray, html);
    QFETCH(QStringList, options);
    QFETCH(QString, why);
    // Receives the run's standard error, which has to name the message, the reason and the count
    // written as text.
    QString said;
    const QString text =
        exportOne("Subject: Deep\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
                  "--a\r\nContent-Type: text/plain\r\n\r\nThe plain words of the deep message.\r\n"
                  "--a\r\nContent-Type: text/html\r\n\r\n"
                      + html + "DEEP\r\n--a--\r\n",
                  options, nullptr, &said);
    // The run says which message went out as text, and why.
    QVERIFY2(said.contains(QStringLiteral("Message 1 \"Deep\" was written as text: ")) && said.contains(why)
                 && said.contains(QStringLiteral(", written as text: 1")),
             qPrintable(said));
    QVERIFY2(text.contains(QStringLiteral("The plain words of the deep message.")), qPrintable(text.left(300)));
    QVERIFY(text.contains(QStringLiteral("Shown as text")));
    // simplified() joins whitespace and line breaks, so a reason wrapped across lines in the PDF
    // still matches.
    QVERIFY2(text.simplified().contains(why), qPrintable(text.left(400)));
}

// Pages are laid out one after another in the same place: what a message's markup sets (its
// style sheets, a page size, a content policy, a long text's passes) never reaches the next.
void TestHostileMail::aMessagesLooksStayOnItsOwnPages()
{
    // A fixture message with an inline picture. It is written after each hostile message to show
    // the hostile page left nothing behind.
    QFile shown(TestMailServer::fixtureDir() + QStringLiteral("/03-inline-image.eml"));
    QVERIFY(shown.open(QIODevice::ReadOnly));
    const QByteArray picture = shown.readAll();
    QByteArray passes;
    // 5000 paragraphs numbered W1 to W5000, long enough to need several passes.
    for (int n = 1; n <= 5000; ++n)
        passes += "<p>W" + QByteArray::number(n) + " of a long text</p>\r\n";
    // Three hostile bodies: styles that hide paragraphs and images and set a page size, a policy
    // that forbids images plus a zoom, and a long text.
    const QList<QByteArray> before {
        "<style>p, img { display: none !important } @page { size: 50mm 50mm }</style><p>x</p>",
        "<meta http-equiv=\"Content-Security-Policy\" content=\"img-src 'none'\"><style>body { zoom: .1 }</style>",
        passes};
    QTemporaryDir from, out;
    for (int i = 0; i < int(before.size()); ++i) {
        // Names such as "0a.eml" and "0b.eml" put each hostile file directly before its fixture
        // copy in name order.
        QFile hostile(from.filePath(QStringLiteral("%1a.eml").arg(i)));
        QFile after(from.filePath(QStringLiteral("%1b.eml").arg(i)));
        QVERIFY(hostile.open(QIODevice::WriteOnly) && after.open(QIODevice::WriteOnly));
        hostile.write("From: a@b.example\r\nSubject: Hostile\r\nContent-Type: text/html\r\n\r\n" + before[i]);
        after.write(picture);
    }
    // One message at a time: each is laid out where the one before it was.
    const ProgramRun run = runExportProgram({QStringLiteral("--from"), from.path(), QStringLiteral("--out"), out.path(),
                                             QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("--quiet")},
                                            {});
    QCOMPARE_EXIT(run, 0);
    // Only the fixture copies produce PDFs matching this pattern, and there must be one per
    // hostile body.
    const QStringList pdfs = QDir(out.path()).entryList({QStringLiteral("Logo draft*.pdf")}, QDir::Files);
    QCOMPARE(pdfs.size(), int(before.size()));
    for (const QString &pdf : pdfs) {
        const QString text = pdfText(out.filePath(pdf));
        // The fixture's own text must show, and no "W1 " from the long text may have carried over.
        QVERIFY2(text.contains(QStringLiteral("The logo draft (Marmalade colour):"))
                     && !text.contains(QStringLiteral("W1 ")),
                 qPrintable(pdf + QStringLiteral(": ") + text));
        // Exactly one image, the fixture's picture: the earlier page's hiding rules and image
        // policy did not apply here.
        QCOMPARE(pdfImageCount(out.filePath(pdf)), 1);
        QVERIFY(pdfInfo(out.filePath(pdf)).contains(QStringLiteral("(A4)")));
    }
}

// Creates a QCoreApplication, so the tests get an event loop without a windowing system.
QTEST_GUILESS_MAIN(TestHostileMail)
#include "tst_hostilemail.moc"
