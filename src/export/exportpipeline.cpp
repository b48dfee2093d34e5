#include "exportpipeline.h"
#include "platform/logging.h"
#include "messagepage.h"
#include "pagescheme.h"
#include "passprint.h"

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

ExportPipeline::ExportPipeline(QWebEngineProfile *profile, int lanes, const PageHost &host, QObject *parent)
    : QObject(parent), m_profile(profile), m_host(host), m_scheme(PageSchemeHandler::installOn(profile)),
      m_composer(std::make_shared<PageComposer>()),
      m_layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter)
{
    m_composers.setMaxThreadCount(2);
    m_assembler.setMaxThreadCount(1);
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
            loaded(i);
        });
        connect(lane.page, &QWebEnginePage::loadFinished, this, [this, i] { loaded(i); });
        // A renderer that dies takes its page with it: the job fails at once rather than at the
        // time limit, and the lane's next page gets a fresh renderer.
        connect(lane.page, &QWebEnginePage::renderProcessTerminated, this,
                [this, i](QWebEnginePage::RenderProcessTerminationStatus, int code) { rendererStopped(i, code); });
    }
}

ExportPipeline::~ExportPipeline()
{
    blockSignals(true);
    abandon();
    m_composers.waitForDone();
    m_assembler.waitForDone();
    // Pages go before their profile; a view hosting one lets go of it first.
    for (Lane &lane : m_lanes)
        delete lane.page;
}

int ExportPipeline::defaultLanes() { return qBound(2, 2 * QThread::idealThreadCount(), 6); }

ExportPipeline::Job *ExportPipeline::find(quint64 id)
{
    const auto it = m_jobs.find(id);
    return it == m_jobs.end() || it->second.step == Step::Done ? nullptr : &it->second;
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
    for (const quint64 id : m_order) {
        Job &job = m_jobs.at(id);
        if (job.step != Step::Queued)
            continue;
        if (job.job.shownPage) {
            job.step = Step::Loaded;
            continue;
        }
        const auto free = std::find_if(m_lanes.begin(), m_lanes.end(), [](const Lane &l) { return l.job == 0; });
        if (free == m_lanes.end())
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
        Lane &lane = m_lanes[size_t(job->lane)];
        job->url = m_scheme->publish(page.html, job->partSet, page.parts);
        job->read = page.message;
        job->step = Step::Loading;
        lane.loadLimit->start(m_loadLimitMs);
        lane.page->setUrl(job->url);
    }
    startJobs();
}

void ExportPipeline::loaded(int lane)
{
    Job *job = find(m_lanes[size_t(lane)].job);
    if (!job || job->step != Step::Loading)
        return;
    m_lanes[size_t(lane)].loadLimit->stop();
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
        QWebEnginePage *page = job.lane >= 0 ? m_lanes[size_t(job.lane)].page : job.job.shownPage;
        job.step = Step::Printing;
        if (m_devicePrint) {
            m_printing[id] = nullptr;
            QPointer<ExportPipeline> self(this);
            m_devicePrint(page, [self, id](const ExportResult &result) {
                if (!self || !self->m_printing.count(id))
                    return;
                self->m_printing.erase(id);
                self->finish(id, result);
                self->startJobs();
            });
            continue;
        }
        auto *print = new PassPrint(page, m_layout, ++m_prints % PassPrint::collectEvery == 0, this);
        m_printing[id] = print;
        auto *limit = new QTimer(print);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, this, [this, id] { printTimedOut(id); });
        connect(print, &PassPrint::progressed, limit, qOverload<>(&QTimer::start));
        connect(print, &PassPrint::finished, this,
                [this, id](const QList<QByteArray> &passes, bool ok) { printed(id, passes, ok); });
        connect(print, &PassPrint::refused, this, [this, id](const QString &why) { printed(id, {}, false, why); });
        limit->start(m_printLimitMs); // for each pass of a long text
        print->start();
    }
}

void ExportPipeline::printTimedOut(quint64 id)
{
    dropPrint(id);
    if (Job *job = find(id); job && !printAsTextInstead(*job, tr("it did not print in time")))
        finish(id, ExportResult::failure(tr("the PDF writer did not finish in time"), job->target));
    startJobs();
}

void ExportPipeline::printed(quint64 id, const QList<QByteArray> &passes, bool ok, const QString &why)
{
    if (const auto it = m_printing.find(id); it != m_printing.end()) {
        it->second->deleteLater();
        m_printing.erase(it);
    }
    if (Job *job = find(id)) {
        if (ok) {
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
        else if (step != Step::Assembling && step != Step::Done)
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
    if (!job || job->step == Step::Printed)
        return; // its pages are in hand already
    if (m_printing.count(job->id))
        dropPrint(job->id);
    // A renderer can also fall over tearing down the page before (a layout nested hundreds
    // deep): the text form gets one more try, on a fresh renderer.
    if (!printAsTextInstead(*job, tr("its renderer stopped"))) {
        if (!job->asTextBecause.isEmpty() && !std::exchange(job->triedAgain, true))
            requeue(*job);
        else
            finish(job->id,
                   ExportResult::failure(tr("the page's renderer stopped (exit code %1)").arg(exitCode), job->target));
    }
    startJobs();
}

void ExportPipeline::dropPrint(quint64 id)
{
    if (const auto it = m_printing.find(id); it != m_printing.end()) {
        delete it->second;
        m_printing.erase(it);
    }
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
        Lane &lane = m_lanes[size_t(job.lane)];
        lane.loadLimit->stop();
        lane.job = 0;
        job.lane = -1;
    }
    m_scheme->withdraw(job.url);
}

void ExportPipeline::finish(quint64 id, const ExportResult &result)
{
    Job *job = find(id);
    if (!job)
        return;
    freeLane(*job);
    job->step = Step::Done;
    if (result.ok)
        qCDebug(lcExport).noquote() << "message" << job->job.message->number << "written to" << result.path
                                    << (job->asTextBecause.isEmpty() ? QString() : "as text: " + job->asTextBecause);
    else
        qCDebug(lcExport).noquote() << "message" << job->job.message->number << "failed:" << result.error;
    m_results[id] = result;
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
            if (job.lane >= 0)
                m_lanes[size_t(job.lane)].page->triggerAction(QWebEnginePage::Stop);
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
            if (job->lane >= 0)
                m_lanes[size_t(job->lane)].page->triggerAction(QWebEnginePage::Stop);
            finish(id, ExportResult::failure(tr("stopped"), job->target));
        }
    }
}
