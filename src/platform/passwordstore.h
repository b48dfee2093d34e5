#pragma once
#include <QString>

class SettingsStore;

// A secret the window remembers (the password as "Password", OAuth 2.0 tokens under their own
// key) of application "Quorvane", section "Vostrelle": in the desktop's keyring (Secret Service) when one answers, else in
// the settings file, which is made private before a password goes in. A password an earlier
// version left in the file moves into the keyring.
class PasswordStore {
public:
    explicit PasswordStore(SettingsStore &settings, const QString &key = QStringLiteral("Password"),
                           int keyringLimitMs = 3000);

    QString read();
    void write(const QString &password);
    // Whether the keyring answered; decided by the first read or write.
    bool usesKeyring();

private:
    enum class Keyring { Unknown, Present, Absent };
    bool keyringWrite(const QString &password);
    void fileWrite(const QString &password);

    SettingsStore &m_settings;
    QString m_key;
    int m_limitMs;
    Keyring m_keyring = Keyring::Unknown;
};
