#pragma once
#include "services.h"
#include "export/pdfarchive.h"
#include "mime/messagerecord.h"
#include "platform/appsettings.h"

#include <QPageLayout>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <vector>

class ExportRun;
class PageRenderer;
class PdfBundle;

namespace Ui {
class PreviewWindow;
}
class ContentPolicy;
class ExportPipeline;
class PageComposer;
class QPrinter;
class QToolBar;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
struct ExportJob;

// "Mail Preview": shows the selected messages one at a time and prints them to PDF files.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    // The toolbar's commands, by the position of their buttons.
    enum Command { ExportOne = 1, ExportAll = 2, PageSetup = 3, Previous = 5, Next = 6, Stop = 7, ExportBundle = 8 };

    // `pageLayout` is the page setup shared by every preview of the program.
    PreviewWindow(const Services &services, QPageLayout &pageLayout, QWidget *parent = nullptr);
    ~PreviewWindow() override;

    bool printAsHtml = true;
    QString pdfFolder; // as the user typed it
    QString mailFolderPath; // the IMAP folder listed, when its PDFs go into its subfolder of pdfFolder

    // Shows the messages, the first one first; they are shared with the list, not copied.
    void showMessages(const std::vector<MessageRef> &selectedMessages);
    void runCommand(int command);

    int currentIndex() const { return m_currentIndex; }
    int messageCount() const { return int(m_messages.size()); }
    const std::vector<MessageRef> &messages() const { return m_messages; }
    QString lastPdfPath() const { return m_lastPdfPath; }
    bool exporting() const { return m_run != Run::None; }
    bool browserBusy() const { return m_loading; }
    QWebEngineView *browser() const { return m_shownView; }
    // Ends the work in hand at once, its job given up (the program is closing).
    void giveUp();
    // How long a page may take to load before it is printed with what has arrived.
    void setLoadLimit(int ms);
    // Composes pages with this composer instead of the template beside the program.
    void setComposer(std::shared_ptr<const PageComposer> composer);

signals:
    void beeped();
    // After every export command, with whether every PDF was written.
    void exportFinished(bool allWritten);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The steps around this run's exports: false (and why, in a box) when it cannot start.
    bool openSession(bool skipExported);
    enum class Run { None, One, All, Bundle };
    // Export All, into PDFs of their own or into one.
    bool runsAll() const { return m_run == Run::All || m_run == Run::Bundle; }
    // The commands' buttons, Stop, and the remembered "Load remote images" switch.
    void buildToolbar();
    void addChoices();
    // A toolbar switch whose state is kept in the settings under `key`; `apply` gets it at
    // once and at every change.
    void addChoice(const QString &caption, const char *name, const SettingKey<bool> &key,
                   const std::function<void(bool)> &apply);
    void showCurrent();
    void exportShown();
    // Every message, each into a PDF of its own or, `bundled`, all into one.
    void exportAll(bool bundled = false);
    // Binds the messages of a bundle run once all are written; runFinished follows.
    void writeBundle();
    void startRun(Run run);
    void exported(const ExportJob &job, const ExportResult &result);
    void showProgress();
    void reportFailures();
    // "k of n PDF files were written to FOLDER", and how many were passed over as exported before.
    QString writtenSummary() const;
    void runFinished();
    // Names the PDF of message `index` and records the name among the PDF writer's settings.
    QString pdfTarget(int index);
    // The export of message `index`, its ledger line written once its PDF is in place.
    ExportJob jobFor(int index, QWebEnginePage *shownPage = nullptr);
    PageRenderer *rendererFor(bool toDevice);
    void printToDevice(QWebEngineView *view, const QString &printer, std::function<void(const ExportResult &)> done);
    void showPageSetup();
    void turn(int step);
    void beep();

    std::unique_ptr<Ui::PreviewWindow> ui;
    Services m_services;
    QPageLayout &m_pageLayout;
    std::shared_ptr<const PageComposer> m_composer;
    QWebEngineProfile *m_profile;
    ContentPolicy *m_policy;
    ExportPipeline *m_pipeline;
    QToolBar *m_toolbar;
    QAction *m_stopAction;
    QAction *m_openFolderAction;
    QWebEngineView *m_shownView;
    std::unique_ptr<QPrinter> m_device;
    QUrl m_shownUrl;
    bool m_loading = false;
    bool m_nameByMessageDate = false;
    bool m_skipExported = false;
    int m_skipped = 0; // messages Export All passed over: the ledger lists them
    Run m_run = Run::None;
    bool m_closing = false;
    bool m_givenUp = false;
    int m_written = 0;
    int m_done = 0;
    int m_total = 0;
    int m_indexBeforeRun = 1;
    QStringList m_failures;

    std::vector<MessageRef> m_messages;
    int m_currentIndex = 1;
    std::unique_ptr<ExportRun> m_exportRun; // of the run in hand, or the last one
    bool m_stopping = false; // Stop was pressed: the pages printing are being written
    QString m_lastPdfPath;
    std::unique_ptr<PdfBundle> m_bundle; // of a bundle run; none once it is written
    bool m_bundled = false; // the latest run bound its messages into one PDF
};
