#pragma once
#include <QObject>

class FrameLink;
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

    FrameLink *m_link;
    PageRenderer *m_renderer;
    ContentPolicy *m_policy;
};
