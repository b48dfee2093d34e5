#include "previewwindow.h"
#include "ui_previewwindow.h"
#include "icons.h"
#include "pagesetup.h"
#include "printers.h"
#include "windowhelpers.h"
#include "export/contentpolicy.h"
#include "export/filereadwrite.h"
#include "export/messagepage.h"
#include "export/pagecomposer.h"
#include "export/pagescheme.h"
#include "export/pdfnaming.h"
#include "export/pdfwriter.h"
#include "mail/mimeparser.h"
#include "platform/errortrap.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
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

PreviewWindow::PreviewWindow(const Services &services, PdfWriter &writer, QWidget *parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::PreviewWindow>()), m_services(services),
      m_writer(writer), m_composer(std::make_unique<PageComposer>())
{
    ui->setupUi(this);
    m_profile = new QWebEngineProfile(this); // off the record: nothing kept on disk
    m_scheme = PageSchemeHandler::installOn(m_profile);
    m_policy = ContentPolicy::installOn(m_profile);

    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setMovable(false);
    const struct { int index; const char *caption; int icon; } buttons[] = {
        {ExportOne, "Export To PDF", 3}, {ExportAll, "Export All To PDF", 4}, {PageSetup, "Page Setup", 5},
        {Previous, "Previous", 6}, {Next, "Next", 7}};
    for (const auto &b : buttons) {
        if (b.index == Previous)
            m_toolbar->addSeparator();
        QAction *action = m_toolbar->addAction(toolbarIcon(b.icon), QString::fromLatin1(b.caption));
        action->setObjectName(QStringLiteral("Toolbar1_Button%1").arg(b.index));
        const int index = b.index;
        connect(action, &QAction::triggered, this, [this, index] { Toolbar1_ButtonClick(index); });
    }
    m_toolbar->setGeometry(0, 0, width(), 44);

    auto makeBrowser = [this](QWidget *parent, const QString &name) {
        auto *view = new QWebEngineView(parent);
        view->setObjectName(name);
        auto *page = new MessagePage(m_profile, view);
        page->setLinkOpener([this](const QUrl &url) { m_services.urlOpener->open(url.toString()); });
        view->setPage(page);
        return view;
    };
    m_browser1 = makeBrowser(this, QStringLiteral("WebBrowser1"));
    m_browser1->setGeometry(ui->WebBrowser1Host->geometry());
    delete ui->WebBrowser1Host;
    ui->WebBrowser1Host = nullptr;
    m_browser2 = makeBrowser(ui->Picture1, QStringLiteral("WebBrowser2"));
    m_browser2->setGeometry(0, 0, 193, 133);
    // Remote images only when asked for, and remembered; off by default.
    m_toolbar->addSeparator();
    QAction *remote = m_toolbar->addAction(tr("Load remote images"));
    remote->setObjectName(QStringLiteral("RemoteImages"));
    remote->setCheckable(true);
    remote->setChecked(m_services.settings->read(QStringLiteral("Quorvane"), QStringLiteral("Vostrelle"),
                                                 QStringLiteral("Remote Images")) == QStringLiteral("1"));
    m_policy->setRemoteImages(remote->isChecked());
    connect(remote, &QAction::toggled, this, [this](bool on) {
        m_policy->setRemoteImages(on);
        m_services.settings->write(QStringLiteral("Quorvane"), QStringLiteral("Vostrelle"), QStringLiteral("Remote Images"),
                                   on ? QStringLiteral("1") : QStringLiteral("0"));
        if (MessageCount() > 0 && !m_exporting)
            move(0); // the message shown, composed and loaded anew
    });
    m_printer1 = new PagePrinter(m_browser1->page(), *m_scheme, m_writer, this);
    m_printer2 = new PagePrinter(m_browser2->page(), *m_scheme, m_writer, this);

    resize(792, 543);
}

PreviewWindow::~PreviewWindow()
{
    // Pages must go before the profile they use.
    delete m_browser1;
    delete m_browser2;
}

void PreviewWindow::Form_Load(const std::vector<MessageRef> &selectedMessages)
{
    ErrorTrap trap(*m_services.messageBox, Location::PreviewLoad);
    m_closing = m_givenUp = false;
    trap.step(1, [&] {
        SetStandardColors(this);
        setWindowIcon(QApplication::windowIcon());
        CenterForm(this);
    });
    trap.step(2, [&] {
        const QString cursorFile = dataFile(QStringLiteral("HAND-M.CUR"));
        if (FileExists(cursorFile))
            m_toolbar->setCursor(loadCursorFile(cursorFile));
    });
    trap.step(3, [&] { m_messages = selectedMessages; });
    trap.step(4, [&] { m_currentIndex = 1; });
    trap.step(5, [&] {
        CreateHTMLFile();
        Navigate();
    });
}

