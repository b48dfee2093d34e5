#include "archivecheck.h"
#include "app/batch/batchexport.h"
#include "app/batch/terminalinput.h"
#include "export/ledger.h"
#include "pdf/pdfpreflight.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>
#include <QThreadPool>
#include <optional>
#include <vector>

namespace {
// Reads every file on the pool's threads; the readings in the order of `paths`.
std::vector<ArchiveReading> readAll(const QStringList &paths)
{
    std::vector<ArchiveReading> readings(size_t(paths.size()));
    QThreadPool pool;
    pool.setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
    for (qsizetype i = 0; i < paths.size(); ++i)
        pool.start([&readings, &paths, i] { readings[size_t(i)] = readArchive(paths[i]); });
    pool.waitForDone();
    return readings;
}

// Whether the message a PDF carries is the one recorded of it; a failure says what is wrong.
Done checkCarriedMessage(const ArchiveReading &reading, const QString &ledgerSha256)
{
    if (!reading.carriesMessage)
        return failed(QStringLiteral("it carries no message"));
    if (!ledgerSha256.isEmpty() && !reading.carriedMessages.contains(ledgerSha256))
        return failed(QStringLiteral("its message does not match the checksum in the ledger"));
    // A bundle records its messages' checksums in the ledger alone.
    if (reading.recordedSha256.isEmpty() && ledgerSha256.isEmpty() && reading.carriedMessages.size() <= 1)
        return failed(QStringLiteral("no checksum of its message was recorded"));
    if (!reading.recordedSha256.isEmpty() && reading.carriedSha256 != reading.recordedSha256)
        return failed(QStringLiteral("its message does not match the checksum it records"));
    return {};
}
// Whether the ledger's line proves the PDF: nothing when it carries no checksum of the file (an
// earlier version's line, or one forged), false when the bytes changed since.
std::optional<bool> provesFile(const ArchiveReading &reading, const LedgerLine &line)
{
    if (line.pdfSha256.isEmpty())
        return std::nullopt;
    return line.pdfSha256 == reading.fileSha256;
}

// The verdict with the PDF's name in the place of its first %1, and nowhere else: what a
// message or a damaged file put into it is not filled in.
QString named(QString verdict, const QString &name) { return verdict.replace(verdict.indexOf(u"%1"), 2, name); }

// The ledger's lines by PDF name: a name written again stands for its later lines, those of one
// time (a bundle names many messages at once).
QMap<QString, QList<LedgerLine>> linesByName(const QList<LedgerLine> &lines)
{
    QMap<QString, QList<LedgerLine>> listed;
    for (const LedgerLine &line : lines) {
        QList<LedgerLine> &ofName = listed[line.pdfName];
        if (!ofName.isEmpty() && ofName.last().writtenAt != line.writtenAt)
            ofName.clear();
        ofName.append(line);
    }
    return listed;
}

struct Tally {
    int whole = 0, missing = 0, changed = 0, unlisted = 0, failing = 0, unverifiable = 0;
    bool allWhole() const { return missing + changed + unlisted + failing + unverifiable == 0; }

    // One PDF's verdict (its name to fill in as %1), counted; `lines` are the ledger's of it (a
    // bundle's are many), if any.
    QString verdictOf(const ArchiveReading &reading, const QList<LedgerLine> *lines, bool hasLedger)
    {
        if (!reading.readable)
            return ++failing, QStringLiteral("not archival %1: ") + reading.failures.join(QStringLiteral("; "));
        for (const LedgerLine &line : lines ? *lines : QList<LedgerLine> {LedgerLine {}})
            if (const Done carried = checkCarriedMessage(reading, line.messageSha256); !carried.ok())
                return ++changed, QStringLiteral("changed      %1: ") + carried.text();
        const LedgerLine *unproven = nullptr;
        for (const LedgerLine &line : lines ? *lines : QList<LedgerLine> {}) {
            const std::optional<bool> proven = provesFile(reading, line);
            if (proven == false)
                return ++changed,
                       QStringLiteral("changed      %1: its bytes are not those written (the ledger's "
                                      "checksum of it differs)");
            if (!proven && !unproven)
                unproven = &line;
        }
        if (!reading.failures.isEmpty())
            return ++failing, QStringLiteral("not archival %1: ") + reading.failures.join(QStringLiteral("; "));
        if (hasLedger && !lines)
            return ++unlisted, QStringLiteral("unlisted     %1: the ledger does not name it");
        if (unproven)
            return ++unverifiable,
                   QStringLiteral("unverifiable %1: the ledger's line of message ") + unproven->uid
                       + QStringLiteral(" (") + unproven->account
                       + QStringLiteral(") carries no checksum of the PDF; it cannot be verified");
        return ++whole, QStringLiteral("whole        %1");
    }
    QString summary() const
    {
        return QStringLiteral("%1 whole, %2 missing, %3 changed, %4 unlisted, %5 not archival, %6 cannot be verified.")
            .arg(whole)
            .arg(missing)
            .arg(changed)
            .arg(unlisted)
            .arg(failing)
            .arg(unverifiable);
    }
};
} // namespace

