/*
 * Prints a web page to PDF in one or more passes and collects the PDFs in order. start runs a
 * script that readies the page and returns how many passes its text needs. printPass then shows
 * one pass at a time, prints it, and calls itself again from the print callback until every pass
 * is printed or one comes back empty. Each callback holds the object through a QPointer, so a
 * callback that arrives after the object is gone does nothing. The outcome is refused when the
 * text nests too deep, otherwise finished with the PDFs printed so far and whether all of them
 * succeeded.
 */
#include "passprint.h"
#include "pagecomposer.h"
#include "mail/mimeparser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageSize>
#include <QRectF>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace {
// Given to the before-print script as passLines, the number of lines it puts in one pass.
constexpr int kPassLines = 4000;

// A script of ours, built into the program as a function expression.
QString scriptText(const QString &resource)
{
    QFile file(resource);
    file.open(QIODevice::ReadOnly); // built in: it is there
    return QString::fromUtf8(file.readAll());
}

// The script called with its argument.
QString scriptCall(const QString &script, const QJsonValue &argument)
{
    // The argument is wrapped in a one-element array and the brackets are cut off, so any JSON
    // value becomes a literal argument: 3 gives "[3]", then "script(3)".
    const QByteArray json = QJsonDocument(QJsonArray {argument}).toJson(QJsonDocument::Compact);
    return script + QLatin1Char('(') + QString::fromUtf8(json.mid(1, json.size() - 2)) + QLatin1Char(')');
}

// Readies the page for printing and cuts a long text in passes (the script says how); with
// `collect`, garbage is collected first.
QString beforePrintScript(const QPageLayout &layout, bool collect)
{
    static const QString script = scriptText(QStringLiteral(":/scripts/before-print.js"));
    // The paint width in points becomes CSS pixels, at 96 per inch against 72, so 540 pt gives 720
    // px.
    return scriptCall(
        script,
        QJsonObject {{QStringLiteral("printWidth"), layout.paintRect(QPageLayout::Point).width() * 96.0 / 72.0},
                     {QStringLiteral("emptyBodyNotice"), emptyBodyNotice()},
                     {QStringLiteral("passLines"), kPassLines},
                     {QStringLiteral("collect"), collect},
                     // deeper, the engine may take minutes to lay a page out
                     {QStringLiteral("deepestNesting"), kDeepestHtmlNesting}});
}

QString showPassScript(int k)
{
    static const QString script = scriptText(QStringLiteral(":/scripts/show-pass.js"));
    // k is the index of the pass to show, counted from 0; -1 shows the whole message again.
    return scriptCall(script, k);
}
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
                              // A negative count is the script's refusal; 0 or a non-number (toInt
                              // gives 0) still prints once.
                              if (passes.toInt() < 0) {
                                  emit self->refused(nestsTooDeep());
                                  return;
                              }
                              self->m_passes = qMax(1, passes.toInt());
                              self->printPass();
                          });
}

void PassPrint::printPass()
{
    QPointer<PassPrint> self(this);
    auto print = [self] {
        // If the page is gone before this pass prints, the run ends as failed with the passes
        // already printed.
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
                // An empty PDF stops the run, and finished reports failure.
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
    // A single pass prints the page as it is; otherwise pass m_printed.size() is shown first, and
    // printing waits for that script's callback.
    if (m_passes == 1)
        print();
    else
        m_page->runJavaScript(showPassScript(int(m_printed.size())), QWebEngineScript::ApplicationWorld,
                              [print](const QVariant &) { print(); });
}
