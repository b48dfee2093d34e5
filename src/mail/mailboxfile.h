#pragma once
#include "mail/messagesource.h"

#include <QString>
#include <optional>
#include <vector>

class QFile;
class QIODevice;

// Where one message lies in an mbox: its bytes after the "From " line, before the blank line
// that parts it from the next.
struct MboxSpan {
    qint64 offset = 0;
    qint64 length = 0;
};

// Called now and then with the bytes read so far; false stops the reading.
using ReadProgress = std::function<bool(qint64 done, qint64 total)>;

// The messages of an mbox as mboxo, mboxrd and mboxcl2 write it (LF or CR LF), read a line at
// a time. A "From " line parts messages only where it looks like a separator (a time and a
// year) and follows a blank line or the end a Content-Length header names: a body line that
// merely starts with "From " stays in its message. Nothing when stopped.
std::optional<std::vector<MboxSpan>> splitMbox(QIODevice &mbox, const ReadProgress &progress = {});
// A message as it was before the mbox escaped it: each ">From " line, however many ">", loses one.
QByteArray unescapeMboxMessage(const QByteArray &stored);

// A mailbox on this computer: an mbox file, a Maildir (cur and new; tmp holds deliveries
// still being written), a folder of .eml files, or one message file. It is only read; an mbox
// is listed by offsets and read a message at a time, never whole. Its messages have no ids:
// they are known by their contents.
class MailboxFile : public MessageSource {
public:
    // `withSubfolders`: a Maildir++ root also names its subfolders (".Sent", ".Archive.2026").
    explicit MailboxFile(QString path, ReadProgress progress = {}, bool withSubfolders = false);

    MailResult signIn() override;
    const QList<MailboxEntry> &mailbox() const override { return m_mailbox; }
    MailResult fetch(const QList<qint32> &numbers, const Deliver &deliver) override;
    bool pipelines() const override { return false; }
    void signOut() override { }
    // A Maildir++ root's subfolders, each read by a MailboxFile of its own (maildirSubfolder()).
    QList<MailFolder> folders() const override { return m_folders; }
    QString placeOf(qint32 number) const override;

private:
    struct Stored {
        QString file;
        qint64 offset = 0;
        qint64 length = 0;
    };
    MailResult listMbox(QFile &file);
    void listFolder(const QStringList &folders, const QStringList &nameFilters);
    MailResult read(const Stored &stored, QByteArray *raw) const;
    MailResult failure(const QString &why) const;
    void listSubfolders();

    QString m_path;
    ReadProgress m_progress;
    bool m_mbox = false;
    std::vector<Stored> m_stored;
    QList<MailboxEntry> m_mailbox;
    bool m_withSubfolders = false;
    QList<MailFolder> m_folders;
};

// Where the messages of `folder` lie under the mailbox at `root`: the Maildir++ subfolder of
// that name, or the mailbox itself for INBOX or none.
QString maildirSubfolder(const QString &root, const QString &folder);
