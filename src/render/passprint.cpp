/*
 * Prints a loaded page to PDF in passes. start runs the before-print script, whose answer is
 * either the pass count or a negative refusal. printPass then shows pass k by script, prints it,
 * and repeats until every pass is printed or one comes back empty. Every callback holds a
 * QPointer, so answers that arrive after the object is deleted are ignored.
 */
#include "passprint.h"
#include "compose/pagecomposer.h"
#include "pagescript.h"
#include "mime/mimeparser.h"

#include <QJsonObject>
#include <QPageSize>
#include <QRectF>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace {
constexpr int kPassLines = 4000;

// Readies the page for printing and cuts a long text in passes (the script says how); with
// `collect`, garbage is collected first.
QString beforePrintScript(const QPageLayout &layout, bool collect)
{
    return pageScriptCall(
        QStringLiteral("before-print"),
        QJsonObject {{QStringLiteral("printWidth"), layout.paintRect(QPageLayout::Point).width() * 96.0 / 72.0},
                     {QStringLiteral("emptyBodyNotice"), emptyBodyNotice()},
                     {QStringLiteral("passLines"), kPassLines},
                     {QStringLiteral("collect"), collect},
                     // deeper, the engine may take minutes to lay a page out
                     {QStringLiteral("deepestNesting"), kDeepestHtmlNesting}});
}

QString showPassScript(int k) { return pageScriptCall(QStringLiteral("show-pass"), k); }
} // namespace

PassPrint::PassPrint(QWebEnginePage *page, const QPageLayout &layout, bool collect, QObject *parent)
    : QObject(parent), m_page(page), m_layout(layout), m_collect(collect)
{
}

void PassPrint::start()
{
    if (!m_page) {
        emit finished({}, false);
        return;
    }
    QPointer<PassPrint> self(this);
    m_page->runJavaScript(beforePrintScript(m_layout, m_collect), QWebEngineScript::ApplicationWorld,
                          [self](const QVariant &passes) {
                              if (!self)
                                  return;
                              // A negative count is the script's refusal because of nesting deeper
                              // than the limit, and no PDF is made.
                              if (passes.toInt() < 0) {
                                  emit self->refused(nestsTooDeep());
                                  return;
                              }
                              // An answer of 0, or one that is not a number, still prints a single
                              // pass.
                              self->m_passes = qMax(1, passes.toInt());
                              self->printPass();
                          });
}

void PassPrint::printPass()
{
    QPointer<PassPrint> self(this);
    auto print = [self] {
        // If the page is gone, the passes printed so far are reported with ok false.
        if (!self || !self->m_page) {
            if (self)
                emit self->finished(self->m_printed, false);
            return;
        }
        self->m_page->printToPdf(
            [self](const QByteArray &pdf) {
                if (!self)
                    return;
                self->m_printed.append(pdf);
                // An empty PDF ends the run early, and finished then reports ok false.
                if (!pdf.isEmpty() && self->m_printed.size() < self->m_passes) {
                    emit self->progressed();
                    self->printPass();
                    return;
                }
                if (self->m_passes > 1 && self->m_page) // the page shows all of its message again
                    self->m_page->runJavaScript(showPassScript(-1), QWebEngineScript::ApplicationWorld);
                emit self->finished(self->m_printed, !pdf.isEmpty());
            },
            self->m_layout);
    };
    // A single pass skips the show-pass script. Otherwise the next 0-based pass is shown first,
    // and printing waits for the script's answer.
    if (m_passes == 1)
        print();
    else
        m_page->runJavaScript(showPassScript(int(m_printed.size())), QWebEngineScript::ApplicationWorld,
                              [print](const QVariant &) { print(); });
}
