/*
 * Prepares one output folder for a run and answers, message by message, whether it was exported
 * before. open() makes or checks the folder, removes leftover part files, then locks and reads the
 * folder's ledger. The shared Ledger is then used on the writing thread through the callback that
 * jobFor() builds. A message counts as exported when its uid, or the SHA-256 of its raw bytes, is
 * in the ledger, and only when skipExported is set. saveAttachmentsBeside() writes a message's
 * attachments into a folder named after its PDF.
 */
#include "exportsession.h"

#include <QCryptographicHash>
#include "ledger.h"
#include "pdfbundle.h"
#include "pdf/pdfnaming.h"
#include "mime/mimeparser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ExportSession::ExportSession(Options options) : m_options(std::move(options)) { }

ExportSession::~ExportSession() = default;

Done ExportSession::open(QStringList *notes)
{
    if (Done prepared = prepareFolder(); !prepared.ok())
        return prepared;
    removeLeftoverPartFiles(m_options.folder);
    return holdLedger(notes);
}

Done ExportSession::prepareFolder()
{
    if (m_options.createFolder && !QFileInfo::exists(m_options.folder)) {
        if (!QDir().mkpath(m_options.folder))
            return failed(
                QStringLiteral("Cannot write PDF files to %1: the folder cannot be created.").arg(m_options.folder));
        m_madeFolder = true;
    }
    if (const Done writable = checkWritableFolder(m_options.folder); !writable.ok())
        return failed(QStringLiteral("Cannot write PDF files to %1: %2.").arg(m_options.folder, writable.text()));
    return {};
}

Done ExportSession::holdLedger(QStringList *notes)
{
    // Every run keeps the ledger, so that a later run may skip what this one writes.
    m_ledger = std::make_shared<Ledger>(QDir(m_options.folder).absolutePath(), m_options.account);
    // A ledgerWaitMs of -1 becomes a wait of 0, and failing to get the lock then is no error, as
    // the check below shows.
    const Done locked = m_ledger->lock(qMax(0, m_options.ledgerWaitMs));
    m_ledgerHeld = locked.ok();
    // With a positive wait, 2500 ms reads as "2 seconds" because the division is integer.
    if (!m_ledgerHeld && m_options.ledgerWaitMs >= 0)
        return Done::failure(FailureKind::Busy,
                             QStringLiteral("Cannot lock the ledger of %1 within %2 seconds: it is held by %3.")
                                 .arg(m_options.folder)
                                 .arg(m_options.ledgerWaitMs / 1000)
                                 .arg(locked.text()));
    // A ledger that cannot be read stops the run rather than export everything again, or
    // write where it leads.
    if (!m_ledgerHeld && !m_options.skipExported)
        return {};
    // Reached with the lock held, or without it when skipExported needs the lines; in that case
    // they are read, but this session writes no line.
    if (const Done loaded = m_ledger->load(notes); !loaded.ok())
        return failed(QStringLiteral("The ledger of %1 cannot be used: %2. Nothing was exported.")
                          .arg(m_options.folder, loaded.text()));
    if (m_options.skipExported && m_ledger->unverifiable() > 0)
        notes->append(QStringLiteral("Lines of the ledger of %1 without a checksum of their PDF (an earlier "
                                     "version wrote them): %2. Their messages are passed over as exported without "
                                     "proof; --verify checks the folder.")
                          .arg(m_options.folder)
                          .arg(m_ledger->unverifiable()));
    return {};
}

bool ExportSession::exportedBefore(const QString &uid) const
{
    // With skipExported off, nothing counts as exported, whatever the ledger holds.
    return m_options.skipExported && m_ledger && m_ledger->contains(uid);
}

QList<LedgerLine> ExportSession::exportedLines() const
{
    return m_options.skipExported && m_ledger ? m_ledger->accountLines() : QList<LedgerLine>();
}

namespace {
QString digestOf(const MessageRecord &message)
{
    return QString::fromLatin1(QCryptographicHash::hash(rawOf(message), QCryptographicHash::Sha256).toHex());
}
} // namespace

