#pragma once
#include "mail/net/oauthclient.h"

#include <QObject>
#include <QTimer>

class LoopbackRedirect;
class QUrlQuery;
class UrlOpener;

// Signs a person in through their browser: the authorization code grant with PKCE (RFC 7636)
// and a redirect to a port on this machine (RFC 8252), so the program never sees the password.
// The browser is opened through the desktop; Stop or the time limit ends the wait.
class BrowserSignIn : public QObject {
    Q_OBJECT
public:
    BrowserSignIn(const OAuthProvider &provider, UrlOpener &browser, QObject *parent = nullptr);
    ~BrowserSignIn() override;

    // tokensReady or failed follows, once.
    void start(const QString &user, int limitSeconds = 300);
    void cancel();

    // The address the browser is sent to; empty until started.
    QUrl authorizationAddress() const { return m_address; }

signals:
    void tokensReady(const OAuthTokens &tokens);
    void failed(OAuthFailure kind, const QString &why);

private:
    void callback(const QUrlQuery &answer);
    void fail(OAuthFailure kind, const QString &why);

    OAuthProvider m_provider;
    UrlOpener &m_browser;
    OAuthClient *m_client;
    LoopbackRedirect *m_redirect = nullptr;
    QTimer m_limit;
    QString m_state;
    QString m_verifier;
    QString m_redirectUri;
    QUrl m_address;
};

// The PKCE pair: a random verifier and its S256 challenge.
QString pkceVerifier();
QString pkceChallenge(const QString &verifier);
