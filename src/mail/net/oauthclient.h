#pragma once
#include "platform/outcome.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The tokens of one account.
struct OAuthTokens {
    QString accessToken;
    QString refreshToken;
    QDateTime expires; // when the access token stops being accepted

    // Whether to renew before signing in: a token within five minutes of its end may expire
    // before the mail server is reached.
    bool wantsRenewal() const
    {
        return accessToken.isEmpty() || !expires.isValid() || QDateTime::currentDateTimeUtc().addSecs(300) >= expires;
    }
};

// Where a provider hands out tokens, and who asks for them.
struct OAuthProvider {
    QUrl deviceUrl;
    QUrl tokenUrl;
    QString scope;
    QString clientId;
    QString clientSecret; // only where the provider requires one
    QUrl authorizationUrl; // where a browser signs in (authorization code grant)
};

enum class OAuthFailure {
    Refused, // denied, revoked or expired: the person must sign in again
    Unreachable, // the endpoint could not be reached
    Garbled // the endpoint answered something that is not an OAuth answer
};

// Asks a provider's endpoints for tokens: the device authorization grant (RFC 8628) for a
// sign-in in a terminal, and the refresh grant for unattended runs. One request at a time;
// answers are read up to a bound.
class OAuthClient : public QObject {
    Q_OBJECT
public:
    explicit OAuthClient(OAuthProvider provider, QObject *parent = nullptr);
    ~OAuthClient() override;

    // deviceCode follows, then tokensReady once the person has signed in, or failed.
    void startDeviceLogin();
    void refresh(const QString &refreshToken);
    // The authorization code grant's second half (RFC 6749 4.1.3, with the PKCE verifier of RFC 7636).
    void exchangeCode(const QString &code, const QString &verifier, const QString &redirectUri);

signals:
    void deviceCode(const QString &userCode, const QString &verificationUrl);
    void tokensReady(const OAuthTokens &tokens);
    void failed(OAuthFailure kind, const QString &why);

private:
    using Answer = std::function<void(int status, const QJsonObject &json)>;
    void post(const QUrl &url, const QList<std::pair<QString, QString>> &fields, const Answer &answer);
    void pollDevice();
    // Tokens from a token endpoint's answer; the refresh token given when it names none.
    std::optional<OAuthTokens> tokensOf(const QJsonObject &json, const QString &refreshToken);

    OAuthProvider m_provider;
    QNetworkAccessManager *m_network;
    QTimer *m_poll;
    QString m_deviceCode;
    int m_intervalSeconds = 5;
    QDateTime m_deviceDeadline;
};

// Whether an endpoint may be used: HTTPS, or anything on this machine; a failure says why not.
Done checkEndpoint(const QUrl &url);

// Tokens as kept (JSON); nothing when the text holds none.
QByteArray tokensToJson(const OAuthTokens &tokens);
std::optional<OAuthTokens> tokensFromJson(const QByteArray &json);

// Tokens kept in a file only its owner can read (JSON). Nothing when there is no file; a
// failure when it cannot be read.
Outcome<std::optional<OAuthTokens>> readTokenFile(const QString &path);
// Writes the file whole (a temporary file renamed), mode 0600.
Done writeTokenFile(const QString &path, const OAuthTokens &tokens);
