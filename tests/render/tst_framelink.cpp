/*
 * Tests FrameLink, which reads frames made of a four-byte big-endian length and that many body
 * bytes, and ChildRenderer's handling of a helper whose first frame does not match the expected
 * protocol. Bytes are written from the far end of a socketpair in separate pieces, so frames can
 * arrive split. The link must report each whole frame through received, and a stop through broken
 * with a reason text.
 */
#include "render/childrenderer.h"
#include "render/framelink.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// The render link's frames, fed byte by byte from the other end of a socket pair.
class TestFrameLink : public QObject {
    Q_OBJECT
private slots:
    void framesArriveWholeOrTheLinkBreaks_data();
    void framesArriveWholeOrTheLinkBreaks();
    void aHelperOfAnotherVersionIsSaidNotWaitedOn_data();
    void aHelperOfAnotherVersionIsSaidNotWaitedOn();
};

namespace {
// Lets the length field differ from the body size, so a row can claim more bytes than it sends.
QByteArray frame(const QByteArray &body, quint32 length)
{
    uchar head[4];
    qToBigEndian(length, head);
    return QByteArray(reinterpret_cast<const char *>(head), 4) + body;
}
QByteArray frame(const QByteArray &body) { return frame(body, quint32(body.size())); }
} // namespace

void TestFrameLink::framesArriveWholeOrTheLinkBreaks_data()
{
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<QByteArrayList>("received");
    QTest::addColumn<QString>("broken");
    const QByteArray split = frame("second frame");
    QTest::newRow("frames, one of them written in three pieces")
        << QByteArrayList {frame("first") + split.left(2), split.mid(2, 5), split.mid(7) + frame({})}
        << QByteArrayList {"first", "second frame", ""} << QString();
    QTest::newRow("a length larger than any frame we send")
        << QByteArrayList {frame("ok"), frame("x", 1025)} << QByteArrayList {"ok"}
        << QStringLiteral("a frame of 1025 bytes is larger than any we send");
    QTest::newRow("the other end closes")
        << QByteArrayList {frame("last")} << QByteArrayList {"last"} << QStringLiteral("its link was closed");
    QTest::newRow("a file given in place of the link")
        << QByteArrayList {} << QByteArrayList {} << QStringLiteral("no link was given");
}

void TestFrameLink::framesArriveWholeOrTheLinkBreaks()
{
    QFETCH(QByteArrayList, writes);
    QFETCH(QByteArrayList, received);
    QFETCH(QString, broken);
    int ends[2];
    QVERIFY(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const bool file = broken == QLatin1String("no link was given");
    // For the file row, /dev/null is handed over in place of a socket, and the link must break
    // without any bytes being written.
    const int given = file ? open("/dev/null", O_RDONLY | O_CLOEXEC) : ends[0];
    FrameLink link(given, 1024);
    QSignalSpy frames(&link, &FrameLink::received);
    QSignalSpy breaks(&link, &FrameLink::broken);
    for (const QByteArray &bytes : writes) {
        QCOMPARE(write(ends[1], bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        QTest::qWait(20); // each piece read on its own
    }
    if (broken == QLatin1String("its link was closed"))
        close(std::exchange(ends[1], -1));
    QTRY_COMPARE(frames.size(), received.size());
    for (int i = 0; i < received.size(); ++i)
        QCOMPARE(frames.at(i).at(0).toByteArray(), received.at(i));
    if (broken.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(breaks.size(), 0);
    } else {
        QTRY_COMPARE(breaks.size(), 1);
        QCOMPARE(breaks.first().first().toString(), broken);
    }
    // Unless it was closed above, the writing end is the test's to close.
    if (ends[1] >= 0)
        close(ends[1]);
    if (file) { // neither was handed to the link
        close(given);
        close(ends[0]);
    }
}

void TestFrameLink::aHelperOfAnotherVersionIsSaidNotWaitedOn_data()
{
    QTest::addColumn<QByteArray>("first"); // the helper's first frame
    // A Hello announcing one protocol past kRenderProtocol makes a mismatched helper; the second
    // row's helper starts with Loaded and sends no Hello.
    QTest::newRow("another protocol") << renderFrame(RenderCall::Hello, qint32(0), quint32(0), kRenderProtocol + 1);
    QTest::newRow("an earlier helper: no greeting") << renderFrame(RenderCall::Loaded, qint32(0), quint32(1));
}

void TestFrameLink::aHelperOfAnotherVersionIsSaidNotWaitedOn()
{
    QFETCH(QByteArray, first);
    // A helper that sends its frame over the link it is given, then waits to be ended.
    QTemporaryDir folder;
    QFile helper(folder.filePath(QStringLiteral("vostrelle-render")));
    QVERIFY(helper.open(QIODevice::WriteOnly));
    // The script writes the frame to the descriptor whose number it gets as its first argument and
    // then sleeps, so only the renderer's own check can end the wait.
    helper.write("#!/usr/bin/env python3\nimport os, sys, time\nos.write(int(sys.argv[1]), bytes.fromhex('"
                 + frame(first).toHex() + "'))\ntime.sleep(60)\n");
    helper.close();
    helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ChildRenderer renderer(helper.fileName(), 1);
    QSignalSpy lost(&renderer, &PageRenderer::engineLost);
    QSignalSpy loaded(&renderer, &PageRenderer::loaded);
    renderer.load(0, {});
    // engineLost must arrive within 10 s, well before the helper's 60 s sleep ends, and its second
    // argument must mention another version.
    QVERIFY(lost.wait(10000));
    QVERIFY2(lost.first().at(1).toString().contains(QStringLiteral("another version")),
             qPrintable(lost.first().at(1).toString()));
    // loaded never fires, because the renderer stops at the first frame.
    QCOMPARE(loaded.size(), 0);
    QCOMPARE(renderer.processId(), 0); // ended, not waited on
}

QTEST_GUILESS_MAIN(TestFrameLink)
#include "tst_framelink.moc"
