#pragma once
#include <QObject>
#include <QPageLayout>

class QWebEnginePage;
class QWidget;
class SettingsStore;

// The built-in virtual printer: each job becomes the PDF file named by "OutputFile".
// A file that exists is never replaced; the job then fails with the reason.
class PdfWriter : public QObject {
    Q_OBJECT
public:
    explicit PdfWriter(SettingsStore &store, QObject *parent = nullptr);

    QPageLayout pageLayout() const { return m_layout; }
    void setPageLayout(const QPageLayout &layout) { m_layout = layout; }

    // Starts a job for the page; jobFinished follows, once, for every job started and
    // not abandoned.
    void print(QWebEnginePage *page, QWidget *dialogParent = nullptr);
    // Gives up the job in progress: whatever the engine delivers for it later is dropped,
    // so a job reported as failed never leaves a file behind.
    void abandon() { ++m_job; }

signals:
    void jobFinished(const QString &path, bool ok, const QString &error);

private:
    void finish(const QString &path, const QByteArray &pdf);

    SettingsStore &m_store;
    QPageLayout m_layout;
    quint64 m_job = 0;
};