int checkPdfFiles(const QStringList &paths, QTextStream &out)
{
    const std::vector<ArchiveReading> readings = readAll(paths);
    int failing = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const ArchiveReading &reading = readings[size_t(i)];
        const QString name = terminalSafe(paths[i]);
        if (reading.failures.isEmpty()) {
            out << name << QStringLiteral(": passes") << Qt::endl;
            continue;
        }
        ++failing;
        out << name << QStringLiteral(": fails") << Qt::endl;
        for (const QString &failure : reading.failures)
            out << QStringLiteral("  ") << terminalSafe(failure) << Qt::endl;
    }
    out << QStringLiteral("%1 of %2 PDF files pass.").arg(paths.size() - failing).arg(paths.size()) << Qt::endl;
    return failing == 0 ? ExitAllWritten : ExitSomeFailed;
}

int verifyFolder(const QString &folder, QTextStream &out)
{
    if (!QFileInfo(folder).isDir()) {
        out << terminalSafe(QStringLiteral("%1 is not a folder.").arg(folder)) << Qt::endl;
        return ExitUsage;
    }
    QList<LedgerLine> lines;
    QStringList warnings;
    if (const Done read = Ledger::readAll(folder, &lines, &warnings); !read.ok()) {
        out << terminalSafe(QStringLiteral("The ledger cannot be read: %1.").arg(read.text())) << Qt::endl;
        return ExitUsage;
    }
    for (const QString &warning : warnings)
        out << terminalSafe(warning) << Qt::endl;
    const bool hasLedger = QFileInfo::exists(QDir(folder).filePath(Ledger::fileName()));
    const QMap<QString, QList<LedgerLine>> listed = linesByName(lines);

    const QStringList present = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    QStringList paths;
    for (const QString &name : present)
        paths.append(QDir(folder).filePath(name));
    const std::vector<ArchiveReading> readings = readAll(paths);

    QMap<QString, QString> verdicts; // by name, so the report reads in order
    Tally tally;
    for (qsizetype i = 0; i < present.size(); ++i) {
        const ArchiveReading &reading = readings[size_t(i)];
        const auto line = listed.constFind(present[i]);
        // A link leading out of the folder is no PDF the folder holds, whatever it leads to.
        const QFileInfo file(QDir(folder).filePath(present[i]));
        const QString verdict = file.isSymLink() && QFileInfo(file.canonicalFilePath()).dir() != QDir(folder)
            ? (++tally.changed, QStringLiteral("changed      %1: it is a link to a file outside the folder"))
            : tally.verdictOf(reading, line == listed.constEnd() ? nullptr : &*line, hasLedger);
        verdicts.insert(present[i], named(verdict, present[i]));
    }
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        if (!verdicts.contains(it.key())) {
            ++tally.missing;
            const LedgerLine &line = it->last();
            const QString what = it->size() == 1 ? QStringLiteral("message %1").arg(line.uid)
                                                 : QStringLiteral("%1 messages").arg(it->size());
            verdicts.insert(it.key(),
                            QStringLiteral("missing      %1: %2 of %3, written %4")
                                .arg(it.key(), what, line.account, line.writtenAt));
        }
    for (const QString &verdict : std::as_const(verdicts))
        out << terminalSafe(verdict) << Qt::endl;
    if (!hasLedger)
        out << QStringLiteral("The folder has no ledger: each PDF was checked on its own, and a deleted one "
                              "cannot be noticed.")
            << Qt::endl;
    out << tally.summary() << Qt::endl;
    return tally.allWhole() ? ExitAllWritten : ExitSomeFailed;
}
