#include "previewwindow.h"
#include "ui_previewwindow.h"
#include "render/hiddenpagehost.h"
#include "icons.h"
#include "pagesetup.h"
#include "printers.h"
#include "windowhelpers.h"
#include "render/contentpolicy.h"
#include "render/childrenderer.h"
#include "export/exportpipeline.h"
#include "export/exportrun.h"
#include "render/messagepage.h"
#include "compose/pagecomposer.h"
#include "render/pagescheme.h"
#include "export/pdfarchive.h"
#include "export/pdfbundle.h"
#include "pdf/pdfnaming.h"
#include "pdf/pdfwriter.h"
#include "platform/errortrap.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QCheckBox>
#include <QToolButton>
#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <QToolBar>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace Location {
const QString PreviewLoad = QStringLiteral("in Kestrumb11/7/2013.frmViewProperties.Form_Load ");
const QString PreviewToolbar = QStringLiteral("in Kestrumb11/7/2013.frmViewProperties.Toolbar1_ButtonClick ");
const QString CreatePdfFile = QStringLiteral("in Kestrumb11/7/2013.frmViewProperties.CreatePDF_File ");
const QString CreateHtmlFile = QStringLiteral("in Kestrumb11/7/2013.frmViewProperties.CreateHTMLFile ");
} // namespace Location

