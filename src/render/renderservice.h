#pragma once
#include <QObject>
#include <vector>

class FrameLink;
enum class RenderCall : quint8;
class PageRenderer;
class ContentPolicy;

// The render helper's side of the link: does what the program asks of its renderer and says
// what came of it. The helper ends when the program closes the link.
class RenderService : public QObject {
    Q_OBJECT
public:
    RenderService(qintptr socket, PageRenderer *renderer, ContentPolicy *policy, QObject *parent = nullptr);

signals:
    void linkClosed();

private:
    void received(const QByteArray &frame);
    // Sends a frame about the lane, marked with what the program last asked of it.
    template <class... Fields> void answer(RenderCall call, int lane, const Fields &...fields);

    FrameLink *m_link;
    PageRenderer *m_renderer;
    ContentPolicy *m_policy;
    std::vector<quint32> m_serial; // by lane: the program's count of what it asked
};
