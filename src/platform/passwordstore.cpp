#include "passwordstore.h"
#include "settingsstore.h"

#include <QPointer>
#include <qt6keychain/keychain.h>

namespace {
const QString kService = QStringLiteral("Vostrelle");
const QString kApp = QStringLiteral("Quorvane");
const QString kSection = QStringLiteral("Vostrelle");

bool answered(const QKeychain::Job &job)
{
    return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
}
} // namespace

PasswordStore::PasswordStore(SettingsStore &settings, const QString &key, QObject *parent)
    : QObject(parent), m_settings(settings), m_key(key)
{
}

void PasswordStore::decide(bool present) { m_keyring = present ? Keyring::Present : Keyring::Absent; }

void PasswordStore::read(std::function<void(const QString &)> done)
{
    // Jobs belong to no one and delete themselves once answered: the keyring's library calls
    // back into the job it was given, so one deleted before its answer would be written to
    // after its end. A store gone meanwhile only misses the answer (a write is still done).
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(m_key);
    connect(job, &QKeychain::Job::finished, this, [this, job, done = std::move(done)] {
        const QString inFile = m_settings.read(kApp, kSection, m_key);
        decide(answered(*job));
        if (!usesKeyring())
            return done(inFile);
        // A password in the file was written by an earlier version, or while the keyring did
        // not answer: it is the latest, and moves into the keyring, out of the file.
        if (!inFile.isEmpty()) {
            write(inFile);
            return done(inFile);
        }
        done(job->error() == QKeychain::NoError ? job->textData() : QString());
    });
    job->start();
}

void PasswordStore::fileWrite(const QString &secret)
{
    if (secret.isEmpty()) {
        m_settings.write(kApp, kSection, m_key, secret);
        return;
    }
    // Asked without waiting; a later write meanwhile supersedes this one.
    m_fileAllowed([store = QPointer<PasswordStore>(this), secret, serial = m_writes](bool allowed) {
        if (store && allowed && serial == store->m_writes)
            store->m_settings.write(kApp, kSection, store->m_key, secret);
    });
}

void PasswordStore::write(const QString &secret)
{
    const quint64 serial = ++m_writes;
    if (m_keyring == Keyring::Absent)
        return fileWrite(secret);
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(m_key);
    job->setTextData(secret);
    connect(job, &QKeychain::Job::finished, this, [this, job, secret, serial] {
        if (job->error() != QKeychain::NoError) {
            decide(false); // it stopped answering: the file keeps the secret from now on
            if (serial == m_writes)
                fileWrite(secret);
            return;
        }
        decide(true);
        // Out of the file once the keyring holds it (a secret an earlier version kept there).
        if (!m_settings.read(kApp, kSection, m_key).isEmpty())
            m_settings.remove(kApp, kSection, m_key);
    });
    job->start();
}
