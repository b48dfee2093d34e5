#pragma once
#include "compose/pagecomposer.h"
#include "render/pagerenderer.h"
#include "pdfarchive.h"

#include <QObject>
#include <QPageLayout>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class PageSchemeHandler;
class PassPrint;
class QTimer;
class QWebEngineProfile;
class QWebEnginePage;

// One message to export.
struct ExportJob {
    MessageRef message;
    // Where its PDF goes, asked right before it prints (a name stamped with the time is the
    // time of the print); empty: the job fails, nothing is written.
    std::function<QString()> target;
    // A page that shows the message already, printed as it is instead of composing one.
    QWebEnginePage *shownPage = nullptr;
    // Called on the writing thread once the PDF file is in place, before the job is reported:
    // what goes beside the file; it may turn the result into a failure or add a note.
    std::function<void(ExportResult &)> written = nullptr;
};
Q_DECLARE_METATYPE(ExportJob)

// Turns messages into PDF files: compose the page (on a worker), load it, print it in passes,
// assemble the PDF with its attachments and the message (on a worker, in order), finish with the
// file or the reason. Pages of the next messages compose and load while one prints; results come
// in the order the jobs were added. A step that fails ends its job: nothing is printed for a page
// that could not be composed. The window's thread never waits on any of it.
class ExportPipeline : public QObject {
    Q_OBJECT
public:
    using PageHost = PageRenderer::PageHost;
    // Prints a loaded page somewhere other than a PDF file; reports through `done`.
    using DevicePrint = std::function<void(QWebEnginePage *, std::function<void(const ExportResult &)> done)>;

    // The renderer loads and prints the messages' pages; the profile and host serve the pages
    // of the program's own (a contents list) and those already shown.
    ExportPipeline(QWebEngineProfile *profile, PageRenderer *renderer, const PageHost &host, QObject *parent = nullptr);
    ~ExportPipeline() override;
    // Another renderer, while nothing is in hand; the pipeline owns it.
    void setRenderer(PageRenderer *renderer);
    PageRenderer *renderer() const { return m_renderer; }

    void setComposer(std::shared_ptr<const PageComposer> composer) { m_composer = std::move(composer); }
    void setPrintAsHtml(bool on) { m_printAsHtml = on; }
    void setRemoteImages(bool on) { m_remoteImages = on; }
    void setPageLayout(const QPageLayout &layout) { m_layout = layout; }
    QPageLayout pageLayout() const { return m_layout; }
    // A page whose remote parts hang is printed with what has arrived after this long.
    void setLoadLimit(int ms);
    // A print pass that takes longer than this is given up: the message prints as text instead.
    void setPrintLimit(int ms) { m_printLimitMs = ms; }
    // Empty: PDF files, the default.
    void setDevicePrint(DevicePrint print) { m_devicePrint = std::move(print); }
    PageSchemeHandler *scheme() const { return m_scheme; }

    // Lanes that keep this machine's cores busy: a page waits on the program between its
    // steps, so two a core.
    static int defaultLanes();

    void add(ExportJob job);
    // Prints a page of the program's own (a bundle's contents list) on a page of its own, with
    // the pipeline's paper; `done` gets the printed passes, or false.
    using PagePrinted = std::function<void(const QList<QByteArray> &passes, bool ok)>;
    void printOwnPage(const QString &html, const PagePrinted &done);
    // The jobs that have not begun to print are dropped; those printing or being written finish.
    void stop();
    // The jobs in hand are given up too and reported as stopped: none writes a file after this.
    void abandon();
    bool idle() const { return m_order.empty(); }

signals:
    // Once for every job added and not dropped by stop(), in the order they were added.
    void exported(const ExportJob &job, const ExportResult &result);
    // Every job added has been reported.
    void drained();

private:
    enum class Step { Queued, Composing, Loading, Loaded, Printing, Printed, Assembling, Reported };
    struct Job {
        Job(quint64 jobId, ExportJob exportJob) : id(jobId), job(std::move(exportJob)) { }
        quint64 id;
        ExportJob job;
        Step step = Step::Queued;
        int lane = -1;
        quint64 partSet = 0;
        QString target;
        QString asTextBecause; // the page as a browser draws it could not be printed: why
        bool triedAgain = false; // its last form went to a fresh renderer after one stopped
        // In the engine with others when it went down: it goes again alone, to find which did it.
        bool suspect = false;
        QList<QByteArray> passes; // printed, waiting for the jobs before it to be written
        MessageRef read; // the message as its page was composed from it, bodies read
        std::shared_ptr<std::atomic_bool> givenUp = std::make_shared<std::atomic_bool>(false);
    };
    struct Lane {
        quint64 job = 0; // 0: free
    };
    // A print in hand: its time limit, and its printer when the page is one already shown.
    struct Print {
        QTimer *limit = nullptr;
        PassPrint *shown = nullptr;
    };

    void startJobs();
    void compose(Job &job, int lane);
    // `asText`: why the page was composed as text, if it was.
    void composed(quint64 id, const ComposedPage &page, const QString &error, const QString &asText);
    void loaded(int lane);
    void printNext();
    // `why`: the print was refused before it began (the page would take too long).
    void printed(quint64 id, const QList<QByteArray> &passes, bool ok, const QString &why = QString());
    // Printed jobs are written in the order they came: names are taken in that order.
    void assembleInOrder();
    void assemble(Job &job);
    // Hands the job's page to the device printer; the job ends when it answers.
    void printToDevice(Job &job);
    void printTimedOut(quint64 id);
    // Back to the queue, in its place: it composes again on the next free lane.
    void requeue(Job &job);
    void rendererStopped(int lane, int exitCode);
    void engineLost(int culprit, const QString &why);
    // The page of a job in the engine was lost with its renderer, or did not print in time:
    // once more as text, else once more as it was on a fresh renderer, else it fails with
    // `failure`.
    void pageLost(Job &job, const QString &reason, const QString &failure);
    // A page that could not be printed as it looks gets one more try as text, with a notice;
    // false when it was text already (or printing as text): the job fails.
    bool printAsTextInstead(Job &job, const QString &why);
    // The job's print is given up.
    void dropPrint(quint64 id);
    void finish(quint64 id, const ExportResult &result);
    void freeLane(Job &job);
    void reportInOrder();
    Job *find(quint64 id);

    QWebEngineProfile *m_profile;
    PageRenderer *m_renderer = nullptr;
    PageHost m_host;
    PageSchemeHandler *m_scheme;
    std::shared_ptr<const PageComposer> m_composer;
    bool m_printAsHtml = true;
    bool m_remoteImages = false;
    QPageLayout m_layout;
    int m_loadLimitMs = 30000;
    int m_printLimitMs = 45000; // an ordinary page prints in well under a second
    DevicePrint m_devicePrint;
    std::vector<Lane> m_lanes;
    std::map<quint64, Job> m_jobs; // added and not yet reported
    std::deque<quint64> m_order; // the same, in the order they are reported
    std::map<quint64, ExportResult> m_results;
    quint64 m_nextId = 0;
    // The prints in hand, by job; a print to a device has no time limit of ours.
    std::map<quint64, Print> m_printing;
    bool m_reporting = false;
    quint64 m_prints = 0;
    QThreadPool m_composers;
    QThreadPool m_assembler; // one thread: files are named and written in order
};
