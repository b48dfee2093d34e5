/*
 * Builds the provider list from two INI files read into one list in turn. The shipped file comes
 * first, then the user's, whose sections update a preset with the same key or are added at the
 * end. A value replaces a field only when it is not empty, so a user section can change a single
 * field.
 */
#include "providerpresets.h"
#include "environment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
QString userPresetsFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("vostrelle/providers.ini"));
}

// A value as written: QSettings would split one holding a comma into a list.
QString text(const QSettings &file, const QString &key)
{
    const QVariant v = file.value(key);
    // A value QSettings split at its commas, such as a scope list, is joined back with commas; any
    // other value is trimmed.
    return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString().trimmed();
}

void readInto(const QString &path, QList<ProviderPreset> &presets)
{
    if (!QFileInfo::exists(path))
        return;
    const QSettings file(path, QSettings::IniFormat);
    for (const QString &section : file.childGroups()) {
        // Sections match case-sensitively here, so a user section "Mail" adds an entry beside
        // "mail" instead of changing it.
        auto it =
            std::find_if(presets.begin(), presets.end(), [&](const ProviderPreset &p) { return p.key == section; });
        if (it == presets.end()) {
            presets.append(ProviderPreset {});
            // Taken again after the append, which may move the list's storage; a new preset starts
            // from the struct's defaults.
            it = presets.end() - 1;
            it->key = section;
            it->name = section;
        }
        ProviderPreset &p = *it;
        auto value = [&](const char *key, QString *into) {
            const QString v = text(file, section + QLatin1Char('/') + QLatin1String(key));
            if (!v.isEmpty())
                *into = v;
        };
        value("Name", &p.name);
        value("Host", &p.host);
        QString port, security, signIn, pages, protocol;
        value("Port", &port);
        value("Protocol", &protocol);
        if (!protocol.isEmpty())
            p.imap = protocol.compare(QLatin1String("imap"), Qt::CaseInsensitive) == 0;
        value("Security", &security);
        value("SignIn", &signIn);
        value("PagesBySession", &pages);
        // Port 0, a number above 65535 or text that is no number keeps the earlier port.
        if (const int n = port.toInt(); n > 0 && n < 65536)
            p.port = n;
        if (!security.isEmpty())
            p.startTls = security.compare(QLatin1String("stls"), Qt::CaseInsensitive) == 0;
        if (!signIn.isEmpty()) {
            // Both methods are set at once: "oauth" alone also turns password off.
            const QStringList methods = signIn.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            p.password = methods.contains(QLatin1String("password"));
            p.oauth = methods.contains(QLatin1String("oauth"));
        }
        if (!pages.isEmpty())
            p.pagesBySession = pages.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        value("AuthorizationUrl", &p.authorizationUrl);
        value("DeviceUrl", &p.deviceUrl);
        value("TokenUrl", &p.tokenUrl);
        value("Scope", &p.scope);
        value("CaFile", &p.caFile);
        value("ClientId", &p.clientId);
        value("ClientSecret", &p.clientSecret);
    }
}
} // namespace

QList<ProviderPreset> providerPresets()
{
    QList<ProviderPreset> presets;
    readInto(dataFile(QStringLiteral("providers.ini")), presets);
    readInto(userPresetsFile(), presets);
    return presets;
}

std::optional<ProviderPreset> providerPreset(const QString &key)
{
    for (const ProviderPreset &p : providerPresets())
        if (p.key.compare(key, Qt::CaseInsensitive) == 0)
            return p;
    return std::nullopt;
}
