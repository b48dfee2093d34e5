#include "archivecheck.h"
#include "batchexport.h"
#include "terminalinput.h"
#include "export/ledger.h"
#include "pdf/pdfpreflight.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>
#include <QThreadPool>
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

// What is wrong with the message a PDF carries, against what was recorded of it; empty when
// nothing is.
QString messageProblem(const ArchiveReading &reading, const QString &ledgerSha256)
{
    if (!reading.carriesMessage)
        return QStringLiteral("it carries no message");
    if (!ledgerSha256.isEmpty() && !reading.carriedMessages.contains(ledgerSha256))
        return QStringLiteral("its message does not match the checksum in the ledger");
    // A bundle records its messages' checksums in the ledger alone.
    if (reading.recordedSha256.isEmpty() && ledgerSha256.isEmpty() && reading.carriedMessages.size() <= 1)
        return QStringLiteral("no checksum of its message was recorded");
    if (!reading.recordedSha256.isEmpty() && reading.carriedSha256 != reading.recordedSha256)
        return QStringLiteral("its message does not match the checksum it records");
    return {};
}
// What is wrong with the PDF's own bytes against the ledger's line of it: changed since it
// was written, or a line that carries no checksum of it (an earlier version's, or one forged),
// which proves nothing; empty when the line proves the file.
QString fileProblem(const ArchiveReading &reading, const LedgerLine &line)
{
    if (line.pdfSha256.isEmpty())
        return QStringLiteral("the ledger's line of message %1 (%2) carries no checksum of the PDF")
            .arg(line.uid, line.account);
    if (line.pdfSha256 != reading.fileSha256)
        return QStringLiteral("its bytes are not those written (the ledger's checksum of it differs)");
    return {};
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
            if (const QString problem = messageProblem(reading, line.messageSha256); !problem.isEmpty())
                return ++changed, QStringLiteral("changed      %1: ") + problem;
        QString unproven;
        for (const LedgerLine &line : lines ? *lines : QList<LedgerLine> {}) {
            const QString problem = fileProblem(reading, line);
            if (!problem.isEmpty() && !line.pdfSha256.isEmpty())
                return ++changed, QStringLiteral("changed      %1: ") + problem;
            unproven = unproven.isEmpty() ? problem : unproven;
        }
        if (!reading.failures.isEmpty())
            return ++failing, QStringLiteral("not archival %1: ") + reading.failures.join(QStringLiteral("; "));
        if (hasLedger && !lines)
            return ++unlisted, QStringLiteral("unlisted     %1: the ledger does not name it");
        if (!unproven.isEmpty())
            return ++unverifiable,
                   QStringLiteral("unverifiable %1: ") + unproven + QStringLiteral("; it cannot be verified");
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
    const QString unreadable = Ledger::readAll(folder, &lines, &warnings);
    if (!unreadable.isEmpty()) {
        out << terminalSafe(QStringLiteral("The ledger cannot be read: %1.").arg(unreadable)) << Qt::endl;
        return ExitUsage;
    }
    for (const QString &warning : warnings)
        out << terminalSafe(warning) << Qt::endl;
    const bool hasLedger = QFileInfo::exists(QDir(folder).filePath(Ledger::fileName()));
    // By PDF name: a name written again stands for its later lines, those of one time (a bundle
    // names many messages at once).
    QMap<QString, QList<LedgerLine>> listed;
    for (const LedgerLine &line : lines) {
        QList<LedgerLine> &ofName = listed[line.pdfName];
        if (!ofName.isEmpty() && ofName.last().writtenAt != line.writtenAt)
            ofName.clear();
        ofName.append(line);
    }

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
        verdicts.insert(present[i], verdict.arg(present[i]));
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
