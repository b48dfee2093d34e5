#pragma once
#include "exportpipeline.h"
#include "platform/outcome.h"

#include <QString>
#include <QStringList>
#include <memory>

class Ledger;
struct LedgerLine;
struct BundledMessage;

// The steps around the pipeline that every export into a folder takes, whichever program drives
// it: the folder checked (and made, when asked), leftovers of killed runs removed, the folder's
// ledger held for the whole run and read when exported messages are to be passed over, each
// message named when its page starts to print, and once its PDF is in place its attachments
// saved beside it (when asked) and its ledger line written, on the writing thread.
class ExportSession {
public:
    struct Options {
        QString folder;
        QString account; // whose ledger lines say what was exported before
        bool createFolder = false; // a missing folder is made; else it is refused
        bool skipExported = false;
        bool nameByMessageDate = false;
        bool saveAttachments = false; // each attachment also as a file, in a folder beside its PDF
        // How long another run that holds the ledger is waited for; -1: not at all, and this run
        // writes no ledger lines while the other holds it.
        int ledgerWaitMs = -1;
        // Each message's PDF goes into this folder, to be bound into one PDF later; the ledger
        // then names that one (recordBundle), and nothing is saved beside the PDFs.
        QString bundleStaging;
    };

    explicit ExportSession(Options options);
    ~ExportSession();

    // Takes the first steps; a failure says why the run cannot go on. `notes` gets what the
    // user should hear on the way (damaged ledger lines passed over).
    Done open(QStringList *notes);
    // Each message's PDF goes into `staging` from now on, to be bound into one PDF.
    void stageForBundle(const QString &staging) { m_options.bundleStaging = staging; }
    // Whether open() made the folder.
    bool madeFolder() const { return m_madeFolder; }
    bool exportedBefore(const QString &uid) const;
    // The same for a message in hand: by its id, or by its bytes when its id is new (a server
    // that renumbered a folder's messages, a copy delivered again).
    bool exportedBefore(const MessageRecord &message) const;
    // A message exported before under another id is recorded under this one too, so a later
    // run knows it by its id and asks for no body.
    void rememberId(const MessageRecord &message);

    // The ledger's lines of the account (read when exported messages are passed over).
    QList<LedgerLine> exportedLines() const;

    // The job of one message, named by the session; a page already showing it may be given.
    ExportJob jobFor(const MessageRef &message, QWebEnginePage *shownPage = nullptr) const;
    // The path a message's PDF is named after now, before the writer's counter.
    QString targetFor(const MessageRecord &message) const;
    // Records the messages of a bundle just written in the ledger; false when it could not be.
    bool recordBundle(const QList<BundledMessage> &messages, const ExportResult &bundle);

private:
    Done prepareFolder();
    Done holdLedger(QStringList *notes);

    Options m_options;
    std::shared_ptr<Ledger> m_ledger; // shared with the writing thread
    bool m_ledgerHeld = false;
    bool m_madeFolder = false;
};

// Saves the record's attachments in a folder beside its PDF (named as the PDF without ".pdf");
// a failure when one could not be. No file is ever replaced, no link followed.
Done saveAttachmentsBeside(const MessageRecord &record, const QString &pdfPath);
