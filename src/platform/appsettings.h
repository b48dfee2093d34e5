#pragma once
#include "settingsstore.h"

#include <QByteArray>
#include <QString>

// Every value the program keeps, declared once with where it lives, its type and its default;
// read and written only through AppSettings, so no window holds a key of its own. The keys and
// their texts are those earlier versions wrote: files already on disk stay readable.
template <class T> struct SettingKey {
    const char *section; // of application "Quorvane"
    const char *name;
    T fallback;
};

namespace Setting {
// The main window's fields, as last typed or picked.
inline const SettingKey<QString> User {"Vostrelle", "User", {}};
inline const SettingKey<QString> Domain {"Vostrelle", "Domain", {}};
inline const SettingKey<QString> BackupPath {"Vostrelle", "Backup Path", {}}; // fallback: the desktop
inline const SettingKey<QString> ExportMode {"Vostrelle", "Export Mode", QStringLiteral("browser")}; // or "text"
inline const SettingKey<bool> RememberPassword {"Vostrelle", "Remember Password", true};
inline const SettingKey<bool> PasswordInFile {"Vostrelle", "Password In File", false}; // agreed to once
inline const SettingKey<QByteArray> WindowGeometry {"Vostrelle", "Window Geometry", {}};
inline const SettingKey<QByteArray> ListColumns {"Vostrelle", "List Columns", {}};
// The preview's switches.
inline const SettingKey<bool> RemoteImages {"Vostrelle", "Remote Images", false};
inline const SettingKey<bool> NameByMessageDate {"Vostrelle", "Name By Message Date", false};
inline const SettingKey<bool> SkipExported {"Vostrelle", "Skip Exported", false};
inline const SettingKey<QByteArray> PreviewGeometry {"Vostrelle", "Preview Geometry", {}};
// The splash: read as a number ("0" shows it), so a value that is none can be reported.
inline const SettingKey<QString> ShowAgain {"Vostrelle", "ShowAgain", QStringLiteral("0")};
inline const SettingKey<QString> DeveloperName {"Name", "Name2", {}}; // read only
// The provider's values a user may override; the program never writes them (ProviderProfile
// holds the built-in defaults).
inline const SettingKey<QString> ProviderHost {"Provider", "Host", {}};
inline const SettingKey<QString> ProviderPort {"Provider", "Port", {}};
inline const SettingKey<QString> ProviderDomain1 {"Provider", "Domain1", {}};
inline const SettingKey<QString> ProviderDomain2 {"Provider", "Domain2", {}};
inline const SettingKey<QString> ProviderCountryDomain {"Provider", "CountryDomain", {}};
inline const SettingKey<QString> ProviderCaFile {"Provider", "CA File", {}};
inline const SettingKey<QString> ProviderClientId {"Provider", "Client ID", {}};
inline const SettingKey<QString> ProviderStls {"Provider", "STLS", {}}; // "true": STLS on a plain port
// The server picked as "Other server…".
inline const SettingKey<QString> OtherHost {"Other Server", "Host", {}};
inline const SettingKey<QString> OtherPort {"Other Server", "Port", {}};
inline const SettingKey<QString> OtherSecurity {"Other Server", "Security", {}}; // "tls" or "stls"
inline const SettingKey<QString> OtherCaFile {"Other Server", "CA File", {}};
inline const SettingKey<QString> MailboxFile {"Mailbox File", "Path", {}}; // read instead of a server
} // namespace Setting

// The values read.
class SettingsReader {
public:
    explicit SettingsReader(const SettingsStore &store) : m_reader(store) { }

    QString get(const SettingKey<QString> &key) const { return get(key, key.fallback); }
    QString get(const SettingKey<QString> &key, const QString &fallback) const;
    bool get(const SettingKey<bool> &key) const;
    QByteArray get(const SettingKey<QByteArray> &key) const;

private:
    const SettingsStore &m_reader;
};

// The values read and written.
class AppSettings : public SettingsReader {
public:
    explicit AppSettings(SettingsStore &store) : SettingsReader(store), m_store(store) { }

    // False when the value could not be stored (the store says so once, through writeFailed).
    bool set(const SettingKey<QString> &key, const QString &value);
    bool set(const SettingKey<bool> &key, bool on); // kept as "1" or "0"
    bool set(const SettingKey<QByteArray> &key, const QByteArray &value); // kept in base64

private:
    SettingsStore &m_store;
};
