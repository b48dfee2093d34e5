#pragma once
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QObject>
#include <QString>

class QLocalSocket;
class QPageLayout;
struct RenderPage;

// Frames both ways over a connected local socket (one end of a socket pair): each a 32-bit
// length and that many bytes. A frame longer than the largest allowed breaks the link.
class FrameLink : public QObject {
    Q_OBJECT
public:
    FrameLink(qintptr socket, quint32 largest, QObject *parent = nullptr);
    void send(const QByteArray &frame);

signals:
    void received(const QByteArray &frame);
    // The other end closed, or sent what is not a frame of ours; nothing more comes.
    void broken(const QString &why);

private:
    void readFrames();

    QLocalSocket *m_socket;
    quint32 m_largest;
    bool m_broken = false;
};

// What one frame of the render link may hold: the passes of one message's print.
constexpr quint32 kLargestRenderFrame = 1536u * 1024 * 1024;

// What the two ends of a render link say to each other: a frame begins with one of these, the
// lane and the program's count of what it asked of the lane (the answers carry the count of what
// they answer).
enum class RenderCall : quint8 {
    Load, // load limit, RenderPage
    Print, // QPageLayout, collect
    Stop,
    Loaded,
    Progressed,
    Printed, // passes, ok, refusal
    RendererStopped, // exit code
    Hello, // the helper's first frame, lane 0, count 0: the protocol it speaks (kRenderProtocol)
};
// What a helper must say in its first frame: a helper of another version (one found beside an
// older or newer program) is told apart before anything is asked of it. Raised with any change
// to a frame's fields.
constexpr quint32 kRenderProtocol = 1;

// How every frame begins: the call, the lane and the count; `lane` is -1 when the frame is not
// one of ours for a renderer of `lanes` lanes.
struct FrameHead {
    RenderCall call = RenderCall::Load;
    int lane = -1;
    quint32 serial = 0;
};
FrameHead readFrameHead(QDataStream &in, int lanes);

QDataStream &operator<<(QDataStream &out, const RenderPage &page);
QDataStream &operator>>(QDataStream &in, RenderPage &page);
// The layout's paper, orientation and margins, in its own units.
QDataStream &operator<<(QDataStream &out, const QPageLayout &layout);
QDataStream &operator>>(QDataStream &in, QPageLayout &layout);

// A frame: the call, then its fields.
template <class... Fields> QByteArray renderFrame(RenderCall call, const Fields &...fields)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << quint8(call);
    (out << ... << fields);
    return frame;
}
