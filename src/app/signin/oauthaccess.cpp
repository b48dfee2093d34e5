/*
 * Gets one person's OAuth access token for one provider. obtain reads the kept tokens from a
 * PasswordStore, and renewOrAsk either hands back a fresh access token, renews it with the refresh
 * token, or starts a browser sign-in. Renewal and sign-in both end in keep, which stores the new
 * tokens and emits ready, or in refused, which emits failed. m_asked and m_request tie each answer
 * to the request in hand, and cancel bumps the one and detaches the other, so late answers are
 * dropped.
 */
#include "oauthaccess.h"
#include "app/signin/browsersignin.h"
#include "platform/providerpresets.h"

OAuthProvider oauthProviderOf(const ProviderPreset &preset, const QString &clientId)
{
    return {QUrl(preset.deviceUrl), QUrl(preset.tokenUrl),        preset.scope, clientId,
            preset.clientSecret,    QUrl(preset.authorizationUrl)};
}

OAuthAccess::OAuthAccess(const OAuthProvider &provider, const QString &providerKey, SettingsStore &settings,
                         UrlOpener &browser, QObject *parent)
    : QObject(parent), m_provider(provider), m_providerKey(providerKey), m_settings(settings), m_browser(browser)
{
}

OAuthAccess::~OAuthAccess() { cancel(); }

void OAuthAccess::cancel()
{
    ++m_asked; // a keyring answer still on its way is for a request no longer in hand
    if (m_request) {
        // Disconnecting first means that the request's own signals, even ones emitted while it is
        // being deleted, no longer reach this object.
        m_request->disconnect(this);
        m_request->deleteLater();
    }
}

void OAuthAccess::obtain(const QString &user)
{
    cancel();
    m_user = user;
    if (m_provider.clientId.isEmpty())
        return emit failed(QStringLiteral("Signing in to this provider needs the client ID you registered with it: "
                                          "ClientId in your providers.ini (the README says how)."));
    const QString key = QStringLiteral("OAuth %1 %2").arg(m_providerKey, m_user);
    // The store is made again only when the key changes, for example when another user is given.
    if (!m_kept || m_kept->objectName() != key) {
        m_kept = new PasswordStore(m_settings, key, this);
        m_kept->setObjectName(key);
    }
    m_kept->read([this, asked = m_asked](const QString &json) {
        // A cancel or a later obtain in the meantime has raised m_asked, so this answer is
        // dropped.
        if (asked == m_asked)
            renewOrAsk(tokensFromJson(json.toUtf8()));
    });
}

void OAuthAccess::renewOrAsk(const std::optional<OAuthTokens> &tokens)
{
    if (tokens && !tokens->wantsRenewal())
        return emit ready(tokens->accessToken);
    if (!tokens || tokens->refreshToken.isEmpty())
        return signInWithBrowser();
    auto *client = new OAuthClient(m_provider, this);
    m_request = client;
    connect(client, &OAuthClient::tokensReady, this, &OAuthAccess::keep);
    // A renewal the provider refuses (revoked, password changed) asks the person again.
    connect(client, &OAuthClient::failed, this, [this](OAuthFailure kind, const QString &why) {
        // Any other failure ends the attempt without asking the person.
        if (kind == OAuthFailure::Refused)
            signInWithBrowser();
        else
            refused(kind, why);
    });
    client->refresh(tokens->refreshToken);
}

void OAuthAccess::signInWithBrowser()
{
    // This drops the refused renewal, which may be the sender of the signal being handled;
    // deleteLater allows that.
    cancel();
    auto *signIn = new BrowserSignIn(m_provider, m_browser, this);
    m_request = signIn;
    connect(signIn, &BrowserSignIn::tokensReady, this, &OAuthAccess::keep);
    connect(signIn, &BrowserSignIn::failed, this, &OAuthAccess::refused);
    emit browserOpened();
    signIn->start(m_user);
}

void OAuthAccess::keep(const OAuthTokens &tokens)
{
    // The finished request is detached before the tokens are written.
    cancel();
    m_kept->write(QString::fromUtf8(tokensToJson(tokens)));
    emit ready(tokens.accessToken);
}

void OAuthAccess::refused(OAuthFailure, const QString &why)
{
    cancel();
    emit failed(why);
}
