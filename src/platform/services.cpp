/*
 * Creates the desktop implementation of each service once and lends it out: the raw pointers
 * services() returns are valid only while this DesktopServices lives.
 */
#include "services.h"
#include "folderpicker.h"
#include "messagebox.h"
#include "printers.h"
#include "settingsstore.h"

#include <QDesktopServices>
#include <QUrl>

void DesktopUrlOpener::open(const QString &url) { QDesktopServices::openUrl(QUrl(url)); }

DesktopServices::DesktopServices()
    : m_messageBox(std::make_unique<QtMessageBoxService>()),
      m_folderPicker(std::make_unique<DialogFolderPicker>()),
      m_printers(std::make_unique<SystemPrinters>()),
      m_urlOpener(std::make_unique<DesktopUrlOpener>()),
      m_settings(std::make_unique<SettingsStore>())
{
}

DesktopServices::~DesktopServices() = default;

Services DesktopServices::services() const
{
    // In the same order as the fields of Services.
    return {m_messageBox.get(), m_folderPicker.get(), m_printers.get(), m_urlOpener.get(),
            m_settings.get()};
}
