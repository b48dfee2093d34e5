#pragma once
#include "mail/net/oauthclient.h"
#include "platform/passwordstore.h"

#include <QObject>
#include <QPointer>
#include <optional>

class BrowserSignIn;
class UrlOpener;

// The window's OAuth 2.0 access token for one provider and person: the kept one while it is
// fresh, else renewed with the kept refresh token, else got anew through the browser. Tokens are
// kept in the desktop's keyring (a private settings file when none answers), never shown.
class OAuthAccess : public QObject {
    Q_OBJECT
public:
    OAuthAccess(const OAuthProvider &provider, const QString &providerKey, SettingsStore &settings, UrlOpener &browser,
                QObject *parent = nullptr);
    ~OAuthAccess() override;

    // ready or failed follows, once; browserOpened first when the person has to sign in.
    void obtain(const QString &user);
    // Nothing follows the request in hand.
    void cancel();

signals:
    void ready(const QString &accessToken);
    void failed(const QString &why);
    void browserOpened();

private:
    void signInWithBrowser();
    void renewOrAsk(const std::optional<OAuthTokens> &tokens);
    void keep(const OAuthTokens &tokens);
    void refused(OAuthFailure kind, const QString &why);

    OAuthProvider m_provider;
    QString m_providerKey;
    SettingsStore &m_settings;
    UrlOpener &m_browser;
    QString m_user;
    QPointer<QObject> m_request; // the renewal or browser sign-in in hand
    PasswordStore *m_kept = nullptr; // where this person's tokens for this provider are kept
    quint64 m_asked = 0; // which request a keyring answer belongs to
};

// A provider's OAuth 2.0 endpoints with the client that asks them.
struct ProviderPreset;
OAuthProvider oauthProviderOf(const ProviderPreset &preset, const QString &clientId);
