#include "exportpipeline.h"
#include "platform/logging.h"
#include "render/messagepage.h"
#include "render/pagescheme.h"
#include "render/passprint.h"

#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <exception>

namespace {
// Runs `work` on the caller's own thread once the event loop gets to it, unless `owner` is gone.
template <class F> void backOn(QObject *owner, F &&work)
{
    QMetaObject::invokeMethod(owner, std::forward<F>(work), Qt::QueuedConnection);
}
} // namespace

ExportPipeline::ExportPipeline(QWebEngineProfile *profile, PageRenderer *renderer, const PageHost &host,
                               QObject *parent)
    : QObject(parent), m_profile(profile), m_host(host), m_scheme(PageSchemeHandler::installOn(profile)),
      m_composer(std::make_shared<PageComposer>()),
      m_layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter)
{
    m_composers.setMaxThreadCount(2);
    m_assembler.setMaxThreadCount(1);
    setRenderer(renderer);
}

ExportPipeline::~ExportPipeline()
{
    blockSignals(true);
    abandon();
    m_composers.waitForDone();
    m_assembler.waitForDone();
    delete m_renderer; // its pages go before their profile
}

void ExportPipeline::setRenderer(PageRenderer *renderer)
{
    Q_ASSERT(idle());
    delete m_renderer;
    m_renderer = renderer;
    renderer->setParent(this);
    m_lanes.assign(size_t(renderer->lanes()), Lane {});
    renderer->setLoadLimit(m_loadLimitMs);
    connect(renderer, &PageRenderer::loaded, this, &ExportPipeline::loaded);
    connect(renderer, &PageRenderer::progressed, this, [this](int lane) {
        if (const auto it = m_printing.find(m_lanes[size_t(lane)].job); it != m_printing.end() && it->second.limit)
            it->second.limit->start(); // for each pass of a long text
    });
    connect(renderer, &PageRenderer::printed, this,
            [this](int lane, const QList<QByteArray> &passes, bool ok, const QString &refusal) {
                if (const quint64 id = m_lanes[size_t(lane)].job; m_printing.count(id))
                    printed(id, passes, ok, refusal);
            });
    connect(renderer, &PageRenderer::rendererStopped, this, &ExportPipeline::rendererStopped);
    connect(renderer, &PageRenderer::engineLost, this, &ExportPipeline::engineLost);
}

void ExportPipeline::setLoadLimit(int ms)
{
    m_loadLimitMs = ms;
    m_renderer->setLoadLimit(ms);
}

int ExportPipeline::defaultLanes() { return qBound(2, 2 * QThread::idealThreadCount(), 6); }

ExportPipeline::Job *ExportPipeline::find(quint64 id)
{
    const auto it = m_jobs.find(id);
    return it == m_jobs.end() || it->second.step == Step::Reported ? nullptr : &it->second;
}

void ExportPipeline::add(ExportJob job)
{
    const quint64 id = ++m_nextId;
    m_jobs.emplace(id, Job {id, std::move(job)});
    m_order.push_back(id);
    startJobs();
}

void ExportPipeline::printOwnPage(const QString &html, const PagePrinted &done)
{
    auto *page = new MessagePage(m_profile, this); // goes with the pipeline, before the profile
    if (m_host)
        m_host(page);
    const QUrl url = m_scheme->publish(html, 0, {});
    auto finish = [this, page, url, done](const QList<QByteArray> &passes, bool ok) {
        m_scheme->withdraw(url);
        page->disconnect(this);
        page->deleteLater();
        done(passes, ok);
    };
    connect(page, &QWebEnginePage::loadFinished, this, [this, page, finish](bool ok) {
        if (!ok)
            return finish({}, false);
        auto *print = new PassPrint(page, m_layout, false, page);
        connect(print, &PassPrint::finished, this, finish);
        connect(print, &PassPrint::refused, this, [finish] { finish({}, false); });
        print->start();
    });
    page->load(url);
}

