/*
 * Fills a ProviderProfile from the settings, keeping the struct's built-in value wherever a
 * setting is empty.
 */
#include "providerprofile.h"
#include "appsettings.h"

ProviderProfile ProviderProfile::load(const SettingsStore &store)
{
    ProviderProfile p;
    const SettingsReader settings(store);
    auto value = [&](const SettingKey<QString> &key, const QString &fallback) {
        const QString v = settings.get(key);
        return v.isEmpty() ? fallback : v;
    };
    p.host = value(Setting::ProviderHost, p.host);
    bool ok = false;
    // The default port is the fallback, so an empty setting parses back to it; a value that is not
    // a number, or lies outside 1 to 65535, keeps the default.
    const int port = value(Setting::ProviderPort, QString::number(p.port)).toInt(&ok);
    if (ok && port > 0 && port < 65536)
        p.port = port;
    p.domain1 = value(Setting::ProviderDomain1, p.domain1);
    p.domain2 = value(Setting::ProviderDomain2, p.domain2);
    p.countryDomain = value(Setting::ProviderCountryDomain, p.countryDomain);
    p.caFile = settings.get(Setting::ProviderCaFile);
    p.clientId = settings.get(Setting::ProviderClientId);
    p.startTls = settings.get(Setting::ProviderStls).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
    return p;
}
