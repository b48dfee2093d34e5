/*
 * Talks to an OAuth 2.0 token service: form posts out, JSON objects back, and keeps the tokens in
 * a private file between runs. Every request goes through post, which turns down non-HTTPS
 * addresses, caps the answer's size, and turns an unreachable service or an unreadable answer into
 * the failed signal. Only an HTTP status and a JSON object reach the caller's callback. A device
 * sign-in starts with startDeviceLogin and goes on in pollDevice on a single-shot timer until a
 * token comes, the service refuses or the code expires; refresh and exchangeCode are single
 * requests. Each token answer ends in tokensOf, which emits either tokensReady or failed.
 */
#include "oauthclient.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

namespace {
// Token answers are a few kilobytes; more is not an answer to read.
constexpr qint64 kLongestAnswer = 256 * 1024;
// Each request's transfer timeout: a request that stalls this long ends in an error.
constexpr int kRequestMs = 30000;

const QString kDeviceGrant = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");
} // namespace

Done checkEndpoint(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return failed(QStringLiteral("no valid address is set"));
    const bool loopback = url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost")
        || url.host() == QLatin1String("::1");
    if (url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && loopback))
        return {};
    return failed(QStringLiteral("%1 is not an HTTPS address").arg(url.toDisplayString()));
}

OAuthClient::OAuthClient(OAuthProvider provider, QObject *parent)
    : QObject(parent), m_provider(std::move(provider)), m_network(new QNetworkAccessManager(this)),
      m_poll(new QTimer(this))
{
    // Each poll is scheduled only after the previous answer, so polls never overlap and a changed
    // interval counts from the next one.
    m_poll->setSingleShot(true);
    connect(m_poll, &QTimer::timeout, this, &OAuthClient::pollDevice);
}

OAuthClient::~OAuthClient() = default;

void OAuthClient::post(const QUrl &url, const QList<std::pair<QString, QString>> &fields, const Answer &answer)
{
    // A refused address fails through the signal, with no request made, so each caller only needs
    // to handle the signals.
    if (const Done usable = checkEndpoint(url); !usable.ok()) {
        emit failed(OAuthFailure::Garbled,
                    QStringLiteral("The sign-in address cannot be used: %1.").arg(usable.text()));
        return;
    }
    QByteArray form; // application/x-www-form-urlencoded, every reserved character escaped
    for (const auto &[name, value] : fields)
        if (!value.isEmpty())
            form += (form.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kRequestMs);
    // A token endpoint that sends the client elsewhere is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->post(request, form);
    // Tied to the reply's lifetime. An aborted reply still finishes and is handled below.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kLongestAnswer)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, answer] {
        // deleteLater keeps the reply usable for the rest of this handler.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no HTTP answer at all: no connection, a failed handshake, a timeout, or
        // an abort before headers.
        if (status == 0) {
            emit failed(OAuthFailure::Unreachable,
                        QStringLiteral("The sign-in service could not be reached: %1.").arg(reply->errorString()));
            return;
        }
        // A JSON error body still reaches the callback with its status; that is how callers see
        // codes such as authorization_pending.
        const QJsonDocument json = QJsonDocument::fromJson(reply->read(kLongestAnswer));
        if (!json.isObject()) {
            emit failed(OAuthFailure::Garbled,
                        QStringLiteral("The sign-in service answered something unreadable (HTTP %1).").arg(status));
            return;
        }
        answer(status, json.object());
    });
}

