#pragma once
#include <QString>

class SettingsStore;

// The provider's values: built-in defaults, each overridable in the settings store
// (application "Quorvane", section "Provider"); the program never writes them.
struct ProviderProfile {
    QString host = QStringLiteral("pop.mail.tarvel.com");
    int port = 995;
    QString domain1 = QStringLiteral("@tarvel.com");
    QString domain2 = QStringLiteral("@tarvelmail.com");
    QString countryDomain = QStringLiteral("tarvel.co.uk");
    QString caFile;
    bool startTls = false; // a plain port, encrypted with STLS before signing in
    bool imap = false; // the server speaks IMAP; never from the settings' [Provider]
    QString mailboxPath; // a mailbox file read instead of the server; never from the settings' [Provider]
    QString clientId; // registered with the provider for OAuth 2.0; never shipped with the program

    static ProviderProfile load(const SettingsStore &store);
};
