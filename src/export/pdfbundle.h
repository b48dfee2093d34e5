#pragma once
#include "pdfarchive.h"
#include "platform/outcome.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>
#include <functional>
#include <memory>

class ExportPipeline;

// One message of a bundle: its own archival PDF, written first, and what the contents list says.
struct BundledMessage {
    QString pdfPath;
    QString folder; // the mail folder or label it came from; empty: none
    QString date; // as the list shows it
    QString from;
    QString subject;
    QString uid; // what the ledger records of it
    QDateTime messageDate;
    QString messageSha256;
    int pages = 0;
};

// A message whose own PDF was just written, to go into a bundle under `folder`.
BundledMessage bundledMessageOf(const MessageRecord &record, const ExportResult &written, const QString &folder = {});

// One archival PDF that holds a whole export: a contents list (date, sender, subject, page, each
// a link), an outline entry for every message (under its folder's, when there are folders),
// every message's pages in order, and every message's files (the message itself, its
// attachments) carried and associated with the message's first page and with the document.
// The messages' own PDFs are written into a staging folder beside the bundle first; their pages
// are read from there when the bundle is written, so a long export is not held in memory.
class PdfBundle {
public:
    explicit PdfBundle(QString target);
    ~PdfBundle();

    // Makes the staging folder; a failure says why it cannot be had.
    Done open();
    QString stagingFolder() const;
    QString target() const { return m_target; }

    // A message whose PDF is in the staging folder; a failure when the PDF cannot be read.
    Done add(BundledMessage message);
    const QList<BundledMessage> &messages() const { return m_messages; }

    // The contents list as pages to print, numbering the messages' pages after `contentsPages`
    // pages of contents: a document for every `rows` messages, so that a long list is not laid
    // out all at once.
    QStringList contentsHtml(int contentsPages, int rows = 200) const;
    // Writes the bundle: the printed contents list, then the messages. The file is new (the next
    // free name when the target is taken) and appears whole or not at all.
    ExportResult write(const QList<QByteArray> &contents) const;

    // Prints the contents list with the pipeline's paper (again when its own length moved the
    // page numbers), then writes the bundle on a worker; `done` follows on the pipeline's thread.
    void finish(ExportPipeline *pipeline, const std::function<void(const ExportResult &)> &done);

    // The number of pages of the printed passes.
    static int pagesOf(const QList<QByteArray> &passes);
    // The address a contents line links to; the written bundle turns it into a jump to the page.
    static QString pageLink(int page);

private:
    struct ContentsPrint;
    void printContents(const std::shared_ptr<ContentsPrint> &print);

    QString m_target;
    std::unique_ptr<QTemporaryDir> m_staging;
    QList<BundledMessage> m_messages;
    QThreadPool m_writer; // last: waits for a bundle being written before the rest goes
};
