#pragma once
#include "platform/outcome.h"
#include "mail/net/oauthclient.h"
#include "platform/providerprofile.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// What the batch export is asked to do.
struct BatchOptions {
    QString user;
    QString out;
    QString from; // a mailbox file or folder read instead of a server; empty: the server
    QString host;
    int port = 995;
    bool imap = false; // IMAP instead of POP3
    // The IMAP folders read, each into a subfolder of `out`; none (and not all): INBOX into `out`.
    QStringList folders;
    bool allFolders = false;
    // A mailbox file's messages each into a subfolder named after its Gmail label.
    bool foldersFromLabels = false;
    bool noSubfolders = false; // a Maildir's subfolders are named, not read
    QString bundle; // every message into this one PDF, in `out`; empty: a PDF each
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
// What the arguments ask for: a run with its options, a text to show, or files to check.
using BatchCommand = std::variant<BatchOptions, BatchInfo, ArchiveCommand>;
// The command, or the reason the arguments are not usable.
Outcome<BatchCommand> parseBatchArguments(const QStringList &arguments, const ProviderProfile &defaults);
