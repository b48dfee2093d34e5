#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPageLayout>
#include <QPointer>

class QWebEnginePage;

// Prints a loaded message page to PDF bytes. Content wider than the paper is scaled down to fit
// it; a long text is printed in passes (progressed after each), since the engine holds every
// page of a print in memory. Deleting the object gives the print up: nothing more comes of it.
class PassPrint : public QObject {
    Q_OBJECT
public:
    // The engine's collector lets the pages printed before pile up for a while: collected after
    // every few prints, the renderer stays near its floor (the window's Export All of 1000
    // messages peaked 55 MB lower, at no cost in time).
    static constexpr quint64 collectEvery = 20;
    // `collect`: the engine's garbage is collected first.
    PassPrint(QWebEnginePage *page, const QPageLayout &layout, bool collect, QObject *parent = nullptr);
    void start();

signals:
    void progressed();
    // The printed passes in order; `ok` is false when the engine gave no PDF.
    void finished(const QList<QByteArray> &passes, bool ok);
    // Not printed: the page would take the engine too long to lay out (why, in words).
    void refused(const QString &why);

private:
    void printPass();

    QPointer<QWebEnginePage> m_page;
    QPageLayout m_layout;
    bool m_collect;
    int m_passes = 1;
    QList<QByteArray> m_printed;
};
