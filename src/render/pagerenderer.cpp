#include "pagerenderer.h"
#include "messagepage.h"
#include "pagescheme.h"
#include "pagescript.h"
#include "passprint.h"

#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineProfile>

namespace {
// Whether a written page is all in: its load has ended and its pictures have come (its load does
// not wait for them, as a navigation's does).
const QString kArrived =
    QStringLiteral("document.readyState == 'complete' && Array.prototype.every.call(document.images, function(i) { "
                   "return i.complete; })");
} // namespace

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
            loadEnded(i, false);
        });
        lane.arrival = new QTimer(this);
        lane.arrival->setSingleShot(true);
        lane.arrival->setInterval(4);
        connect(lane.arrival, &QTimer::timeout, this, [this, i] { askComplete(i, kArrived); });
        connect(lane.page, &QWebEnginePage::loadFinished, this, [this, i](bool ok) { loadEnded(i, ok); });
        // A renderer that dies takes its page with it: said at once rather than at the time
        // limit; the lane's next page gets a fresh renderer.
        connect(lane.page, &QWebEnginePage::renderProcessTerminated, this,
                [this, i](QWebEnginePage::RenderProcessTerminationStatus, int code) {
                    m_lanes[size_t(i)].reusable = false;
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
    ++l.load;
    l.loadLimit->start(m_loadLimitMs);
    // A long text goes the engine's own way, in pieces it can stop at the time limit.
    constexpr qsizetype kLongestWritten = 256 * 1024;
    const bool write = std::exchange(l.reusable, false) && page.html.size() <= kLongestWritten;
    l.clean = !needsDocumentOfItsOwn(page.html);
    if (write && l.clean)
        writeOver(lane, page.html);
    else
        l.page->setUrl(l.url);
}

void LocalRenderer::writeOver(int lane, const QString &html)
{
    const bool collect = ++m_lanes[size_t(lane)].written % kCollectEvery == 0;
    QWebEnginePage *page = m_lanes[size_t(lane)].page;
    page->runJavaScript(
        pageScriptCall(QStringLiteral("write-page"),
                       QJsonObject {{QStringLiteral("html"), html}, {QStringLiteral("collect"), collect}}),
        QWebEngineScript::ApplicationWorld);
    askComplete(lane, QStringLiteral("document.close(), ") + kArrived);
}

void LocalRenderer::askComplete(int lane, const QString &script)
{
    // A written page says no load's end: its state is asked until its parts have come.
    QPointer<LocalRenderer> self(this);
    const quint64 load = m_lanes[size_t(lane)].load;
    m_lanes[size_t(lane)].page->runJavaScript(
        script, QWebEngineScript::ApplicationWorld, [self, lane, load](const QVariant &state) {
            if (!self || self->m_lanes[size_t(lane)].load != load || !self->m_lanes[size_t(lane)].loading)
                return;
            if (state.toBool())
                self->loadEnded(lane, true);
            else
                self->m_lanes[size_t(lane)].arrival->start();
        });
}

void LocalRenderer::loadEnded(int lane, bool whole)
{
    Lane &l = m_lanes[size_t(lane)];
    if (!std::exchange(l.loading, false))
        return;
    l.loadLimit->stop();
    l.arrival->stop();
    l.reusable = whole && l.clean;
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
    // A page given up halfway is no page to write over; one done with (loaded and printed) is.
    if (l.loading || l.print)
        l.reusable = false;
    dropPrint(l);
    ++l.load;
    if (std::exchange(l.loading, false)) {
        l.loadLimit->stop();
        l.arrival->stop();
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