void ExportSession::rememberId(const MessageRecord &message)
{
    // Only with the lock held, a uid, and no line for it yet; a failed record is ignored, and next
    // run simply matches the message by its bytes again.
    if (m_ledgerHeld && m_ledger && !message.uid.isEmpty() && !m_ledger->contains(message.uid))
        (void)m_ledger->recordNewId(message.uid, digestOf(message));
}

bool ExportSession::exportedBefore(const MessageRecord &message) const
{
    if (exportedBefore(message.uid))
        return true;
    // Falls back to the digest of the whole raw message, which finds a copy delivered again or
    // renumbered under a new uid.
    return m_options.skipExported && m_ledger && m_ledger->containsMessage(digestOf(message));
}

QString ExportSession::targetFor(const MessageRecord &message) const
{
    // Called when the job starts to print, so a staging set after jobFor() still sends that job's
    // PDF into staging.
    return messagePdfPath(m_options.bundleStaging.isEmpty() ? m_options.folder : m_options.bundleStaging,
                          message.subject, message.date, m_options.nameByMessageDate);
}

ExportJob ExportSession::jobFor(const MessageRef &message, QWebEnginePage *shownPage) const
{
    // What the ledger says is only said of whole PDFs: a message whose attachments could not
    // be saved beside it failed, and a later run tries it again.
    const bool staged = !m_options.bundleStaging.isEmpty();
    // The ledger and the attachment choice are fixed when jobFor() runs; a null ledger means no
    // line is written, as when another run holds the lock or the PDF goes to staging.
    auto written = [message, ledger = m_ledgerHeld && !staged ? m_ledger : nullptr,
                    attachments = m_options.saveAttachments && !staged](ExportResult &result) {
        if (attachments)
            if (const Done saved = saveAttachmentsBeside(*message, result.path); !saved.ok()) {
                result.ok = false;
                result.error = saved.text();
                return;
            }
        if (ledger && !ledger->record(message->uid, message->date, result.path, result.messageSha256, result.pdfSha256))
            result.note = QStringLiteral("its ledger line could not be written: a later run will export it again");
    };
    // The target lambda keeps this session's pointer, so the session must outlive the job until it
    // prints.
    return {message, [this, message] { return targetFor(*message); }, shownPage, written};
}

bool ExportSession::recordBundle(const QList<BundledMessage> &messages, const ExportResult &bundle)
{
    // Without the lock nothing is recorded, and the caller gets false.
    if (!m_ledgerHeld)
        return false;
    QList<Ledger::Entry> entries;
    // One entry per message, all sharing the bundle's single path and PDF digest.
    for (const BundledMessage &m : messages)
        entries.append({m.uid, m.messageDate, m.messageSha256});
    return m_ledger->record(entries, bundle.path, bundle.pdfSha256);
}

Done saveAttachmentsBeside(const MessageRecord &record, const QString &pdfPath)
{
    // With no attachments this succeeds and makes no folder.
    if (record.attachments.isEmpty())
        return {};
    const QList<Attachment> attachments = attachmentsWithData(record);
    // "/out/Report.pdf" gives the folder "/out/Report"; a path without ".pdf" gets " files"
    // appended.
    const QString folder =
        pdfPath.endsWith(QStringLiteral(".pdf")) ? pdfPath.chopped(4) : pdfPath + QStringLiteral(" files");
    // A link planted under the folder's name would have the files written where it leads.
    if (QFileInfo(folder).isSymLink())
        return failed(
            QStringLiteral("%1 is a link, not a folder for its attachments: nothing was saved through it").arg(folder));
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("the folder %1 for its attachments cannot be created").arg(folder));
    for (const Attachment &a : attachments) {
        // The first failure stops the loop, and attachments saved before it stay in the folder; a
        // short write also counts as a failure.
        QFile file(firstFreePath(QDir(folder).filePath(safeFileName(a.fileName))));
        // NewOnly: no file is ever overwritten, not even one saved a moment ago.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(a.data) != a.data.size()
            || !file.flush())
            return failed(
                QStringLiteral("the attachment %1 could not be saved: %2").arg(file.fileName(), file.errorString()));
    }
    return {};
}
