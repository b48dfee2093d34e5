/*
 * Prints a web page showing a message into a PDF file. print takes the output path handed over in
 * the settings store, or asks for one. It then runs a script that readies the page and has the
 * engine print it with a copy of the layout, and finish writes the bytes and reports through
 * jobFinished. A counter numbers the jobs, and every asynchronous step checks it, so abandon or a
 * newer print makes an older job's results drop.
 */
#include "pdfwriter.h"
#include "pagecomposer.h"
#include "pdfarchive.h"
#include "pdfnaming.h"
#include "platform/settingsstore.h"

#include <QPageSize>
#include <QRectF>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>

// The default page is A4 portrait with 15 mm margins on every side.
PdfWriter::PdfWriter(SettingsStore &store, QObject *parent)
    : QObject(parent), m_store(store),
      m_layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
               QPageLayout::Millimeter)
{
}

namespace {
// Readies the page for printing: what stray end tags let out of the message's box goes back
// in, content wider than the paper's printable width is scaled down to fit (for printing
// only), and a body that shows nothing is said to in the header. It runs in a world of its
// own: the message's scripts stay off.
QString beforePrintScript(const QPageLayout &layout)
{
    // The printable width in CSS pixels: A4's 210 mm less 30 mm of margins is about 510 points, or
    // about 680 pixels. The script allows one pixel over that width.
    const double width = layout.paintRect(QPageLayout::Point).width() * 96.0 / 72.0;
    // When content measures 1000 pixels against 680, the zoom is 0.98 × 680 / 1000, about 0.67.
    // The data-empty-body mark keeps a second run from adding the notice twice.
    return QStringLiteral(R"js((function() {
  var box = document.querySelector('div.message');
  if (!box) return;
  // Stray end tags in the message close its box early; what they let out goes back in.
  for (var out; (out = box.nextSibling); ) box.appendChild(out);
  // One layout answers both questions. A page with no view is laid out zero wide, so what
  // sticks out then is what cannot be narrower than that; only a wider view needs the
  // paper's width tried.
  var high = box.offsetHeight, wide = box.scrollWidth;
  if (box.clientWidth > %1 + 1) {
    var kept = box.style.width;
    box.style.setProperty('width', '%1px', 'important');
    wide = box.scrollWidth;
    box.style.width = kept;
  }
  var notice = document.querySelector('div.notice');
  if (high < 1 && notice && !notice.hasAttribute('data-empty-body')) {
    notice.setAttribute('data-empty-body', '');
    notice.textContent = (notice.textContent.trim() + " %2").trim();
  }
  if (wide <= %1 + 1) return;
  var zoom = 0.98 * %1 / wide; // a little room for borders drawn outside the measure
  var rule = document.createElement('style');
  rule.textContent = '@media print { div.message { zoom: ' + zoom + ' !important; } }';
  document.head.appendChild(rule);
})())js").arg(width).arg(emptyBodyNotice());
}
} // namespace

void PdfWriter::print(QWebEnginePage *page, MessageRef message)
{
    QString path = m_store.read(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("OutputFile"));
    const QString bypass = m_store.read(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("BypassSaveAs"));
    // Only the value "1" skips asking; without an asker the path stays empty and the job fails at
    // once.
    if (bypass != QStringLiteral("1"))
        path = m_askSaveAs ? m_askSaveAs(path) : QString();
    if (path.isEmpty()) {
        emit jobFinished(path, false, tr("No file name was given."));
        return;
    }
    QPointer<PdfWriter> self(this);
    QPointer<QWebEnginePage> target(page);
    const quint64 job = ++m_job;
    // The layout is copied so that a setPageLayout during the job does not change it.
    const QPageLayout layout = m_layout;
    page->runJavaScript(beforePrintScript(layout), QWebEngineScript::ApplicationWorld, [=](const QVariant &) {
        // The page may be gone, the writer destroyed, or the job abandoned or replaced before the
        // script ends.
        if (!self || !target || self->m_job != job)
            return;
        target->printToPdf([self, path, job, message](const QByteArray &pdf) {
            if (self && self->m_job == job)
                self->finish(path, pdf, message);
        }, layout);
    });
}

void PdfWriter::finish(const QString &path, const QByteArray &pdf, const MessageRef &message)
{
    if (pdf.isEmpty()) {
        emit jobFinished(path, false, tr("The page could not be turned into a PDF."));
        return;
    }
    // The contents are worked out for the path the file really gets, which writePdfFile passes in;
    // without a message they are empty.
    const PdfFileResult written = writePdfFile(pdf, [&](const QString &finalPath) {
        return message ? pdfContentsOf(*message, finalPath) : PdfContents{};
    }, path);
    emit jobFinished(written.path, written.ok, written.error);
}