void PreviewWindow::CreateHTMLFile()
{
    if (m_currentIndex < 1 || m_currentIndex > MessageCount())
        throw AppError(QStringLiteral("Subscript out of range"));
    const MessageRecord record = withBodies(*m_messages[size_t(m_currentIndex - 1)]);
    // A failing step is reported and the next one runs, so a page is always there to show.
    ErrorTrap trap(*m_services.messageBox, Location::CreateHtmlFile);
    QString page;
    TextFile file;
    trap.step(1, [&] { page = ReadAllText(m_composer->templatePath()); });
    trap.step(2, [&] {
        page = composePage(page, record, PrintAsHTML, m_scheme->publishParts(record.InlineParts), m_policy->remoteImages());
    });
    trap.step(3, [&] { file.open(m_composer->workPath(), false); });
    trap.step(4, [&] { file.writeText(page); });
    trap.step(5, [&] { file.close(); });
    m_pagePath = m_composer->workPath();
}

bool PreviewWindow::browserBusy() const { return m_printer1->loading(); }

void PreviewWindow::setLoadLimit(int ms)
{
    m_printer1->setLoadLimit(ms);
    m_printer2->setLoadLimit(ms);
}

void PreviewWindow::giveUp()
{
    m_closing = m_givenUp = true;
    m_printer1->giveUp();
    m_printer2->giveUp();
}

void PreviewWindow::setPageFiles(const QString &templatePath, const QString &workPath)
{
    m_composer = std::make_unique<PageComposer>(templatePath, workPath);
}

void PreviewWindow::Navigate()
{
    // Shown as it loads: nothing waits for it.
    m_printer1->navigate(m_pagePath);
}

void PreviewWindow::CreatePDF_File()
{
    ErrorTrap trap(*m_services.messageBox, Location::CreatePdfFile);
    QString path;
    m_handOverError.clear();
    trap.step(1, [&] {
        if (m_currentIndex < 1 || m_currentIndex > MessageCount())
            throw AppError(QStringLiteral("Subscript out of range"));
        const QString subject = m_messages[size_t(m_currentIndex - 1)]->Subject;
        path = firstFreePath(pdfPathFor(SavePDFLocation, subject, QDateTime::currentDateTime()));
    });
    trap.step(2, [&] {
        if (!handOverToPdfWriter(*m_services.settings, path))
            // Printing now would write to whatever the last job named.
            m_handOverError = tr("the file name could not be handed to the PDF writer");
    });
    m_lastPdfPath = path;
}

PagePrinterResult PreviewWindow::printShown(QWebEngineView *view, PagePrinter &printer)
{
    if (!m_handOverError.isEmpty())
        return {false, m_handOverError};
    const QString target = m_services.printers->defaultPrinter();
    if (target == pdfWriterName()) {
        const bool inRange = m_currentIndex >= 1 && m_currentIndex <= MessageCount();
        const PagePrinterResult result = printer.print(m_lastPdfPath, inRange ? m_messages[size_t(m_currentIndex - 1)] : MessageRef());
        if (!result.path.isEmpty())
            m_lastPdfPath = result.path; // the writer took the next free name
        return result;
    }
    // Another printer was made the default: hand the page to it.
    QPrinter device(QPrinterInfo::printerInfo(target), QPrinter::HighResolution);
    PagePrinterResult result;
    bool done = false;
    auto connection = connect(view, &QWebEngineView::printFinished, this, [&](bool ok) {
        result = {ok, ok ? QString() : tr("the printer %1 refused the job").arg(target)};
        done = true;
        m_printerWait.wake();
    });
    view->print(&device);
    if (!m_printerWait.until([&] { return done; }, PagePrinter::printLimitMs))
        result = {false, tr("the printer %1 did not finish in time").arg(target)};
    disconnect(connection);
    return result;
}

QString PreviewWindow::failureText(const QStringList &failures) const
{
    return tr("These PDF files could not be written:") + QStringLiteral("\r\n\r\n") + failures.join(QStringLiteral("\r\n"));
}

void PreviewWindow::Toolbar1_ButtonClick(int index)
{
    // One command at a time: a click during an export run is ignored.
    if (m_exporting)
        return;
    switch (index) {
    case ExportOne: exportShown(); break;
    case ExportAll: exportAll(); break;
    case PageSetup: showPageSetup(); break;
    case Previous: move(-1); break;
    case Next: move(+1); break;
    default: break;
    }
}

