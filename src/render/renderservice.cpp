/*
 * Runs the helper's side of the link. Each incoming frame names a lane and a serial and becomes a
 * call on the renderer. Each renderer signal goes back as a frame carrying that lane's latest
 * serial, so the program can match an answer to its request. A Hello frame with the protocol goes
 * out as soon as the service is built.
 */
#include "renderservice.h"
#include "contentpolicy.h"
#include "framelink.h"
#include "pagerenderer.h"
#include "platform/logging.h"

RenderService::RenderService(qintptr socket, PageRenderer *renderer, ContentPolicy *policy, QObject *parent)
    : QObject(parent), m_link(new FrameLink(socket, kLargestRenderFrame, this)), m_renderer(renderer), m_policy(policy)
{
    // There is one serial slot per lane, indexed by lane number, both when storing and when
    // answering.
    m_serial.resize(size_t(renderer->lanes()));
    connect(m_link, &FrameLink::received, this, &RenderService::received);
    connect(m_link, &FrameLink::broken, this, &RenderService::linkClosed);
    connect(renderer, &PageRenderer::loaded, this, [this](int lane) { answer(RenderCall::Loaded, lane); });
    connect(renderer, &PageRenderer::progressed, this, [this](int lane) { answer(RenderCall::Progressed, lane); });
    connect(renderer, &PageRenderer::printed, this,
            [this](int lane, const QList<QByteArray> &passes, bool ok, const QString &refusal) {
                answer(RenderCall::Printed, lane, passes, ok, refusal);
            });
    connect(renderer, &PageRenderer::rendererStopped, this,
            [this](int lane, int code) { answer(RenderCall::RendererStopped, lane, qint32(code)); });
    m_link->send(renderFrame(RenderCall::Hello, qint32(0), quint32(0), kRenderProtocol));
}

template <class... Fields> void RenderService::answer(RenderCall call, int lane, const Fields &...fields)
{
    m_link->send(renderFrame(call, qint32(lane), m_serial[size_t(lane)], fields...));
}

void RenderService::received(const QByteArray &frame)
{
    QDataStream in(frame);
    const auto [call, lane, serial] = readFrameHead(in, m_renderer->lanes());
    // A frame whose head yields a negative lane is dropped without warning or answer.
    if (lane < 0)
        return;
    // The serial is stored before dispatch, so every later answer about the lane carries the
    // serial of its newest frame, even a malformed one.
    m_serial[size_t(lane)] = serial;
    switch (call) {
    case RenderCall::Load: {
        qint32 limit = 0;
        RenderPage page;
        in >> limit >> page;
        // A Load whose body does not read completely falls through to the warning below.
        if (in.status() != QDataStream::Ok)
            break;
        // The remote-image policy is set before loading, so this page's requests follow its own
        // setting.
        m_policy->setRemoteImages(page.remoteImages);
        m_renderer->setLoadLimit(limit);
        return m_renderer->load(lane, page);
    }
    case RenderCall::Print: {
        QPageLayout layout;
        bool collect = false;
        in >> layout >> collect;
        return m_renderer->print(lane, layout, collect);
    }
    case RenderCall::Stop:
        return m_renderer->stop(lane);
    default:
        break;
    }
    qCWarning(lcRender) << "a frame the helper does not take:" << int(call);
}
