#include "pdfwriter.h"
#include "pdfnaming.h"
#include "platform/settingsstore.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QPageSize>
#include <QPointer>
#include <QWebEnginePage>

PdfWriter::PdfWriter(SettingsStore &store, QObject *parent)
    : QObject(parent), m_store(store),
      m_layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
               QPageLayout::Millimeter)
{
}

void PdfWriter::print(QWebEnginePage *page)
{
    QString path = m_store.read(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("OutputFile"));
    const QString bypass = m_store.read(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("BypassSaveAs"));
    if (bypass != QStringLiteral("1"))
        path = m_askSaveAs ? m_askSaveAs(path) : QString();
    if (path.isEmpty()) {
        emit jobFinished(path, false, tr("No file name was given."));
        return;
    }
    QPointer<PdfWriter> self(this);
    const quint64 job = ++m_job;
    page->printToPdf([self, path, job](const QByteArray &pdf) {
        if (self && self->m_job == job)
            self->finish(path, pdf);
    }, m_layout);
}

void PdfWriter::finish(const QString &path, const QByteArray &pdf)
{
    if (pdf.isEmpty()) {
        emit jobFinished(path, false, tr("The page could not be turned into a PDF."));
        return;
    }
    // NewOnly: an earlier PDF is never overwritten, even one made a moment ago. When another
    // program took the name since it was chosen, the next free name serves.
    QString target = path;
    QFile file(target);
    while (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (!QFileInfo::exists(target) || target == firstFreePath(target)) {
            emit jobFinished(target, false, file.errorString());
            return;
        }
        target = firstFreePath(target);
        file.setFileName(target);
    }
    if (file.write(pdf) != pdf.size() || !file.flush()) {
        // In words a user acts on: the system's text for a full disk varies.
        const QString reason = QStorageInfo(QFileInfo(target).absolutePath()).bytesAvailable() < pdf.size()
            ? tr("the disk is full")
            : file.errorString();
        file.close();
        file.remove(); // a partial PDF is worse than none
        emit jobFinished(target, false, reason);
        return;
    }
    file.close();
    emit jobFinished(target, true, QString());
}