PreviewWindow::PreviewWindow(const Services &services, QPageLayout &pageLayout, QWidget *parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::PreviewWindow>()), m_services(services),
      m_pageLayout(pageLayout), m_composer(std::make_shared<PageComposer>())
{
    ui->setupUi(this);
    m_profile = new QWebEngineProfile(this); // off the record: nothing kept on disk
    m_policy = ContentPolicy::installOn(m_profile);

    buildToolbar();
    ui->windowLayout->setMenuBar(m_toolbar);

    m_shownView = new QWebEngineView(this);
    m_shownView->setAccessibleName(tr("The message"));
    auto *shownPage = new MessagePage(m_profile, m_shownView); // goes with the view, before the profile
    shownPage->setLinkOpener([this](const QUrl &url) { m_services.urlOpener->open(url.toString()); });
    m_shownView->setObjectName(QStringLiteral("messageView"));
    m_shownView->setPage(shownPage);
    delete ui->pageLayout->replaceWidget(ui->browserHost, m_shownView);
    delete ui->browserHost;
    ui->browserHost = nullptr;
    ui->exportArea->hide(); // its pages are laid out all the same, and not drawn on the screen
    connect(shownPage, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(shownPage, &QWebEnginePage::loadFinished, this, [this] { m_loading = false; });

    // Exports load their pages in views that are never seen, the size of the window's hidden
    // browser: a page without a view is laid out zero wide before printing.
    m_pipeline = new ExportPipeline(m_profile, rendererFor(false), hiddenPageHost(ui->exportArea), this);
    connect(m_pipeline, &ExportPipeline::exported, this, &PreviewWindow::exported);
    connect(m_pipeline, &ExportPipeline::drained, this, &PreviewWindow::runFinished);

    resize(792, 543);
    // Small enough for any screen, large enough that paging stays on the toolbar.
    setMinimumSize(480, 320);
}

void PreviewWindow::buildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setMovable(false);
    const struct {
        int command;
        const char *caption;
        int icon;
        const char *name;
    } buttons[] = {{ExportOne, "Export To PDF", 3, "exportOneAction"},
                   {ExportAll, "Export All To PDF", 4, "exportAllAction"},
                   {ExportBundle, "Export All into one PDF", 4, "exportBundleAction"},
                   {PageSetup, "Page Setup", 5, "pageSetupAction"},
                   {Previous, "Previous", 6, "previousAction"},
                   {Next, "Next", 7, "nextAction"},
                   {Stop, "Stop", 0, "stopAction"}};
    for (const auto &b : buttons) {
        if (b.command == Previous)
            m_toolbar->addSeparator();
        QAction *action = m_toolbar->addAction(b.icon ? toolbarIcon(b.icon) : QIcon(), QString::fromLatin1(b.caption));
        action->setObjectName(QString::fromLatin1(b.name));
        connect(action, &QAction::triggered, this, [this, command = b.command] { runCommand(command); });
    }
    // Paging from the keyboard too.
    m_toolbar->findChild<QAction *>(QStringLiteral("previousAction"))
        ->setShortcuts({QKeySequence(Qt::Key_PageUp), QKeySequence(Qt::ALT | Qt::Key_Left)});
    m_toolbar->findChild<QAction *>(QStringLiteral("nextAction"))
        ->setShortcuts({QKeySequence(Qt::Key_PageDown), QKeySequence(Qt::ALT | Qt::Key_Right)});
    // Export All stops after the message in hand; only while it runs.
    m_stopAction = m_toolbar->findChild<QAction *>(QStringLiteral("stopAction"));
    m_stopAction->setVisible(false);
    // Once PDF files were written: to see them where they are.
    m_openFolderAction = m_toolbar->addAction(tr("Open Folder"));
    m_openFolderAction->setObjectName(QStringLiteral("openFolderAction"));
    m_openFolderAction->setVisible(false);
    connect(m_openFolderAction, &QAction::triggered, this,
            [this] { m_services.urlOpener->open(QUrl::fromLocalFile(QDir(pdfFolder).absolutePath()).toString()); });
    m_toolbar->setGeometry(0, 0, width(), 44);
    // The button that shows the commands a narrow window has no room for, read aloud.
    if (auto *more = m_toolbar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(tr("More commands"));
    addChoices();
}

void PreviewWindow::addChoices()
{
    // Choices kept from one run to the next, all off by default: remote images only when
    // asked for; files named after the message's date rather than the export's; Export All
    // passing over what the folder's ledger lists (a window export and a run of
    // vostrelle-export into the same folder never duplicate each other).
    m_toolbar->addSeparator();
    addChoice(tr("Load remote images"), "remoteImagesAction", Setting::RemoteImages, [this](bool on) {
        m_policy->setRemoteImages(on);
        if (messageCount() > 0 && !exporting())
            showCurrent(); // the message shown, composed and loaded anew
    });
    addChoice(tr("Name by message date"), "nameDateAction", Setting::NameByMessageDate,
              [this](bool on) { m_nameByMessageDate = on; });
    addChoice(tr("Skip exported"), "skipExportedAction", Setting::SkipExported,
              [this](bool on) { m_skipExported = on; });
}

void PreviewWindow::addChoice(const QString &caption, const char *name, const SettingKey<bool> &key,
                              const std::function<void(bool)> &apply)
{
    // A tick box, so that on and off read plainly, whatever the colours; its action (for the
    // keyboard and the tests) is the window's.
    auto *action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    action->setChecked(AppSettings(*m_services.settings).get(key));
    auto *box = new QCheckBox(caption, m_toolbar);
    box->setObjectName(QString::fromLatin1(name).replace(QLatin1String("Action"), QLatin1String("Box")));
    box->setChecked(action->isChecked());
    m_toolbar->addWidget(box);
    connect(box, &QCheckBox::toggled, action, &QAction::setChecked);
    connect(action, &QAction::toggled, box, &QCheckBox::setChecked);
    apply(action->isChecked());
    connect(action, &QAction::toggled, this, [this, &key, apply](bool on) {
        AppSettings(*m_services.settings).set(key, on);
        apply(on);
    });
}

PreviewWindow::~PreviewWindow()
{
    // A bundle being written reports to the pipeline: waited for first. Pages must go before
    // the profile they use.
    m_bundle.reset();
    delete m_pipeline;
    delete m_shownView;
}

void PreviewWindow::showMessages(const std::vector<MessageRef> &selectedMessages)
{
    ErrorTrap trap(*m_services.messageBox, Location::PreviewLoad);
    m_closing = m_givenUp = false;
    trap.step(1, [&] {
        useStandardColors(this);
        setWindowIcon(QApplication::windowIcon());
        if (!isVisible()) { // an open preview keeps the place the user gave it
            // Where the user left it last time, else in the middle of the screen.
            if (!restoreGeometry(AppSettings(*m_services.settings).get(Setting::PreviewGeometry)))
                centerOnScreen(this);
            fitOnScreen(this);
        }
    });
    trap.step(2, [&] {
        const QString cursorFile = dataFile(QStringLiteral("HAND-M.CUR"));
        if (fileExists(cursorFile))
            m_toolbar->setCursor(loadCursorFile(cursorFile));
    });
    m_messages = selectedMessages;
    m_currentIndex = 1;
    // Shown to be exported: the export's engine starts while the user reads.
    m_pipeline->renderer()->prepare();
    trap.step(5, [&] { showCurrent(); });
}

void PreviewWindow::showCurrent()
{
    if (m_currentIndex < 1 || m_currentIndex > messageCount())
        throw AppError(tr("There is no message %1 to show.").arg(m_currentIndex));
    const MessageRef message = m_messages[size_t(m_currentIndex - 1)];
    if (!exporting())
        ui->progressBar->setFormat(tr("Message %1 of %2").arg(m_currentIndex).arg(messageCount()));
    ErrorTrap trap(*m_services.messageBox, Location::CreateHtmlFile);
    PageSchemeHandler *scheme = m_pipeline->scheme();
    const PageSchemeHandler::PartSet parts = scheme->reserveParts();
    ComposedPage page;
    // A page that could not be composed is not shown: the view keeps saying nothing rather
    // than show another message's page under this one's place in the set.
    QString asText; // a page the engine cannot draw in good time is shown as text, saying why
    if (!trap.step(1, [&] {
            page = m_composer->composeDrawable(*message, printAsHtml, parts.urls, m_policy->remoteImages(), &asText);
        }))
        return;
    scheme->withdraw(m_shownUrl);
    m_shownUrl = scheme->publish(page.html, parts.id, page.parts);
    m_loading = true; // shown as it loads: nothing waits for it
    m_shownView->setUrl(m_shownUrl);
}

void PreviewWindow::setLoadLimit(int ms) { m_pipeline->setLoadLimit(ms); }

void PreviewWindow::setComposer(std::shared_ptr<const PageComposer> composer)
{
    m_composer = composer;
    m_pipeline->setComposer(std::move(composer));
}

void PreviewWindow::giveUp()
{
    m_closing = m_givenUp = true;
    m_pipeline->abandon();
}

QString PreviewWindow::pdfTarget(int index)
{
    ErrorTrap trap(*m_services.messageBox, Location::CreatePdfFile);
    QString path;
    trap.step(1, [&] {
        if (index < 1 || index > messageCount())
            throw AppError(tr("There is no message %1 to export.").arg(index));
        path = m_exportRun->session()->targetFor(*m_messages[size_t(index - 1)]);
    });
    // Kept for whatever reads the writer's settings: the name free now. The job takes the name
    // without a counter; the writer numbers it when it writes, in message order.
    trap.step(2, [&] { recordPdfWriterTarget(*m_services.settings, firstFreePath(path)); });
    m_lastPdfPath = path;
    return path;
}

void PreviewWindow::printToDevice(QWebEngineView *view, const QString &printer,
                                  std::function<void(const ExportResult &)> done)
{
    m_device = std::make_unique<QPrinter>(QPrinterInfo::printerInfo(printer), QPrinter::HighResolution);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(view, &QWebEngineView::printFinished, this, [this, printer, done, connection](bool ok) {
        disconnect(*connection);
        done(ok ? ExportResult::success() : ExportResult::failure(tr("the printer %1 refused the job").arg(printer)));
    });
    view->print(m_device.get());
}

void PreviewWindow::runCommand(int command)
{
    // One command at a time: a click during an export run is ignored, but for Stop.
    if (command == Stop && runsAll() && !m_stopping) {
        // New pages stop at once; those printing are written, and the bar says so meanwhile.
        m_stopping = true;
        m_pipeline->stop();
        showProgress();
    }
    if (exporting())
        return;
    switch (command) {
    case ExportOne:
        exportShown();
        break;
    case ExportAll:
    case ExportBundle:
        exportAll(command == ExportBundle);
        break;
    case PageSetup:
        showPageSetup();
        break;
    case Previous:
        turn(-1);
        break;
    case Next:
        turn(+1);
        break;
    default:
        break;
    }
}

void PreviewWindow::startRun(Run run)
{
    m_run = run;
    m_stopping = false;
    m_written = m_done = 0;
    m_failures.clear();
    m_indexBeforeRun = m_currentIndex;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pipeline->setPageLayout(m_pageLayout);
    m_pipeline->setPrintAsHtml(printAsHtml);
    m_pipeline->setRemoteImages(m_policy->remoteImages());
    // Another printer made the default gets the pages instead of the PDF writer.
    const QString printer = m_services.printers->defaultPrinter();
    const bool toDevice = printer != pdfWriterName() && run != Run::Bundle;
    if (m_pipeline->idle() && toDevice != bool(qobject_cast<LocalRenderer *>(m_pipeline->renderer())))
        m_pipeline->setRenderer(rendererFor(toDevice));
    if (!toDevice)
        m_pipeline->setDevicePrint({});
    else
        m_pipeline->setDevicePrint(
            [this, printer](QWebEnginePage *page, std::function<void(const ExportResult &)> done) {
                printToDevice(QWebEngineView::forPage(page), printer, std::move(done));
            });
}

bool PreviewWindow::openSession(bool skipExported)
{
    // Nothing is rendered or printed for a folder that cannot take the files (a printer's pages
    // are named after it too), nor when the ledger cannot be read. The messages of one listing
    // came from one mailbox: its ledger lines are the ones that count. A run of the batch
    // program holding the ledger is not waited for: this run writes its PDFs without ledger
    // lines then (--verify names them unlisted).
    ExportRun::Options options;
    options.session.folder = pdfFolder;
    options.session.account = m_messages.front()->account;
    options.session.skipExported = skipExported;
    options.session.nameByMessageDate = m_nameByMessageDate;
    // A folder's subfolder is made as the batch program makes it; the folder itself is the user's.
    options.session.createFolder = !mailFolderPath.isEmpty() && QFileInfo(pdfFolder).isDir();
    m_exportRun = std::make_unique<ExportRun>(options, ExportRun::Hooks {});
    if (const Done opened = m_exportRun->openFolder(mailFolderPath); !opened.ok()) {
        m_services.messageBox->show(opened.text(), BoxKind::Warning);
        emit exportFinished(false);
        return false;
    }
    return true;
}

void PreviewWindow::exportShown()
{
    if (browserBusy() || messageCount() == 0 || !openSession(false))
        return;
    m_bundled = false;
    startRun(Run::One);
    m_total = 1;
    const int index = m_currentIndex;
    m_pipeline->add(jobFor(index, m_shownView->page()));
}

void PreviewWindow::exportAll(bool bundled)
{
    if (messageCount() == 0 || !openSession(m_skipExported))
        return;
    m_bundle.reset();
    m_bundled = bundled;
    if (bundled) {
        // Named as a message's PDF is, after the time of the export; never over another file.
        m_bundle =
            std::make_unique<PdfBundle>(messagePdfPath(pdfFolder, tr("E-mail"), QDateTime::currentDateTime(), false));
        if (const Done opened = m_bundle->open(); !opened.ok()) {
            m_services.messageBox->show(tr("Cannot write %1: %2.").arg(m_bundle->target(), opened.text()),
                                        BoxKind::Warning);
            m_exportRun.reset();
            m_bundle.reset();
            emit exportFinished(false);
            return;
        }
        m_exportRun->stageForBundle(m_bundle->stagingFolder());
    }
    std::vector<int> picked;
    m_skipped = 0;
    for (int k = 1; k <= messageCount(); ++k) {
        if (m_exportRun->decide(*m_messages[size_t(k - 1)]).passing == ExportRun::Passing::ExportedBefore)
            ++m_skipped;
        else
            picked.push_back(k);
    }
    if (picked.empty()) {
        m_services.messageBox->show(
            tr("All %1 messages were exported to %2 before; nothing was written.").arg(m_skipped).arg(pdfFolder),
            BoxKind::Information);
        emit exportFinished(true);
        return;
    }
    startRun(bundled ? Run::Bundle : Run::All); // one PDF when bundled, whatever the default printer
    m_total = int(picked.size());
    m_stopAction->setVisible(true);
    showProgress();
    for (int k : picked)
        m_pipeline->add(jobFor(k));
}

PageRenderer *PreviewWindow::rendererFor(bool toDevice)
{
    // Pages for a PDF render in a helper process, so that a message that brings the browser
    // engine down costs its own look and not the window; a printer takes pages of this one.
    if (toDevice)
        return new LocalRenderer(m_profile, ExportPipeline::defaultLanes(), hiddenPageHost(ui->exportArea));
    return new ChildRenderer(ChildRenderer::helperProgram(), ExportPipeline::defaultLanes());
}

ExportJob PreviewWindow::jobFor(int index, QWebEnginePage *shownPage)
{
    ExportJob job = m_exportRun->session()->jobFor(m_messages[size_t(index - 1)], shownPage);
    job.target = [this, index] {
        m_currentIndex = index;
        return pdfTarget(index);
    };
    return job;
}

QString PreviewWindow::writtenSummary() const
{
    QString text = m_bundled
        ? tr("%1 of %2 messages were written into %3").arg(m_written).arg(m_total).arg(m_lastPdfPath)
        : tr("%1 of %2 PDF files were written to %3").arg(m_written).arg(m_total).arg(pdfFolder);
    if (m_skipped > 0)
        text += tr("; %1 exported before were passed over").arg(m_skipped);
    // A run ended early (stopped, or its folder gone or full) leaves messages it never tried.
    if (m_done < m_total)
        text += tr("; %1 were not tried").arg(m_total - m_done);
    return text;
}

void PreviewWindow::exported(const ExportJob &job, const ExportResult &result)
{
    ++m_done;
    if (result.ok && m_bundle) {
        if (const Done added = m_bundle->add(bundledMessageOf(*job.message, result)); added.ok())
            ++m_written;
        else
            m_failures << result.path + QStringLiteral(": ") + added.text();
    } else if (result.ok) {
        ++m_written;
        m_lastPdfPath = result.path; // the writer took the next free name when the chosen one was taken
    } else {
        m_failures << (result.path.isEmpty() ? QString() : result.path + QStringLiteral(": ")) + result.error;
        // A full disk or a folder gone fails every later message alike: the run ends with one summary.
        if (result.endsRun && runsAll() && !std::exchange(m_stopping, true))
            m_pipeline->stop();
    }
    if (runsAll())
        showProgress();
}

void PreviewWindow::showProgress()
{
    ui->progressBar->setValue(m_total > 0 ? int(double(m_done) / m_total * 100) : 0);
    ui->progressBar->setFormat(m_stopping ? tr("Stopping… %1 of %2").arg(m_done).arg(m_total)
                                          : tr("%1 of %2").arg(m_done).arg(m_total));
}

void PreviewWindow::reportFailures()
{
    // A line per failure would make a box taller than the screen: the first few, then a
    // count; every one of them in the details.
    constexpr int kShown = 10;
    QStringList lines = m_failures.mid(0, kShown);
    if (m_failures.size() > kShown)
        lines << tr("… and %1 more (Show Details).").arg(m_failures.size() - kShown);
    m_services.messageBox->showWithDetails(writtenSummary() + tr("; %1 failed:").arg(m_failures.size())
                                               + QStringLiteral("\r\n\r\n") + lines.join(QStringLiteral("\r\n")),
                                           m_failures.join(QLatin1Char('\n')), BoxKind::Warning);
}

void PreviewWindow::writeBundle()
{
    ui->progressBar->setFormat(tr("Binding %1 messages into one PDF…").arg(m_bundle->messages().size()));
    m_bundle->finish(m_pipeline, [this](const ExportResult &result) {
        if (!result.ok) {
            m_failures << result.path + QStringLiteral(": ") + result.error;
            m_written = 0;
        } else if (!m_exportRun->session()->recordBundle(m_bundle->messages(), result)) {
            m_failures << tr("%1: its ledger lines could not be written").arg(result.path);
        }
        m_lastPdfPath = result.path;
        m_bundle.reset();
        runFinished();
    });
}

void PreviewWindow::runFinished()
{
    if (m_run == Run::None)
        return;
    // What was written goes into the bundle, also after Stop; nothing when the window closes.
    if (m_bundle && !m_closing && !m_bundle->messages().isEmpty())
        return writeBundle();
    m_bundle.reset();
    const Run run = std::exchange(m_run, Run::None);
    m_exportRun.reset(); // the folder's ledger is free for other runs again
    m_stopAction->setVisible(false);
    m_openFolderAction->setVisible(m_openFolderAction->isVisible() || m_written > 0);
    m_currentIndex = m_indexBeforeRun;
    QApplication::restoreOverrideCursor();
    const bool allWritten = m_done == m_total && m_failures.isEmpty();
    m_services.messageBox->withdrawQuestion(); // "Stop and close?" asks about a run that has ended
    if (m_closing) {
        // When the program is ending no box may hold it open: what was written goes to the log.
        const QString stopped = tr("Export stopped: %1.").arg(writtenSummary());
        if (run != Run::One && m_givenUp)
            qWarning().noquote() << stopped;
        else if (run != Run::One)
            m_services.messageBox->show(stopped, BoxKind::Warning);
        emit exportFinished(false);
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    if (run != Run::One)
        ui->progressBar->setFormat(writtenSummary());
    if (!m_failures.isEmpty())
        reportFailures();
    else if (run != Run::One && m_done < m_total)
        m_services.messageBox->show(tr("Export stopped: %1.").arg(writtenSummary()), BoxKind::Warning);
    else if (allWritten)
        m_services.messageBox->show(run == Run::One ? QStringLiteral("Done.") : QStringLiteral("Done!"),
                                    run == Run::One ? BoxKind::Plain : BoxKind::Information);
    if (run == Run::One) {
        ui->progressBar->setValue(0);
        // The box says "Done."; the bar names the file, which a counter may have changed.
        if (allWritten && !m_lastPdfPath.isEmpty())
            ui->progressBar->setFormat(tr("Written: %1").arg(QFileInfo(m_lastPdfPath).fileName()));
    }
    emit exportFinished(allWritten);
}

void PreviewWindow::showPageSetup()
{
    if (browserBusy())
        return;
    ErrorTrap trap(*m_services.messageBox, Location::PreviewToolbar);
    trap.step(1,
              [&] { askPageSetup(this, m_pageLayout, [this](const QPageLayout &chosen) { m_pageLayout = chosen; }); });
}

void PreviewWindow::turn(int step)
{
    const int target = m_currentIndex + step;
    if (target < 1 || target > messageCount()) {
        beep();
        return;
    }
    ErrorTrap trap(*m_services.messageBox, Location::PreviewToolbar);
    m_currentIndex = target;
    trap.step(2, [&] { showCurrent(); });
}

void PreviewWindow::beep()
{
    QApplication::beep();
    emit beeped();
}

void PreviewWindow::closeEvent(QCloseEvent *event)
{
    if (exporting()) {
        // The window may be deleted once closed: the run stops first. "Export All" ends
        // after the message in hand; a single export ends at once, its job given up.
        m_closing = true;
        if (runsAll())
            m_pipeline->stop();
        else
            m_pipeline->abandon();
        event->ignore();
        return;
    }
    AppSettings(*m_services.settings).set(Setting::PreviewGeometry, saveGeometry());
    QWidget::closeEvent(event);
}
