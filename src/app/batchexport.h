#pragma once
#include "mail/mailaccount.h"
#include "mail/messagerecord.h"
#include "mail/oauthclient.h"
#include "platform/providerprofile.h"

#include <QElapsedTimer>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QTextStream;

// What the batch export is asked to do.
struct BatchOptions {
    QString user;
    QString out;
    QString host;
    int port = 995;
    QString caFile;
    bool startTls = false; // a plain port, encrypted with STLS before signing in
    QString passwordFile;
    bool textOnly = false;
    bool remoteImages = false;
    bool skipExported = false;
    bool saveAttachments = false; // each attachment also as a file, in a folder beside its PDF
    QString report; // the run report's CSV file, or none
    bool nameByMessageDate = false; // stamp names with the message's date, not the export's
    std::optional<QPair<QString, QString>> range;
    QString filter;
    bool quiet = false;
    bool verbose = false; // the server conversation (secrets masked) and each export's steps
    int timeoutSeconds = 0; // connecting, and a transfer that receives nothing; 0: 20 and 60 s
    int printLimitSeconds = 45; // a page that prints longer is printed as text instead
    int jobs = 2; // pages laid out at once
    // OAuth 2.0: sign in with a token instead of the password; --login gets the tokens.
    bool oauth = false;
    bool login = false;
    OAuthProvider oauthProvider;
    QString clientSecretFile;
    QString tokenFile;
    bool pagesBySession = false; // the provider lists part of the mailbox per session
};

enum BatchExit {
    ExitAllWritten = 0,
    ExitSomeFailed = 1,
    ExitUsage = 2,
    ExitSignInRefused = 3,
    ExitUnreachable = 4,
    ExitTryLater = 75 /* as sysexits' EX_TEMPFAIL */
};

QString batchUsage();
QString batchVersion();
// What --help or --version asks to be shown.
struct BatchInfo {
    QString text;
};
// --check FILE... or --verify FOLDER: files already written are checked, nothing is fetched.
struct ArchiveCommand {
    bool verify = false;
    QStringList paths; // the files to check, or the folder to verify
};
// The options, the text asked for, or the reason the arguments are not usable.
std::variant<BatchOptions, BatchInfo, ArchiveCommand, QString> parseBatchArguments(const QStringList &arguments,
                                                                                   const ProviderProfile &defaults);
// VOSTRELLE_PASSWORD, removed from the environment so that no process started later (the
// web engine's helpers parse hostile HTML) inherits it.
std::optional<QString> takePasswordFromEnvironment();
// From the password file, else the environment's, else one line of `input` (asked for with
// echo off on a terminal); nothing when the file cannot be read or others can read it.
// The first line of a file only its owner may read or change; nothing (and why) otherwise.
std::optional<QString> readPrivateLine(const QString &path, const QString &what, QString *error);
std::optional<QString> readPassword(const BatchOptions &options, const std::optional<QString> &fromEnvironment,
                                    QTextStream &input, QString *error);
// Mail text fit for a terminal: control and format characters escaped.
QString terminalSafe(const QString &text);

struct BatchSummary {
    int fetched = 0;
    int written = 0;
    int failed = 0;
    int skipped = 0;
};

struct ExportJob;
struct ExportResult;
class ExportPipeline;
class ExportSession;
class MailRun;
class MailThread;
class QWebEngineProfile;
class QWidget;
class RunReport;
class MailResult;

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

signals:
    void finished(int exitStatus);
    // A later session of an OAuth 2.0 run: the token may have expired since the first.
    void tokenWanted();

private:
    // Signs in and lists the mailbox; a provider that pages gets one session after another.
    void startSession();
    // The output folder (made when missing), its ledger and the report; false (and why, on the
    // error stream) when the run cannot have them.
    bool openSessionAndReport();
    void signInFailed(const MailResult &why);
    void signedIn(qint32 count, const QStringList &uids);
    void arrived(const MessageRecord &record);
    void fetchFailed(qint32 number, const MailResult &why);
    void exported(const ExportJob &job, const ExportResult &result);
    void checkDone();
    void end(int exitStatus);
    void reportRow(const MessageRecord &r, const QString &status, const QString &pdf = {}, const QString &error = {});
    void fail(const MessageRecord &r, const QString &path, const QString &reason);
    void showProgress();

    BatchOptions m_options;
    QTextStream &m_err;
    BatchSummary m_summary;
    std::unique_ptr<ExportSession> m_session;
    std::unique_ptr<RunReport> m_report;
    std::unique_ptr<MailThread> m_mailThread;
    std::shared_ptr<MailRun> m_run;
    std::unique_ptr<QWebEngineProfile> m_profile;
    ExportPipeline *m_pipeline = nullptr;
    std::unique_ptr<QWidget> m_viewOwner; // holds the export pages' hidden views
    QStringList m_uids;
    static constexpr int kMostSessions = 100;
    MailAccount m_account; // what every session signs in with
    int m_sessions = 0;
    int m_sessionNew = 0; // messages the latest session listed that this run had not fetched
    QSet<QString> m_fetchedUids;
    QElapsedTimer m_clock;
    int m_total = 0;
    int m_done = 0;
    bool m_mailDone = false;
    bool m_ended = false;
    QString m_folderFailure; // why the output folder takes no more files, once it does not
};
