#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// QSettings writes a space in a key as "%20", the keys the user wrote by hand included
// ("CA File" would come back as "CA%20File"); it reads a plain space as well, so the keys go
// back to their spaces. A space at either end would be dropped on reading: those stay coded.
// The file's text with its keys' spaces back, or nothing when none was coded.
QByteArray withSpacesInKeys(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = in.readAll().split('\n');
    bool changed = false;
    for (QByteArray &line : lines) {
        const qsizetype equals = line.indexOf('=');
        const QByteArray key = line.left(equals);
        if (equals <= 0 || line.startsWith('[') || line.startsWith(';') || !key.contains("%20") || key.startsWith("%20")
            || key.endsWith("%20"))
            continue;
        line = QByteArray(key).replace("%20", " ") + line.mid(equals);
        changed = true;
    }
    return changed ? lines.join('\n') : QByteArray();
}

void keepSpacesInKeys(const QString &path)
{
    if (withSpacesInKeys(path).isEmpty())
        return; // most files: nothing to do, and no lock taken for it
    QLockFile lock(path + QStringLiteral(".lock")); // the one QSettings takes for the file
    if (!lock.lock())
        return;
    const QByteArray text = withSpacesInKeys(path); // read again under the lock
    QSaveFile out(path);
    if (!text.isEmpty() && out.open(QIODevice::WriteOnly)) {
        out.write(text);
        out.commit();
    }
}
} // namespace

SettingsStore::SettingsStore(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder)) { }

SettingsStore::~SettingsStore() = default;

QString SettingsStore::defaultFolder()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString SettingsStore::filePath(const QString &application) const
{
    return m_folder + QLatin1Char('/') + application + QStringLiteral(".ini");
}

QSettings &SettingsStore::settingsFor(const QString &application) const
{
    auto it = m_files.find(application);
    if (it == m_files.end()) {
        auto settings = std::make_unique<QSettings>(filePath(application), QSettings::IniFormat);
        it = m_files.emplace(application, std::move(settings)).first;
    }
    return *it->second;
}

QString SettingsStore::read(const QString &application, const QString &section, const QString &key,
                            const QString &defaultValue) const
{
    return settingsFor(application).value(section + QLatin1Char('/') + key, defaultValue).toString();
}

void SettingsStore::remove(const QString &application, const QString &section, const QString &key)
{
    QSettings &settings = settingsFor(application);
    settings.remove(section + QLatin1Char('/') + key);
    settings.sync();
}

bool SettingsStore::write(const QString &application, const QString &section, const QString &key, const QString &value)
{
    const QString path = filePath(application);
    QString reason;
    // A value the file holds already (one is written for every exported message) is left as
    // it is: each write costs file work on the window's thread (the spaces pass, permissions).
    const QVariant stored =
        QFileInfo::exists(path) ? settingsFor(application).value(section + QLatin1Char('/') + key) : QVariant();
    if (stored.typeId() == QMetaType::QString && stored.toString() == value) {
        emit valueWritten(application, section, key, value);
        return true;
    }
    if (!QDir().mkpath(m_folder)) {
        reason = QStringLiteral("the folder %1 cannot be created").arg(m_folder);
    } else {
        // Create the file private before the first value goes in, so the password is
        // never readable by others, not even for a moment.
        if (!QFileInfo::exists(path)) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.setPermissions(kOwnerOnly);
        } else {
            QFile::setPermissions(path, kOwnerOnly); // one an earlier version left open to others
        }
        QSettings &settings = settingsFor(application);
        settings.setValue(section + QLatin1Char('/') + key, value);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            reason = QStringLiteral("the file cannot be written");
        else
            keepSpacesInKeys(path);
        QFile::setPermissions(path, kOwnerOnly);
    }
    if (reason.isEmpty()) {
        emit valueWritten(application, section, key, value);
        return true;
    }
    if (!m_failureReported) {
        m_failureReported = true;
        emit writeFailed(QStringLiteral("Your settings cannot be saved to %1: %2. "
                                        "The program keeps working, but changes will be "
                                        "forgotten when it closes.")
                             .arg(path, reason));
    }
    return false;
}
