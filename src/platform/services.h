#pragma once
#include <QString>
#include <memory>

class MessageBoxService;
class FolderPicker;
class PrinterService;
class SettingsStore;

// Opens a web address in the desktop's browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QString &url) = 0;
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
