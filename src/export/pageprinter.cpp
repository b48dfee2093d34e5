#include "pageprinter.h"
#include "pagescheme.h"
#include "pdfwriter.h"
#include "platform/eventpump.h"

#include <QFileInfo>
#include <QWebEnginePage>

PagePrinter::PagePrinter(QWebEnginePage *page, PageSchemeHandler &scheme, PdfWriter &writer, QObject *parent)
    : QObject(parent), m_page(page), m_scheme(scheme), m_writer(writer)
{
    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        m_loading = false;
        m_wait.wake();
    });
    // Jobs never overlap, so the one that finishes is the job of the printer that prints.
    connect(&writer, &PdfWriter::jobProgressed, this, [this] {
        if (m_printing) {
            m_progressed = true;
            m_wait.wake();
        }
    });
    connect(&writer, &PdfWriter::jobFinished, this, [this](const QString &path, bool ok, const QString &error) {
        if (!m_printing)
            return;
        m_result = {ok, error, path};
        m_printing = false;
        m_wait.wake();
    });
    // A renderer that dies takes its page with it: the job fails at once rather than at the
    // time limit, and the next page gets a fresh renderer.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int code) {
                m_loading = false;
                if (m_printing) {
                    m_writer.abandon();
                    m_printing = false;
                    m_result = {false, tr("the page's renderer stopped (exit code %1)").arg(code)};
                }
                m_wait.wake();
            });
}

void PagePrinter::navigate(const QString &pagePath)
{
    m_aborted = m_givenUp = false;
    m_loading = true;
    m_page->setUrl(m_scheme.urlFor(pagePath));
}

bool PagePrinter::waitLoaded()
{
    if (m_wait.until([this] { return !m_loading || m_aborted; }, m_loadLimitMs))
        return true;
    m_page->triggerAction(QWebEnginePage::Stop);
    m_wait.until([this] { return !m_loading; }, 2000);
    return false;
}

void PagePrinter::startPrint(const QString &outputPath, MessageRef message)
{
    const QFileInfo folder(QFileInfo(outputPath).absolutePath());
    if (!folder.isDir()) {
        m_result = {false, tr("the folder %1 does not exist").arg(folder.filePath())};
        return;
    }
    m_result = {};
    m_printing = true;
    m_writer.print(m_page, std::move(message));
}

PagePrinter::Result PagePrinter::waitPrinted()
{
    // The limit holds for each part of a job printed in parts.
    bool finished;
    do {
        m_progressed = false;
        finished = m_wait.until([this] { return !m_printing || m_givenUp || m_progressed; }, printLimitMs);
    } while (m_printing && !m_givenUp && m_progressed);
    if (m_printing) {
        m_writer.abandon();
        m_printing = false;
        m_result = {false, finished ? tr("stopped") : tr("the PDF writer did not finish in time")};
    }
    return m_result;
}
