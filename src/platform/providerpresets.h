#pragma once
#include <QList>
#include <QString>
#include <optional>

// A mail provider as the presets file describes it.
struct ProviderPreset {
    QString key; // the section's name: what --provider takes
    QString name; // as people know it
    QString host;
    int port = 995;
    bool startTls = false; // a plain port, upgraded with STLS before anything else
    bool imap = false; // the server speaks IMAP (Protocol=imap), not POP3
    bool password = true; // signs in with a password (or an app password)
    bool oauth = false; // signs in with OAuth 2.0
    QString authorizationUrl;
    QString deviceUrl;
    QString tokenUrl;
    QString scope;
    bool pagesBySession = false; // a session lists only part of the mailbox
    QString caFile; // certificates to trust instead of the system's (a private server)
    QString clientId; // OAuth 2.0 client registered by the user; never shipped
    QString clientSecret; // where the provider requires one for desktop programs
};

// The presets shipped with the program (providers.ini among its data files), with the user's own
// file (~/.config/vostrelle/providers.ini) over them key by key; in the order the files list them.
QList<ProviderPreset> providerPresets();
std::optional<ProviderPreset> providerPreset(const QString &key);
