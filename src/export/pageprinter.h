#pragma once
#include "mail/messagerecord.h"
#include "platform/eventpump.h"

#include <QObject>
#include <QString>

class PageSchemeHandler;
class PdfWriter;
class QWebEnginePage;

// Loads a composed work page into a browser page and prints it through the PDF writer,
// one job at a time, waiting (with window events processed) until each step is done.
class PagePrinter : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool ok = false;
        QString error;
        QString path = {}; // the file written, when the writer got that far
    };
    // A print job (or a part of one printed in parts) that takes longer than this is given up.
    static constexpr int printLimitMs = 120000;

    PagePrinter(QWebEnginePage *page, PageSchemeHandler &scheme, PdfWriter &writer, QObject *parent = nullptr);

    // A page whose remote parts hang is printed with what has arrived after this long.
    void setLoadLimit(int ms) { m_loadLimitMs = ms; }
    // Starts loading the page and returns at once; loading() tells when it is done.
    void navigate(const QString &pagePath);
    // Waits for the load. Returns false when the limit ran out and the load was stopped.
    bool waitLoaded();
    bool load(const QString &pagePath) { navigate(pagePath); return waitLoaded(); }

    // Starts printing the loaded page of `message` to `outputPath` (already handed over to the
    // writer) and returns at once. One job at a time per writer: wait for the last one first.
    void startPrint(const QString &outputPath, MessageRef message = {});
    Result waitPrinted();
    Result print(const QString &outputPath, MessageRef message = {})
    {
        startPrint(outputPath, std::move(message));
        return waitPrinted();
    }
    bool loading() const { return m_loading; }
    // Ends a wait for a page to load (the window is closing; a job in hand still finishes).
    void abort()
    {
        m_aborted = true;
        m_wait.wake();
    }
    // Ends every wait at once and gives up the job in hand, which then never writes its file.
    void giveUp()
    {
        m_givenUp = true;
        abort();
    }

private:
    QWebEnginePage *m_page;
    PageSchemeHandler &m_scheme;
    PdfWriter &m_writer;
    int m_loadLimitMs = 30000;
    bool m_loading = false;
    bool m_aborted = false;
    bool m_givenUp = false;
    bool m_printing = false;
    bool m_progressed = false;
    Result m_result;
    EventWait m_wait;
};