void OAuthClient::startDeviceLogin()
{
    post(m_provider.deviceUrl, {{"client_id", m_provider.clientId}, {"scope", m_provider.scope}},
         [this](int status, const QJsonObject &json) {
             // The device code is kept for every later poll.
             m_deviceCode = json.value(QLatin1String("device_code")).toString();
             const QString userCode = json.value(QLatin1String("user_code")).toString();
             // RFC 8628 says verification_uri; some providers write verification_url.
             QString url = json.value(QLatin1String("verification_uri")).toString();
             if (url.isEmpty())
                 url = json.value(QLatin1String("verification_url")).toString();
             // All three of the device code, user code and address are needed. The service's
             // "error" may be empty, leaving the text's end blank.
             if (status != 200 || m_deviceCode.isEmpty() || userCode.isEmpty() || url.isEmpty()) {
                 emit failed(OAuthFailure::Refused,
                             QStringLiteral("The sign-in service refused to start a sign-in: %1.")
                                 .arg(json.value(QLatin1String("error")).toString()));
                 return;
             }
             // A missing or non-numeric interval counts as 5 s and is held to 1..60. expires_in is
             // held to 60..3600 s, so a 7200 becomes 3600.
             m_intervalSeconds = qBound(1, json.value(QLatin1String("interval")).toInt(5), 60);
             m_deviceDeadline = QDateTime::currentDateTimeUtc().addSecs(
                 qBound(60, json.value(QLatin1String("expires_in")).toInt(900), 3600));
             emit deviceCode(userCode, url);
             // The first poll comes one interval after the code is shown.
             m_poll->start(m_intervalSeconds * 1000);
         });
}

void OAuthClient::pollDevice()
{
    // Checked before each request, so no poll goes out after the deadline.
    if (QDateTime::currentDateTimeUtc() > m_deviceDeadline) {
        emit failed(OAuthFailure::Refused, QStringLiteral("The code expired before the sign-in was completed."));
        return;
    }
    post(m_provider.tokenUrl,
         {{"grant_type", kDeviceGrant},
          {"device_code", m_deviceCode},
          {"client_id", m_provider.clientId},
          {"client_secret", m_provider.clientSecret}},
         [this](int status, const QJsonObject &json) {
             const QString error = json.value(QLatin1String("error")).toString();
             if (status == 200) {
                 // A 200 without a usable token fails inside tokensOf; either way no further poll
                 // is scheduled.
                 if (const auto tokens = tokensOf(json, {}))
                     emit tokensReady(*tokens);
                 return;
             }
             if (error == QLatin1String("authorization_pending") || error == QLatin1String("slow_down")) {
                 // slow_down adds 5 s each time it comes and the sum has no upper bound: 5, 10, 15
                 // and so on. authorization_pending keeps the interval as it is.
                 m_intervalSeconds += error == QLatin1String("slow_down") ? 5 : 0;
                 m_poll->start(m_intervalSeconds * 1000);
                 return;
             }
             // Any other error, such as a denial or an expired code, ends the sign-in; no further
             // poll is scheduled.
             emit failed(OAuthFailure::Refused,
                         QStringLiteral("The sign-in was not completed: %1.")
                             .arg(error.isEmpty() ? QString::number(status) : error));
         });
}

void OAuthClient::refresh(const QString &refreshToken)
{
    post(m_provider.tokenUrl,
         {{"grant_type", QStringLiteral("refresh_token")},
          {"refresh_token", refreshToken},
          {"client_id", m_provider.clientId},
          {"client_secret", m_provider.clientSecret}},
         [this, refreshToken](int status, const QJsonObject &json) {
             if (status == 200) {
                 // The old refresh token is passed on, so an answer without a new one keeps it.
                 if (const auto tokens = tokensOf(json, refreshToken))
                     emit tokensReady(*tokens);
                 return;
             }
             const QString error = json.value(QLatin1String("error")).toString();
             // invalid_grant: revoked, expired or changed password; anything else is the service's fault.
             emit failed(status == 400 || status == 401 ? OAuthFailure::Refused : OAuthFailure::Unreachable,
                         QStringLiteral("The sign-in could not be renewed (%1).")
                             .arg(error.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : error));
         });
}

