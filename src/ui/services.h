#pragma once
#include "platform/environment.h"
#include "platform/messagebox.h"

#include <QPointer>
#include <QString>
#include <deque>
#include <memory>

class FolderPicker;
class QMessageBox;
class PrinterService;
class SettingsStore;

// Message boxes on the screen, modal to the application.
class QtMessageBoxService : public MessageBoxService {
public:
    using MessageBoxService::show;
    void show(const QString &text, BoxKind style, const QString &title) override;
    void showWithDetails(const QString &text, const QString &details, BoxKind style) override;
    void askLater(const QString &question, std::function<void(bool)> answered) override;
    void withdrawQuestion() override;

private:
    struct Box {
        QString text;
        BoxKind style;
        QString title;
        QString details;
    };
    void enqueue(Box box);
    void showNext();

    QPointer<QMessageBox> m_question; // the question asked without waiting, while it is up
    QPointer<QMessageBox> m_shown; // the box on the screen; the others wait their turn
    std::deque<Box> m_waiting;
};

class DesktopUrlOpener : public UrlOpener {
public:
    void open(const QString &url) override;
};

// The system services the windows use, each replaceable in tests.
struct Services {
    MessageBoxService *messageBox = nullptr;
    FolderPicker *folderPicker = nullptr;
    PrinterService *printers = nullptr;
    UrlOpener *urlOpener = nullptr;
    SettingsStore *settings = nullptr;
};

// Owns the real implementations for the running program.
class DesktopServices {
public:
    DesktopServices();
    ~DesktopServices();
    Services services() const;

private:
    std::unique_ptr<MessageBoxService> m_messageBox;
    std::unique_ptr<FolderPicker> m_folderPicker;
    std::unique_ptr<PrinterService> m_printers;
    std::unique_ptr<UrlOpener> m_urlOpener;
    std::unique_ptr<SettingsStore> m_settings;
};
