#include "passwordstore.h"
#include "eventpump.h"
#include "settingsstore.h"

#include <qt6keychain/keychain.h>

namespace {
const QString kService = QStringLiteral("Vostrelle");
const QString kApp = QStringLiteral("Quorvane");
const QString kSection = QStringLiteral("Vostrelle");

// Runs a keyring job to its end (or the limit); false when it did not finish in time.
bool finish(QKeychain::Job &job, int limitMs)
{
    bool done = false;
    EventWait wait;
    QObject::connect(&job, &QKeychain::Job::finished, [&] {
        done = true;
        wait.wake();
    });
    job.setAutoDelete(false);
    job.start();
    return wait.until([&] { return done; }, limitMs);
}
} // namespace

PasswordStore::PasswordStore(SettingsStore &settings, const QString &key, int keyringLimitMs)
    : m_settings(settings), m_key(key), m_limitMs(keyringLimitMs)
{
}

bool PasswordStore::usesKeyring()
{
    if (m_keyring == Keyring::Unknown)
        (void)read();
    return m_keyring == Keyring::Present;
}

QString PasswordStore::read()
{
    const QString inFile = m_settings.read(kApp, kSection, m_key);
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(m_key);
    const bool answered = finish(job, m_limitMs);
    const bool present = answered && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
    m_keyring = present ? Keyring::Present : Keyring::Absent;
    if (!present)
        return inFile;
    // A password in the file was written by an earlier version, or while the keyring did
    // not answer: it is the latest, and moves into the keyring, out of the file.
    if (!inFile.isEmpty()) {
        if (keyringWrite(inFile))
            m_settings.remove(kApp, kSection, m_key);
        return inFile;
    }
    return job.error() == QKeychain::NoError ? job.textData() : QString();
}

bool PasswordStore::keyringWrite(const QString &password)
{
    QKeychain::WritePasswordJob job(kService);
    job.setKey(m_key);
    job.setTextData(password);
    return finish(job, m_limitMs) && job.error() == QKeychain::NoError;
}

void PasswordStore::fileWrite(const QString &password) { m_settings.write(kApp, kSection, m_key, password); }

void PasswordStore::write(const QString &password)
{
    if (usesKeyring() && keyringWrite(password))
        return;
    m_keyring = Keyring::Absent; // it stopped answering: the file keeps the password from now on
    fileWrite(password);
}
