#pragma once
#include "app/batch/batchoptions.h"
#include "mail/net/mailaccount.h"
#include "mime/messagerecord.h"
#include "mail/messagesource.h"
#include "mail/net/oauthclient.h"
#include "platform/providerprofile.h"
#include "app/batch/runreport.h"

#include <QElapsedTimer>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QTextStream;

struct BatchSummary {
    int fetched = 0;
    int written = 0;
    int failed = 0;
    int asText = 0; // written as text: the page as a browser draws it could not be printed
    int skipped = 0;
};

struct ExportJob;
struct ExportResult;
class ExportPipeline;
class ExportRun;
class MailRun;
class MailThread;
class QWebEngineProfile;
class QWidget;
class PdfBundle;
#include "mail/net/mailresult.h"

// Fetches the messages on the mail thread and writes each as a PDF through the export
// pipeline, keeping only the few messages in hand in memory.
class BatchExport : public QObject {
    Q_OBJECT
public:
    BatchExport(const BatchOptions &options, QTextStream &err, QObject *parent = nullptr);
    ~BatchExport() override;
    // Starts the run; finished follows once, with the program's exit status.
    void start(const QString &password, const QString &accessToken = {});
    // The next session signs in with this token (after tokenWanted).
    void continueWithToken(const QString &accessToken);
    bool started() const { return m_mailThread != nullptr; }
    BatchSummary summary() const { return m_summary; }
    const BatchOptions &options() const { return m_options; }

signals:
    void finished(int exitStatus);
    // A later session of an OAuth 2.0 run: the token may have expired since the first.
    void tokenWanted();
    // The server refused the token in hand: a renewed one is wanted, once a run.
    void tokenRefused();

private:
    // Signs in and lists the mailbox; a provider that pages gets one session after another.
    void startSession();
    // The output folder, or an IMAP folder's subfolder of it (made when missing), its ledger
    // and the report; false (and why, on the error stream) when the run cannot have them.
    bool openFolderAndReport(const QString &folderPath);
    std::unique_ptr<ExportRun> makeExportRun();
    // The next folder of an IMAP run: its subfolder, its ledger, its session.
    void nextFolder();
    void signInFailed(const MailResult &why);
    // A folder that could not be read or written: a report row; the run ends with exit 1.
    void folderFailed(const QString &folder);
    void foldersListed(const QList<MailFolder> &folders);
    // The messages of the folder just read that earlier runs exported and the server no longer
    // holds: a report row each, and a line.
    void reportGone();
    void signedIn(qint32 count, const QStringList &uids);
    void arrived(const MessageRecord &record);
    void fetchFailed(qint32 number, const MailResult &why);
    void exported(const ExportJob &job, const ExportResult &result);
    void checkDone();
    // Binds the messages written into the bundle, once all are; checkDone follows.
    void writeBundle();
    void bundleWritten(const ExportResult &result);
    void end(int exitStatus);
    static RunReport::Row rowOf(const MessageRecord &r, const QString &status, const QString &pdf,
                                const QString &error);
    void reportRow(const MessageRecord &r, const QString &status, const QString &pdf = {}, const QString &error = {});
    void fail(const MessageRecord &r, const QString &path, const QString &reason);
    void showProgress();

    BatchOptions m_options;
    QTextStream &m_err;
    BatchSummary m_summary;
    std::unique_ptr<ExportRun> m_exportRun;
    std::unique_ptr<RunReport> m_report;
    std::unique_ptr<MailThread> m_mailThread;
    std::shared_ptr<MailRun> m_run;
    std::unique_ptr<QWebEngineProfile> m_profile;
    ExportPipeline *m_pipeline = nullptr;
    std::unique_ptr<QWidget> m_viewOwner; // holds the export pages' hidden views
    QStringList m_uids;
    static constexpr int kMostSessions = 100;
    MailAccount m_account; // what every session signs in with
    QList<MailFolder> m_folderQueue; // the IMAP folders still to read
    int m_sessions = 0;
    int m_foldersFailed = 0;
    bool m_tokenRenewed = false; // after the server refused a token
    int m_sessionNew = 0; // messages the latest session listed that this run had not fetched
    QSet<QString> m_fetchedUids;
    QElapsedTimer m_clock;
    int m_total = 0;
    int m_done = 0;
    bool m_mailDone = false;
    bool m_goneSaid = false; // of the session's folder
    QString m_idScope; // what the ids of the session's folder share, where they are kept for good
    bool m_ended = false;
    QString m_folderFailure; // why the output folder takes no more files, once it does not
    // Its rows wait in the report until the bundle is written (or is not).
    QList<RunReport::Row> m_bundleRows;
    bool m_bundleDone = false;
    std::unique_ptr<PdfBundle> m_bundle; // last: a bundle being written is waited for first
};