void ExportPipeline::startJobs()
{
    // After the engine went down with several pages in it, those go through it one at a time.
    // A lane whose page is printed and waits to be written holds nothing in the engine: waiting
    // for it would wait for ever, as it waits for the pages before it.
    auto inEngine = [](const Job &job) { return job.step < Step::Printed; };
    const bool alone = std::any_of(m_jobs.begin(), m_jobs.end(),
                                   [&](const auto &job) { return job.second.suspect && inEngine(job.second); });
    for (const quint64 id : m_order) {
        Job &job = m_jobs.at(id);
        if (job.step != Step::Queued)
            continue;
        if (job.job.shownPage) {
            job.step = Step::Loaded;
            continue;
        }
        const auto free = std::find_if(m_lanes.begin(), m_lanes.end(), [](const Lane &l) { return l.job == 0; });
        if (free == m_lanes.end() || (alone && std::any_of(m_lanes.begin(), m_lanes.end(), [&](const Lane &l) {
                                          return l.job != 0 && inEngine(m_jobs.at(l.job));
                                      })))
            break;
        compose(job, int(free - m_lanes.begin()));
    }
    printNext();
}

void ExportPipeline::compose(Job &job, int lane)
{
    m_lanes[size_t(lane)].job = job.id;
    job.lane = lane;
    job.step = Step::Composing;
    const PageSchemeHandler::PartSet parts = m_scheme->reserveParts();
    job.partSet = parts.id;
    const quint64 id = job.id;
    m_composers.start([this, id, parts, composer = m_composer, message = job.job.message, html = m_printAsHtml,
                       remote = m_remoteImages, asTextBecause = job.asTextBecause] {
        ComposedPage page;
        QString error;
        QString asText = asTextBecause;
        try {
            if (!message)
                throw std::runtime_error("no message");
            page = composer->composeDrawable(*message, html, parts.urls, remote, &asText);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        backOn(this, [this, id, page, error, asText] { composed(id, page, error, asText); });
    });
}

void ExportPipeline::composed(quint64 id, const ComposedPage &page, const QString &error, const QString &asText)
{
    Job *job = find(id);
    if (!job)
        return;
    job->asTextBecause = asText;
    if (!error.isEmpty()) {
        // Nothing to print: the message fails here, whatever an earlier page left behind.
        finish(id,
               ExportResult::failure(tr("the page of \"%1\" could not be composed: %2")
                                         .arg(job->job.message ? job->job.message->subject : QString(), error)));
    } else {
        job->read = page.message;
        job->step = Step::Loading;
        m_renderer->load(job->lane, {job->partSet, page.html, page.parts, m_remoteImages});
    }
    startJobs();
}

void ExportPipeline::loaded(int lane)
{
    Job *job = find(m_lanes[size_t(lane)].job);
    if (!job || job->step != Step::Loading)
        return;
    job->step = Step::Loaded;
    printNext();
}

void ExportPipeline::printNext()
{
    // Each page prints in its own renderer, so pages print side by side; a device takes one
    // job at a time, in order.
    const size_t most = m_devicePrint ? 1 : m_lanes.size();
    const std::deque<quint64> order = m_order; // finish() below may report and drop jobs
    for (const quint64 id : order) {
        if (m_printing.size() >= most)
            return;
        Job *found = find(id);
        if (!found || found->step != Step::Loaded) {
            if (m_devicePrint && found && found->step < Step::Printing)
                return;
            continue;
        }
        Job &job = *found;
        job.target = job.job.target ? job.job.target() : QString();
        const QFileInfo folder(QFileInfo(job.target).absolutePath());
        if (job.target.isEmpty()) {
            finish(job.id, ExportResult::failure(tr("No file name was given.")));
            continue;
        }
        if (!folder.isDir()) {
            finish(job.id,
                   ExportResult::folderFailure(tr("the folder %1 does not exist").arg(folder.filePath()), job.target));
            continue;
        }
        job.step = Step::Printing;
        if (m_devicePrint) {
            printToDevice(job);
            continue;
        }
        Print &print = m_printing[id];
        print.limit = new QTimer(this);
        print.limit->setSingleShot(true);
        connect(print.limit, &QTimer::timeout, this, [this, id] { printTimedOut(id); });
        print.limit->start(m_printLimitMs); // again for each pass of a long text
        const bool collect = ++m_prints % PassPrint::collectEvery == 0;
        if (job.lane >= 0) {
            m_renderer->print(job.lane, m_layout, collect);
            continue;
        }
        print.shown = new PassPrint(job.job.shownPage, m_layout, collect, this);
        connect(print.shown, &PassPrint::progressed, print.limit, qOverload<>(&QTimer::start));
        connect(print.shown, &PassPrint::finished, this,
                [this, id](const QList<QByteArray> &passes, bool ok) { printed(id, passes, ok); });
        connect(print.shown, &PassPrint::refused, this,
                [this, id](const QString &why) { printed(id, {}, false, why); });
        print.shown->start();
    }
}

void ExportPipeline::printToDevice(Job &job)
{
    const quint64 id = job.id;
    QWebEnginePage *page = job.lane >= 0 ? m_renderer->page(job.lane) : job.job.shownPage;
    if (!page)
        return finish(id, ExportResult::failure(tr("The page is not in this program to be printed."), job.target));
    m_printing[id] = {};
    QPointer<ExportPipeline> self(this);
    m_devicePrint(page, [self, id](const ExportResult &result) {
        if (!self || !self->m_printing.count(id))
            return;
        self->m_printing.erase(id);
        self->finish(id, result);
        self->startJobs();
    });
}

void ExportPipeline::printTimedOut(quint64 id)
{
    Job *job = find(id);
    if (!job)
        return;
    const int lane = job->lane;
    pageLost(*job, tr("it did not print in time"), tr("the PDF writer did not finish in time"));
    // Whatever holds the engine up would hold up the next pages too.
    if (lane >= 0)
        m_renderer->hung(lane);
    startJobs();
}

void ExportPipeline::printed(quint64 id, const QList<QByteArray> &passes, bool ok, const QString &why)
{
    dropPrint(id);
    if (Job *job = find(id)) {
        if (ok) {
            job->suspect = false;
            job->passes = passes;
            job->step = Step::Printed;
            assembleInOrder();
        } else if (!printAsTextInstead(*job, why.isEmpty() ? tr("the print failed") : why)) {
            finish(id, ExportResult::failure(tr("The page could not be turned into a PDF."), job->target));
        }
    }
    startJobs();
}

void ExportPipeline::assembleInOrder()
{
    for (const quint64 id : m_order) {
        const Step step = m_jobs.at(id).step;
        if (step == Step::Printed)
            assemble(m_jobs.at(id));
        else if (step != Step::Assembling && step != Step::Reported)
            return;
    }
}

void ExportPipeline::assemble(Job &job)
{
    freeLane(job); // the next page may load while this one is written
    job.step = Step::Assembling;
    const quint64 id = job.id;
    // A page shown as text instead carries the message's pictures as files.
    m_assembler.start([this, id, passes = std::exchange(job.passes, {}),
                       picturesOnPage = m_printAsHtml && job.asTextBecause.isEmpty(),
                       message = job.read ? job.read : job.job.message, target = job.target, givenUp = job.givenUp,
                       written = job.job.written] {
        ExportResult result = writePdfFile(
            passes,
            [&](const QString &path) {
                return message ? pdfContentsOf(*message, path, picturesOnPage) : PdfContents {};
            },
            target, [&] { return givenUp->load(); });
        if (result.ok && written)
            written(result);
        backOn(this, [this, id, result] { finish(id, result); });
    });
}

void ExportPipeline::rendererStopped(int lane, int exitCode)
{
    Job *job = find(m_lanes[size_t(lane)].job);
    if (!job || job->step == Step::Composing || job->step == Step::Printed)
        return; // its pages are in hand already, or not in the engine yet
    pageLost(*job, tr("its renderer stopped"), tr("the page's renderer stopped (exit code %1)").arg(exitCode));
    startJobs();
}

void ExportPipeline::engineLost(int culprit, const QString &why)
{
    std::vector<quint64> inEngine;
    for (const Lane &lane : m_lanes) {
        const Job *job = find(lane.job);
        if (job && job->step >= Step::Loading && job->step <= Step::Printing)
            inEngine.push_back(job->id);
    }
    for (const quint64 id : inEngine) {
        Job &job = *find(id);
        // The page it hung on, or the only one in it, brought it down; the others go again as
        // they were, one at a time when it is not known which of them did it.
        if (job.lane == culprit || (culprit < 0 && inEngine.size() == 1)) {
            pageLost(job, tr("its rendering process stopped"), tr("the page could not be printed: %1").arg(why));
        } else {
            dropPrint(id);
            job.suspect = culprit < 0;
            requeue(job);
        }
    }
    startJobs();
}

void ExportPipeline::pageLost(Job &job, const QString &reason, const QString &failure)
{
    dropPrint(job.id);
    // A renderer can also fall over tearing down the page before (a layout nested hundreds
    // deep), or be killed from outside: the text form gets one more try, on a fresh renderer.
    if (printAsTextInstead(job, reason))
        return;
    if (!std::exchange(job.triedAgain, true))
        requeue(job);
    else
        finish(job.id, ExportResult::failure(tr("%1 (it failed again when tried once more)").arg(failure), job.target));
}

void ExportPipeline::dropPrint(quint64 id)
{
    const auto it = m_printing.find(id);
    if (it == m_printing.end())
        return;
    delete it->second.limit;
    if (PassPrint *shown = it->second.shown) {
        shown->disconnect(this);
        shown->deleteLater(); // its own signal may be on the way out
    }
    m_printing.erase(it);
}

bool ExportPipeline::printAsTextInstead(Job &job, const QString &why)
{
    if (!m_printAsHtml || !job.asTextBecause.isEmpty() || !job.job.message || m_devicePrint)
        return false;
    job.asTextBecause = why;
    requeue(job);
    return true;
}

void ExportPipeline::requeue(Job &job)
{
    freeLane(job);
    job.job.shownPage = nullptr;
    job.step = Step::Queued;
}

void ExportPipeline::freeLane(Job &job)
{
    if (job.lane >= 0) {
        m_renderer->stop(job.lane);
        m_lanes[size_t(job.lane)].job = 0;
        job.lane = -1;
    }
}

void ExportPipeline::finish(quint64 id, const ExportResult &result)
{
    Job *job = find(id);
    if (!job)
        return;
    freeLane(*job);
    job->step = Step::Reported;
    if (result.ok)
        qCDebug(lcExport).noquote() << "message" << job->job.message->number << "written to" << result.path
                                    << (job->asTextBecause.isEmpty() ? QString() : "as text: " + job->asTextBecause);
    else
        qCDebug(lcExport).noquote() << "message" << job->job.message->number << "failed:" << result.error;
    m_results[id] = result;
    if (result.ok)
        m_results[id].asText = job->asTextBecause;
    assembleInOrder(); // a job printed after this one may have waited for it
    reportInOrder();
}

void ExportPipeline::reportInOrder()
{
    if (m_reporting)
        return; // the loop below goes on with what a receiver finished meanwhile
    m_reporting = true;
    while (!m_order.empty()) {
        const auto result = m_results.find(m_order.front());
        if (result == m_results.end())
            break;
        const ExportResult r = result->second;
        const ExportJob job = m_jobs.at(result->first).job;
        m_jobs.erase(result->first);
        m_results.erase(result);
        m_order.pop_front();
        emit exported(job, r);
    }
    m_reporting = false;
    if (m_order.empty())
        emit drained();
}

void ExportPipeline::stop()
{
    // What has not begun to print has produced nothing yet: it is dropped, its page let go.
    for (auto it = m_order.begin(); it != m_order.end();) {
        Job &job = m_jobs.at(*it);
        if (job.step < Step::Printing) {
            freeLane(job);
            m_jobs.erase(*it);
            it = m_order.erase(it);
        } else {
            ++it;
        }
    }
    assembleInOrder();
    reportInOrder();
}

void ExportPipeline::abandon()
{
    stop();
    while (!m_printing.empty())
        dropPrint(m_printing.begin()->first);
    const std::deque<quint64> inHand = m_order;
    for (const quint64 id : inHand) {
        if (Job *job = find(id)) {
            *job->givenUp = true;
            finish(id, ExportResult::failure(tr("stopped"), job->target));
        }
    }
}
