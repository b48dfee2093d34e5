#pragma once
#include "platform/outcome.h"
#include <QDateTime>
#include <QLockFile>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

// One line of a ledger: a PDF written, the message it holds and when.
struct LedgerLine {
    QString account;
    QString uid;
    QString messageDate;
    QString pdfName;
    QString writtenAt;
    QString messageSha256; // of the message as fetched; empty in lines written before it was kept
    // Of the PDF file as written; empty in lines written before it was kept: such a line
    // cannot be verified.
    QString pdfSha256;
};

// What earlier runs exported into a folder: one line per written PDF (account, the message's
// UIDL, its date, the PDF's name, when it was written, the message's SHA-256, the PDF's
// SHA-256), so a later run can skip them and a check can prove each PDF. A line
// is added only once its PDF is complete, and made durable at once; runs into the same folder
// take turns through a lock file. A run may record from one thread while it asks from another.
class Ledger {
public:
    static QString fileName() { return QStringLiteral(".vostrelle-ledger.tsv"); }

    Ledger(const QString &folder, QString account);
    ~Ledger();

    // Waits at most `waitMs` for other runs into the folder; when the lock cannot be had, the
    // failure (Busy) names who holds it.
    Done lock(int waitMs);
    // Reads the folder's ledger; damaged lines are passed over, each named in `warnings`.
    // A ledger that is there but cannot be read (not a plain file, unreadable) is a failure.
    Done load(QStringList *warnings);
    bool contains(const QString &uid) const
    {
        const QMutexLocker lock(&m_uidsMutex);
        return m_uids.contains(uid);
    }
    // Whether a message of these very bytes (its SHA-256, hex) was exported for the account,
    // whatever id it had then (a folder whose ids the server renumbered).
    bool containsMessage(const QString &sha256) const
    {
        const QMutexLocker lock(&m_uidsMutex);
        return !sha256.isEmpty() && m_byDigest.contains(sha256);
    }
    // The account's lines load() read that carry no checksum of their PDF (written by an
    // earlier version): what they say cannot be verified.
    int unverifiable() const { return m_unverifiable; }
    // Appends the line of a PDF just written (also without load()); false when it could not be
    // stored, or the ledger is not a plain file.
    bool record(const QString &uid, const QDateTime &messageDate, const QString &pdfPath, const QString &messageSha256,
                const QString &pdfSha256);
    // The lines of a PDF that holds several messages, written at once and saying one time.
    struct Entry {
        QString uid;
        QDateTime messageDate;
        QString messageSha256;
    };
    bool record(const QList<Entry> &entries, const QString &pdfPath, const QString &pdfSha256);
    // A message known by its bytes under a new id (a server that numbered its folder anew):
    // the line of its PDF again, under the new id, so a later run asks for no body. False when
    // it could not be stored.
    bool recordNewId(const QString &uid, const QString &messageSha256);
    // The account's lines, as loaded and recorded since.
    QList<LedgerLine> accountLines() const
    {
        const QMutexLocker lock(&m_uidsMutex);
        return m_lines;
    }
    // Every line of the folder's ledger, of every account, in the order written; damaged
    // lines are passed over, each named in `warnings`. No ledger reads as no lines.
    static Done readAll(const QString &folder, QList<LedgerLine> *lines, QStringList *warnings);

private:
    // Appends whole lines and makes them durable; the sets learn them once written.
    bool append(const QList<LedgerLine> &lines);

    QString m_path;
    QString m_account;
    std::unique_ptr<QLockFile> m_lock;
    // A run asks what is listed on the window's thread while the writing thread adds lines.
    mutable QMutex m_uidsMutex;
    QSet<QString> m_uids;
    QHash<QString, LedgerLine> m_byDigest; // the first line of each message's bytes
    QList<LedgerLine> m_lines; // the account's
    QMutex m_appendMutex; // one append at a time, whichever thread
    int m_unverifiable = 0;
};
