#pragma once
#include "services.h"
#include "export/pageprinter.h"
#include "mail/messagerecord.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace Ui { class PreviewWindow; }
using PagePrinterResult = PagePrinter::Result;
class ContentPolicy;
class PageComposer;
class PageSchemeHandler;
class PdfWriter;
class QToolBar;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// "Mail Preview": shows the selected messages one at a time and prints them to PDF files.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    enum ToolbarButton { ExportOne = 1, ExportAll = 2, PageSetup = 3, Previous = 5, Next = 6 };

    PreviewWindow(const Services &services, PdfWriter &writer, QWidget *parent = nullptr);
    ~PreviewWindow() override;

    bool PrintAsHTML = true;
    QString SavePDFLocation;

    // Shows the messages, the first one first; they are shared with the list, not copied.
    void Form_Load(const std::vector<MessageRef> &selectedMessages);
    void Toolbar1_ButtonClick(int index);
    void CreateHTMLFile();
    void CreatePDF_File();
    void Navigate();

    int CurrentIndex() const { return m_currentIndex; }
    int MessageCount() const { return int(m_messages.size()); }
    const std::vector<MessageRef> &messages() const { return m_messages; }
    QString PagePath() const { return m_pagePath; }
    QString lastPdfPath() const { return m_lastPdfPath; }
    bool exporting() const { return m_exporting; }
    bool browserBusy() const;
    QWebEngineView *browser() const { return m_browser1; }
    // Ends the work in hand at once, its job given up (the program is closing).
    void giveUp();
    // How long a page may take to load before it is printed with what has arrived.
    void setLoadLimit(int ms);
    // The page template and the work page, instead of those beside the program.
    void setPageFiles(const QString &templatePath, const QString &workPath);

signals:
    void beeped();
    // After every export command, with whether every PDF was written.
    void exportFinished(bool allWritten);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void exportShown();
    void exportAll();
    void showPageSetup();
    void move(int step);
    void beep();
    // Prints what the view shows to the program's default printer.
    PagePrinterResult printShown(QWebEngineView *view, PagePrinter &printer);
    QString failureText(const QStringList &failures) const;

    std::unique_ptr<Ui::PreviewWindow> ui;
    Services m_services;
    PdfWriter &m_writer;
    std::unique_ptr<PageComposer> m_composer;
    EventWait m_printerWait;
    QWebEngineProfile *m_profile;
    PageSchemeHandler *m_scheme;
    ContentPolicy *m_policy;
    QToolBar *m_toolbar;
    QWebEngineView *m_browser1;
    QWebEngineView *m_browser2;
    PagePrinter *m_printer1;
    PagePrinter *m_printer2;
    bool m_exporting = false;
    bool m_exportingAll = false;
    bool m_givenUp = false;
    bool m_closing = false;

    std::vector<MessageRef> m_messages;
    int m_currentIndex = 1;
    QString m_pagePath;
    QString m_lastPdfPath;
    QString m_handOverError;
};
