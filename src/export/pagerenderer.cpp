#include "pagerenderer.h"
#include "messagepage.h"
#include "pagescheme.h"
#include "passprint.h"

#include <QTimer>
#include <QWebEngineProfile>

LocalRenderer::LocalRenderer(QWebEngineProfile *profile, int lanes, const PageHost &host, QObject *parent)
    : PageRenderer(parent), m_scheme(PageSchemeHandler::installOn(profile))
{
    m_lanes.resize(size_t(qMax(1, lanes)));
    for (int i = 0; i < int(m_lanes.size()); ++i) {
        Lane &lane = m_lanes[size_t(i)];
        lane.page = new MessagePage(profile);
        if (host)
            host(lane.page);
        lane.loadLimit = new QTimer(this);
        lane.loadLimit->setSingleShot(true);
        // A page whose remote parts hang is printed with what has arrived.
        connect(lane.loadLimit, &QTimer::timeout, this, [this, i] {
            m_lanes[size_t(i)].page->triggerAction(QWebEnginePage::Stop);
            loadEnded(i);
        });
        connect(lane.page, &QWebEnginePage::loadFinished, this, [this, i] { loadEnded(i); });
        // A renderer that dies takes its page with it: said at once rather than at the time
        // limit; the lane's next page gets a fresh renderer.
        connect(lane.page, &QWebEnginePage::renderProcessTerminated, this,
                [this, i](QWebEnginePage::RenderProcessTerminationStatus, int code) {
                    dropPrint(m_lanes[size_t(i)]);
                    emit rendererStopped(i, code);
                });
    }
}

LocalRenderer::~LocalRenderer()
{
    // Pages go before their profile; a view hosting one lets go of it first.
    for (Lane &lane : m_lanes) {
        dropPrint(lane);
        delete lane.page;
    }
}

void LocalRenderer::load(int lane, const RenderPage &page)
{
    Lane &l = m_lanes[size_t(lane)];
    m_scheme->withdraw(l.url);
    l.url = m_scheme->publish(page.html, page.partSet, page.parts);
    l.loading = true;
    l.loadLimit->start(m_loadLimitMs);
    l.page->setUrl(l.url);
}

void LocalRenderer::loadEnded(int lane)
{
    Lane &l = m_lanes[size_t(lane)];
    if (!std::exchange(l.loading, false))
        return;
    l.loadLimit->stop();
    emit loaded(lane);
}

void LocalRenderer::print(int lane, const QPageLayout &layout, bool collect)
{
    Lane &l = m_lanes[size_t(lane)];
    dropPrint(l);
    l.print = new PassPrint(l.page, layout, collect, this);
    connect(l.print, &PassPrint::progressed, this, [this, lane] { emit progressed(lane); });
    connect(l.print, &PassPrint::finished, this, [this, lane](const QList<QByteArray> &passes, bool ok) {
        dropPrint(m_lanes[size_t(lane)]);
        emit printed(lane, passes, ok, {});
    });
    connect(l.print, &PassPrint::refused, this, [this, lane](const QString &why) {
        dropPrint(m_lanes[size_t(lane)]);
        emit printed(lane, {}, false, why);
    });
    l.print->start();
}

void LocalRenderer::stop(int lane)
{
    Lane &l = m_lanes[size_t(lane)];
    dropPrint(l);
    if (std::exchange(l.loading, false)) {
        l.loadLimit->stop();
        l.page->triggerAction(QWebEnginePage::Stop);
    }
    m_scheme->withdraw(std::exchange(l.url, {}));
}

void LocalRenderer::dropPrint(Lane &lane)
{
    // Deleting it gives the print up; a signal of its own may be on the way out.
    if (PassPrint *print = std::exchange(lane.print, nullptr)) {
        print->disconnect(this);
        print->deleteLater();
    }
}
