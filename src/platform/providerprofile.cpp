#include "providerprofile.h"
#include "settingsstore.h"

ProviderProfile ProviderProfile::load(const SettingsStore &store)
{
    ProviderProfile p;
    auto value = [&](const char *key, const QString &fallback) {
        const QString v =
            store.read(QStringLiteral("Quorvane"), QStringLiteral("Provider"), QString::fromLatin1(key), fallback);
        return v.isEmpty() ? fallback : v;
    };
    p.host = value("Host", p.host);
    bool ok = false;
    const int port = value("Port", QString::number(p.port)).toInt(&ok);
    if (ok && port > 0 && port < 65536)
        p.port = port;
    p.domain1 = value("Domain1", p.domain1);
    p.domain2 = value("Domain2", p.domain2);
    p.countryDomain = value("CountryDomain", p.countryDomain);
    p.caFile = value("CA File", QString());
    p.clientId = value("Client ID", QString());
    p.startTls = value("STLS", QString()).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
    return p;
}
