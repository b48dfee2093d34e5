#pragma once
#include <QObject>
#include <QString>
#include <functional>

class SettingsStore;

// A secret the window remembers (the password as "Password", OAuth 2.0 tokens under their own
// key) of application "Quorvane", section "Vostrelle": in the desktop's keyring (Secret Service)
// when one answers, else in the settings file, which is made private before a password goes in.
// A password an earlier version left in the file moves into the keyring. The keyring is asked
// through its asynchronous jobs: nothing waits for it, answers come back through callbacks, and
// jobs run one after another in the order they were asked.
class PasswordStore : public QObject {
    Q_OBJECT
public:
    explicit PasswordStore(SettingsStore &settings, const QString &key = QStringLiteral("Password"),
                           QObject *parent = nullptr);

    // `done` gets the secret once the keyring has answered (the file's when none answers).
    void read(std::function<void(const QString &)> done);
    // Stored in the keyring; in the file when the keyring does not take it and `fileAllowed`
    // says yes (forgetting, an empty secret, always reaches the file). A later write
    // supersedes one whose answer has not come yet.
    void write(const QString &secret);
    // Asked once the keyring failed a write of a secret, and answering when it may (through
    // the function it is given); the default allows the file at once.
    using Consent = std::function<void(std::function<void(bool)> answer)>;
    void setFileAllowed(Consent allowed) { m_fileAllowed = std::move(allowed); }
    // Whether the keyring answered the last question asked of it; false until one was answered.
    bool usesKeyring() const { return m_keyring == Keyring::Present; }

private:
    enum class Keyring { Unknown, Present, Absent };
    void decide(bool present);
    void fileWrite(const QString &secret);

    SettingsStore &m_settings;
    QString m_key;
    Keyring m_keyring = Keyring::Unknown;
    Consent m_fileAllowed = [](const std::function<void(bool)> &answer) { answer(true); };
    quint64 m_writes = 0;
};
