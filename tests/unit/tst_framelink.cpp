/*
 * Checks that FrameLink emits received once per whole length-prefixed frame, however the bytes are
 * split across writes. It also checks that broken is emitted once, with a reason, when a frame is
 * too long, when the peer closes, or when the descriptor is not a socket. Each row writes its
 * pieces to one end of a Unix socket pair while the link reads the other end.
 */
#include "render/framelink.h"

#include <QSignalSpy>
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
};

namespace {
// Prepends a 4-byte big-endian length; a length other than the body's size makes a frame that
// claims more than it holds.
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
    // Framed, "second frame" is 16 bytes: left(2) sends half the header, mid(2, 5) the rest of it
    // plus "sec", and mid(7) the remaining "ond frame" followed by an empty frame.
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
    // In the file row /dev/null goes to the link and ends[0] stays unused.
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
        // Gives a late broken signal time to appear before asserting there was none.
        QTest::qWait(50);
        QCOMPARE(breaks.size(), 0);
    } else {
        QTRY_COMPARE(breaks.size(), 1);
        QCOMPARE(breaks.first().first().toString(), broken);
    }
    if (ends[1] >= 0)
        close(ends[1]);
    if (file) { // neither was handed to the link
        close(given);
        close(ends[0]);
    }
}

QTEST_GUILESS_MAIN(TestFrameLink)
#include "tst_framelink.moc"
