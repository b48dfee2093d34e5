/*
 * Reads and writes each SettingKey in the settings store under application "Quorvane" and the
 * key's section and name; booleans become "1"/"0" and byte arrays base64 text, so every value is
 * stored as a string.
 */
#include "appsettings.h"

namespace {
const QString kApplication = QStringLiteral("Quorvane");

template <class T> QString sectionOf(const SettingKey<T> &key) { return QString::fromLatin1(key.section); }
template <class T> QString nameOf(const SettingKey<T> &key) { return QString::fromLatin1(key.name); }
} // namespace

QString SettingsReader::get(const SettingKey<QString> &key, const QString &fallback) const
{
    return m_reader.read(kApplication, sectionOf(key), nameOf(key), fallback);
}

bool SettingsReader::get(const SettingKey<bool> &key) const
{
    // Passing the default as "1"/"0" makes a missing value read as the default; any other stored
    // text reads as false.
    return m_reader.read(kApplication, sectionOf(key), nameOf(key),
                         key.fallback ? QStringLiteral("1") : QStringLiteral("0"))
        == QLatin1String("1");
}

QByteArray SettingsReader::get(const SettingKey<QByteArray> &key) const
{
    const QString text = m_reader.read(kApplication, sectionOf(key), nameOf(key));
    // Empty text gives the key's default rather than an empty decoded array.
    return text.isEmpty() ? key.fallback : QByteArray::fromBase64(text.toLatin1());
}

bool AppSettings::set(const SettingKey<QString> &key, const QString &value)
{
    return m_store.write(kApplication, sectionOf(key), nameOf(key), value);
}

bool AppSettings::set(const SettingKey<bool> &key, bool on)
{
    return set(SettingKey<QString> {key.section, key.name, {}}, on ? QStringLiteral("1") : QStringLiteral("0"));
}

bool AppSettings::set(const SettingKey<QByteArray> &key, const QByteArray &value)
{
    return set(SettingKey<QString> {key.section, key.name, {}}, QString::fromLatin1(value.toBase64()));
}
