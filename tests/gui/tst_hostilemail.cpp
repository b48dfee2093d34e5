/*
 * Runs the export program as a child process against a scripted POP3 server holding one crafted
 * message, then reads back the text of the single PDF it wrote. One test sends an HTML page whose
 * head, styles and media all point at a local HTTP logger, and checks that only the paths allowed
 * for the data row reach that logger. The other sends a multipart message whose Content-Type names
 * no boundary. exportOne builds the shared argument list and returns an empty string on any
 * failure, so the callers' text checks fail instead of reading a missing file.
 */
#include "exportprogram.h"
#include "scriptedpop3server.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Messages written to misuse the page: what reaches the network, and what the PDF shows.
class TestHostileMail : public QObject {
    Q_OBJECT
private slots:
    // Two rows. Without --remote-images, no request may reach the logger and the notice must
    // appear. With it, only the listed image paths may be fetched and the notice must be absent.
    // "/base/relative.png" is the relative image resolved against the page's <base href>.
    void onlyWhatTheMessageCarriesIsLoaded_data();
    void onlyWhatTheMessageCarriesIsLoaded();
    void brokenStructureStillPrintsItsText();

private:
    static QString exportOne(const QByteArray &message, const QStringList &extra = {});
};

namespace {
// Answers every HTTP request with 404 and notes the path asked for.
class HttpLogger : public QTcpServer {
public:
    HttpLogger()
    {
        // Port 0 lets the system pick a free loopback port, which the test reads back through
        // serverPort() and writes into the page.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Each newConnection signal may stand for several waiting sockets, so the loop drains
            // them all.
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray request = s->readAll();
                    // The request target is the second space-separated field of the request line:
                    // "GET /sheet.css HTTP/1.1" gives "/sheet.css". value(1) yields an empty entry
                    // when the data holds no space.
                    paths << QString::fromLatin1(request.split(' ').value(1));
                    // Connection: close with an empty body lets the client finish at once without
                    // waiting for more data.
                    s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // Every path asked for while the logger lives, in arrival order. The test reads it only after
    // the export process has ended.
    QStringList paths;
};

// Wraps the page in a single-part text/html message for the POP3 server to serve.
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
<a href="javascript:alert(1)">a link</a>
</body></html>)html";
    html.replace("HOSTPORT", "127.0.0.1:" + QByteArray::number(port));
    return "From: Sender <s@example.org>\r\nSubject: Hostile page\r\nDate: Tue, 10 Nov 2026 07:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
}
} // namespace

void TestHostileMail::onlyWhatTheMessageCarriesIsLoaded_data()
{
    QTest::addColumn<bool>("remoteImages");
    QTest::addColumn<QStringList>("mayLoad");
    QTest::addColumn<bool>("notice");
    QTest::newRow("as it comes") << false << QStringList() << true;
    QTest::newRow("remote images allowed")
        << true << QStringList{"/tracker.png?reader=me", "/srcset.png", "/poster.png", "/background.png", "/base/relative.png"}
        << false;
}

// Exports the one message with vostrelle-export; the text of the one PDF, empty when that failed.
QString TestHostileMail::exportOne(const QByteArray &message, const QStringList &extra)
{
    // The scripted server serves only this one message and supplies both the port and the CA file
    // that the arguments below need.
    ScriptedPop3Server server({message});
    // The directory is removed when this function returns, so the PDF text must be extracted
    // before then.
    QTemporaryDir out;
    const QStringList args{QStringLiteral("--user"), QStringLiteral("u@tarvel.com"), QStringLiteral("--out"), out.path(),
                           QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                           QString::number(server.serverPort()), QStringLiteral("--ca-file"), server.caFile()};
    // The password goes to the program on standard input, ended by a newline.
    const ExportRun run = runExportProgram(args + extra, "secret\n");
    const QStringList pdfs = QDir(out.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    // A nonzero exit or any count of PDFs other than one yields an empty string.
    if (run.exitCode != 0 || pdfs.size() != 1)
        return {};
    return pdfText(out.filePath(pdfs.first()));
}

void TestHostileMail::onlyWhatTheMessageCarriesIsLoaded()
{
    QFETCH(bool, remoteImages);
    QFETCH(QStringList, mayLoad);
    QFETCH(bool, notice);
    // The logger must exist before the page is built, because the page embeds its port.
    HttpLogger logger;
    const QString text = exportOne(hostilePage(logger.serverPort()),
                                   remoteImages ? QStringList{QStringLiteral("--remote-images")} : QStringList());
    // In the "as it comes" row mayLoad is empty, so any single request fails the test.
    for (const QString &path : logger.paths)
        QVERIFY2(mayLoad.contains(path), qPrintable(path + QStringLiteral(" was requested")));
    // Requiring the tracker request proves the logger was reachable, so the allow-list check above
    // cannot pass just because nothing could connect.
    if (remoteImages)
        QVERIFY(logger.paths.contains(QStringLiteral("/tracker.png?reader=me")));
    QVERIFY(text.contains(QStringLiteral("STAYS-ON-THE-PAGE")));
    // The notice must appear exactly when remote content was held back.
    QCOMPARE(text.contains(QStringLiteral("Remote content was not loaded.")), notice);
}

void TestHostileMail::brokenStructureStillPrintsItsText()
{
    // The multipart header names no boundary, yet the text part must still reach the PDF together
    // with a note about the structure.
    const QString text = exportOne("From: a@b.example\r\nSubject: Broken\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: multipart/mixed\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\n"
                                   "VISIBLE-TEXT\r\n--x--\r\n");
    QVERIFY2(text.contains(QStringLiteral("VISIBLE-TEXT")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("structure could not be read")));
}

QTEST_GUILESS_MAIN(TestHostileMail)
#include "tst_hostilemail.moc"
