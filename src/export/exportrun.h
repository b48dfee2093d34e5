#pragma once
#include "exportsession.h"
#include "foldermap.h"
#include "platform/outcome.h"

#include <QHash>
#include <QString>
#include <functional>
#include <map>
#include <memory>

// One export run's decisions, the same for the window and the batch program: the folder a
// message's PDF goes to (the run's folder, an IMAP folder's subfolder of it, or its label's),
// whether it is passed over (exported before, filtered out), and its job. The front ends
// start it and show what it says.
class ExportRun {
public:
    struct Options {
        ExportSession::Options session; // its folder: the run's output folder
        QString filter; // the messages kept; empty keeps all
        bool foldersFromLabels = false; // a mailbox file's messages go to their labels' subfolders
    };
    // What the run says on the way: a note for the user (damaged ledger lines passed over, old
    // lines trusted without proof), a folder it made.
    struct Hooks {
        std::function<void(const QString &note)> note;
        std::function<void(const QString &folder)> folderMade;
    };
    // What becomes of a message in hand.
    enum class Passing { Export, ExportedBefore, FilteredOut, NoFolder };
    struct Decision {
        Passing passing = Passing::Export;
        ExportSession *session = nullptr; // where it goes, when it is exported
    };

    ExportRun(Options options, Hooks hooks);
    ~ExportRun();
    ExportRun(const ExportRun &) = delete;
    ExportRun &operator=(const ExportRun &) = delete;

    // Opens the run's folder, or the subfolder of an IMAP folder (`folderPath`, its levels
    // separated by "/"), as where the messages go from now on; into a bundle, the folder only
    // names the messages' place in it.
    Done openFolder(const QString &folderPath = {});
    ExportSession *session() const { return m_session.get(); }
    // Each message's PDF goes into `staging` from now on, to be bound into one PDF; its label
    // then names its place in the bundle, not a folder.
    void stageForBundle(const QString &staging);
    Decision decide(const MessageRecord &message);
    // Where a message stands in a bundle's contents: its label, or the IMAP folder being read.
    QString placeInBundle(const MessageRecord &message) const;
    // The report's word for a message passed over: "skipped", "filtered out".
    static QString passingWord(Passing passing);

private:
    Outcome<std::unique_ptr<ExportSession>> openSession(const QString &folder);
    // The local folder of a server folder or label, as the output folder's map keeps it: no
    // two share a folder (or a ledger), and each stays where an earlier run put it.
    QString localFolderFor(const QString &path);

    Options m_options;
    Hooks m_hooks;
    QString m_staging;
    QString m_folderPath; // the IMAP folder being read, as openFolder() was given it
    std::unique_ptr<ExportSession> m_session;
    std::map<QString, std::unique_ptr<ExportSession>> m_labelSessions; // by subfolder; null: refused
    FolderMap m_folders;
};

// The label folder an exported Gmail message belongs in, from its X-Gmail-Labels header: the
// first label of the person's own ("Work/Clients"), else the first of the mailbox's ("Inbox",
// "Sent", "Archived"); markers such as "Unread", "Important" or "Category Updates" are no
// folders. Empty when the message has no labels.
QString gmailLabelFolder(const QString &labels);