void OAuthClient::exchangeCode(const QString &code, const QString &verifier, const QString &redirectUri)
{
    post(m_provider.tokenUrl,
         {{"grant_type", QStringLiteral("authorization_code")},
          {"code", code},
          {"code_verifier", verifier},
          {"redirect_uri", redirectUri},
          {"client_id", m_provider.clientId},
          {"client_secret", m_provider.clientSecret}},
         [this](int status, const QJsonObject &json) {
             // A 200 goes on to tokensOf with no refresh token to fall back on, as with a device
             // sign-in.
             if (status == 200) {
                 if (const auto tokens = tokensOf(json, {}))
                     emit tokensReady(*tokens);
                 return;
             }
             const QString error = json.value(QLatin1String("error")).toString();
             emit failed(OAuthFailure::Refused,
                         QStringLiteral("The sign-in was not completed: %1.")
                             .arg(error.isEmpty() ? QString::number(status) : error));
         });
}

// Emits failed itself when the token is unusable, so callers only return on nullopt.
std::optional<OAuthTokens> OAuthClient::tokensOf(const QJsonObject &json, const QString &refreshToken)
{
    OAuthTokens tokens;
    tokens.accessToken = json.value(QLatin1String("access_token")).toString();
    tokens.refreshToken = json.value(QLatin1String("refresh_token")).toString(refreshToken);
    // A missing expires_in counts as 3600 s; any value is held to 0..30 days.
    tokens.expires = QDateTime::currentDateTimeUtc().addSecs(
        qBound(0, json.value(QLatin1String("expires_in")).toInt(3600), 86400 * 30));
    // A token is sent to the mail server inside one line: a line break would end it early.
    if (tokens.accessToken.isEmpty()
        || tokens.accessToken.contains(QRegularExpression(QStringLiteral("[\\x00-\\x20]")))) {
        emit failed(OAuthFailure::Garbled, QStringLiteral("The sign-in service gave no usable access token."));
        return std::nullopt;
    }
    return tokens;
}

QByteArray tokensToJson(const OAuthTokens &tokens)
{
    // The expiry is stored as ISO text.
    const QJsonObject json {{QStringLiteral("access_token"), tokens.accessToken},
                            {QStringLiteral("refresh_token"), tokens.refreshToken},
                            {QStringLiteral("expires"), tokens.expires.toString(Qt::ISODate)}};
    return QJsonDocument(json).toJson();
}

std::optional<OAuthTokens> tokensFromJson(const QByteArray &text)
{
    // Text that is not a JSON object reads as an empty object and so gives nullopt.
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    OAuthTokens tokens {json.value(QLatin1String("access_token")).toString(),
                        json.value(QLatin1String("refresh_token")).toString(),
                        QDateTime::fromString(json.value(QLatin1String("expires")).toString(), Qt::ISODate)};
    // One of the two tokens is enough: a refresh token alone can win a new access token.
    if (tokens.refreshToken.isEmpty() && tokens.accessToken.isEmpty())
        return std::nullopt;
    return tokens;
}

// Three outcomes: no file is success with nothing in it; an unreadable, oversized, group- or
// world-readable file, or one without tokens, is a failure; otherwise the tokens.
Outcome<std::optional<OAuthTokens>> readTokenFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::optional<OAuthTokens>();
    // Anything over kLongestAnswer bytes is taken as not a token file.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLongestAnswer)
        return failed(QStringLiteral("%1 cannot be read").arg(path));
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        return failed(QStringLiteral("%1 can be read by others; keep it private (chmod 600)").arg(path));
    const std::optional<OAuthTokens> tokens = tokensFromJson(file.readAll());
    if (!tokens)
        return failed(QStringLiteral("%1 holds no tokens").arg(path));
    return tokens;
}

Done writeTokenFile(const QString &path, const OAuthTokens &tokens)
{
    // QSaveFile writes beside the file and puts it in place only on commit, so a failed write
    // leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    file.write(tokensToJson(tokens));
    if (!file.commit())
        return failed(file.errorString());
    // Owner-only read and write, which readTokenFile insists on.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {};
}
