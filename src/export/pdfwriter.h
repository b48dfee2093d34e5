#pragma once
#include "mail/messagerecord.h"

#include <QObject>
#include <QPageLayout>
#include <functional>
#include <memory>

class QWebEnginePage;
class SettingsStore;

// The built-in virtual printer: each job becomes the PDF file named by "OutputFile", or the
// next free name after it when that name was taken meanwhile; an existing file is never
// replaced. A message's PDF carries the message's files and says whose it is.
class PdfWriter : public QObject {
    Q_OBJECT
public:
    explicit PdfWriter(SettingsStore &store, QObject *parent = nullptr);

    QPageLayout pageLayout() const { return m_layout; }
    void setPageLayout(const QPageLayout &layout) { m_layout = layout; }

    // Asks where a job goes when the hand-over does not say to skip asking; the answer
    // is a path, or empty to cancel. Without one such a job fails.
    using SaveAsAsker = std::function<QString(const QString &suggested)>;
    void setSaveAsAsker(SaveAsAsker asker) { m_askSaveAs = std::move(asker); }

    // Starts a job for the page showing `message`; jobFinished follows, once, for every job
    // started and not abandoned. Content wider than the paper is scaled down to fit it; a
    // long text is printed in parts (jobProgressed after each) and joined.
    void print(QWebEnginePage *page, MessageRef message = {});
    // Gives up the job in progress: whatever the engine delivers for it later is dropped,
    // so a job reported as failed never leaves a file behind.
    void abandon() { ++m_job; }

signals:
    // `path` is the file the job wrote, or tried to write.
    void jobFinished(const QString &path, bool ok, const QString &error);
    // A long job printed one more of its parts.
    void jobProgressed();

private:
    struct Job;
    void printPass(const std::shared_ptr<Job> &job);
    void finish(const Job &job);

    SettingsStore &m_store;
    SaveAsAsker m_askSaveAs;
    QPageLayout m_layout;
    quint64 m_job = 0;
};