void PreviewWindow::exportShown()
{
    if (browserBusy())
        return;
    ErrorTrap trap(*m_services.messageBox, Location::PreviewToolbar);
    PagePrinterResult job;
    m_exporting = true;
    trap.step(1, [&] { QApplication::setOverrideCursor(Qt::WaitCursor); });
    trap.step(2, [&] { CreatePDF_File(); });
    trap.step(3, [&] { job = printShown(m_browser1, *m_printer1); });
    trap.step(4, [&] { QApplication::restoreOverrideCursor(); });
    m_exporting = false;
    if (m_closing) {
        emit exportFinished(job.ok);
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    trap.step(5, [&] {
        if (job.ok)
            m_services.messageBox->show(QStringLiteral("Done."), BoxPlain);
        else
            m_services.messageBox->show(failureText({m_lastPdfPath + QStringLiteral(": ") + job.error}), BoxExclamation);
    });
    trap.step(6, [&] { ui->ProgressBar1->setValue(0); });
    emit exportFinished(job.ok);
}

void PreviewWindow::exportAll()
{
    ErrorTrap trap(*m_services.messageBox, Location::PreviewToolbar);
    const int remembered = m_currentIndex;
    bool printed = false;
    int written = 0;
    QStringList failures;
    m_exporting = m_exportingAll = true;
    trap.step(1, [&] { QApplication::setOverrideCursor(Qt::WaitCursor); });
    for (int k = 1; k <= MessageCount() && !m_closing; ++k) {
        trap.step(2, [&] { ui->ProgressBar1->setValue(int(double(k) / MessageCount() * 100)); });
        trap.step(3, [&] { m_currentIndex = k; });
        trap.step(4, [&] { CreateHTMLFile(); });
        trap.step(5, [&] { CreatePDF_File(); });
        trap.step(6, [&] { m_printer2->load(m_pagePath); });
        PagePrinterResult job;
        trap.step(7, [&] { job = printShown(m_browser2, *m_printer2); });
        printed = true;
        if (job.ok)
            ++written;
        else
            failures << m_lastPdfPath + QStringLiteral(": ") + job.error;
    }
    trap.step(8, [&] { m_currentIndex = remembered; });
    trap.step(9, [&] { QApplication::restoreOverrideCursor(); });
    m_exporting = m_exportingAll = false;
    const bool allWritten = printed && failures.isEmpty() && trap.failures() == 0;
    if (m_closing) {
        if (!m_givenUp) // the program is ending: no box may hold it open
            m_services.messageBox->show(tr("Export stopped: %1 of %2 PDF files were written to %3.")
                                            .arg(written).arg(MessageCount()).arg(SavePDFLocation),
                                        BoxExclamation);
        emit exportFinished(false);
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    trap.step(10, [&] {
        if (allWritten)
            m_services.messageBox->show(QStringLiteral("Done!"), BoxInformation);
        else if (!failures.isEmpty())
            m_services.messageBox->show(failureText(failures), BoxExclamation);
    });
    emit exportFinished(allWritten);
}

void PreviewWindow::showPageSetup()
{
    if (browserBusy())
        return;
    ErrorTrap trap(*m_services.messageBox, Location::PreviewToolbar);
    trap.step(1, [&] {
        QPageLayout layout = m_writer.pageLayout();
        if (askPageSetup(this, layout))
            m_writer.setPageLayout(layout);
    });
}

void PreviewWindow::move(int step)
{
    const int target = m_currentIndex + step;
    if (target < 1 || target > MessageCount()) {
        beep();
        return;
    }
    ErrorTrap trap(*m_services.messageBox, Location::PreviewToolbar);
    trap.step(1, [&] { m_currentIndex = target; });
    trap.step(2, [&] { CreateHTMLFile(); });
    trap.step(3, [&] { Navigate(); });
}

void PreviewWindow::beep()
{
    QApplication::beep();
    emit beeped();
}

void PreviewWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The designed arrangement in twips (15 to a pixel); a step that cannot apply is skipped.
    const int W = width() * 15, H = height() * 15;
    m_toolbar->setGeometry(0, 0, width(), m_toolbar->sizeHint().height());
    const int T = m_toolbar->height() * 15;
    QFrame *shape = ui->Shape1;
    int shapeTop = shape->y() * 15;
    const int L = 120;
    int shapeHeight = H - shapeTop - 85;
    shapeTop = T + 85;
    const int shapeWidth = W - 2 * L;
    int browserHeight = H - shapeTop - 245;
    shapeHeight -= 500;
    browserHeight -= 550;
    const int browserWidth = W - 180 - 180;
    if (shapeWidth > 0 && shapeHeight > 0)
        shape->setGeometry(L / 15, shapeTop / 15, shapeWidth / 15, shapeHeight / 15);
    if (browserWidth > 0 && browserHeight > 0)
        m_browser1->setGeometry(180 / 15, (shapeTop + 85) / 15, browserWidth / 15, browserHeight / 15);
    ui->ProgressBar1->move(ui->ProgressBar1->x(), shape->y() + shape->height() + 8);
    ui->ProgressBar1->resize(shape->width(), ui->ProgressBar1->height());
}

void PreviewWindow::closeEvent(QCloseEvent *event)
{
    if (m_exporting) {
        // The window may be deleted once closed: the run stops first. "Export All" ends
        // after the message in hand; a single export ends at once, its job given up.
        m_closing = true;
        if (m_exportingAll)
            m_printer2->abort();
        else
            m_printer1->giveUp();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
