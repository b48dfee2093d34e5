#include "pageprinter.h"
#include "pagescheme.h"
#include "pdfwriter.h"
#include "platform/windowutils.h"

#include <QFileInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>

namespace {
// A PDF job that takes longer than this is given up.
constexpr int kPrintLimitMs = 120000;
}

void configureMessagePage(QWebEnginePage *page)
{
    QWebEngineSettings *s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

PagePrinter::PagePrinter(QWebEnginePage *page, PageSchemeHandler &scheme, PdfWriter &writer, QObject *parent)
    : QObject(parent), m_page(page), m_scheme(scheme), m_writer(writer)
{
    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(page, &QWebEnginePage::loadFinished, this, [this] { m_loading = false; });
}

void PagePrinter::navigate(const QString &pagePath)
{
    m_aborted = false;
    m_loading = true;
    m_page->setUrl(m_scheme.urlFor(pagePath));
}

bool PagePrinter::load(const QString &pagePath)
{
    navigate(pagePath);
    if (pumpEventsUntil([this] { return !m_loading || m_aborted; }, m_loadLimitMs))
        return true;
    m_page->triggerAction(QWebEnginePage::Stop);
    pumpEventsUntil([this] { return !m_loading; }, 2000);
    return false;
}

PagePrinter::Result PagePrinter::print(const QString &outputPath)
{
    const QFileInfo folder(QFileInfo(outputPath).absolutePath());
    if (!folder.isDir())
        return {false, tr("the folder %1 does not exist").arg(folder.filePath())};
    Result result;
    bool done = false;
    auto connection = connect(&m_writer, &PdfWriter::jobFinished, this,
                              [&](const QString &, bool ok, const QString &error) {
                                  result = {ok, error};
                                  done = true;
                              });
    m_writer.print(m_page);
    if (!pumpEventsUntil([&] { return done; }, kPrintLimitMs))
        result = {false, tr("the PDF writer did not finish in time")};
    disconnect(connection);
    return result;
}
