/*
 * Runs a browser sign-in. start checks the provider's address and opens a loopback listener. It
 * then builds the authorization address with a random state and a PKCE challenge, arms the time
 * limit and opens the browser. The listener's answer reaches callback, which hands the code,
 * verifier and redirect address to the OAuth client. The client's tokens end the wait. Every
 * failure goes through fail, which calls cancel, so the timer, listener and client stop before
 * failed is emitted.
 */
#include "browsersignin.h"
#include "app/signin/loopbackredirect.h"
#include "platform/environment.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomText(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    // fillRange writes whole 32-bit words, bytes / 4 of them, so bytes must be a multiple of 4.
    // The 32 bytes of a verifier become 43 base64url characters, and the 16 bytes of a state
    // become 22.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), bytes / 4);
    return base64Url(random);
}
} // namespace

QString pkceVerifier() { return randomText(32); }

QString pkceChallenge(const QString &verifier)
{
    // The verifier is made only of base64url characters, so its Latin-1 bytes are exact. The
    // challenge is the unpadded base64url of their SHA-256 digest.
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

BrowserSignIn::BrowserSignIn(const OAuthProvider &provider, UrlOpener &browser, QObject *parent)
    : QObject(parent), m_provider(provider), m_browser(browser), m_client(new OAuthClient(provider, this))
{
    // One shot: the limit fires once, and only while no answer has stopped it.
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        fail(OAuthFailure::Refused, QStringLiteral("The sign-in in the browser was not completed in time."));
    });
    connect(m_client, &OAuthClient::tokensReady, this, [this](const OAuthTokens &tokens) {
        // Stopping the timer here keeps a later timeout from reporting a failure after tokens
        // arrived.
        m_limit.stop();
        emit tokensReady(tokens);
    });
    // The client's failures take the same path, so they also stop the listener and the timer.
    connect(m_client, &OAuthClient::failed, this, &BrowserSignIn::fail);
}

BrowserSignIn::~BrowserSignIn() = default;

void BrowserSignIn::start(const QString &user, int limitSeconds)
{
    // A rejected address ends the sign-in before any port is opened.
    if (const Done usable = checkEndpoint(m_provider.authorizationUrl); !usable.ok())
        return fail(OAuthFailure::Garbled,
                    QStringLiteral("The sign-in address cannot be used: %1.").arg(usable.text()));
    // Only this machine can reach the redirect, and only while a sign-in waits for it.
    m_redirect = new LoopbackRedirect(this);
    // Port 0 lets the system pick a free port, which uri then reports.
    if (!m_redirect->listen())
        return fail(OAuthFailure::Unreachable,
                    QStringLiteral("No port on this machine could take the sign-in's answer."));
    connect(m_redirect, &LoopbackRedirect::answered, this, &BrowserSignIn::callback);
    // The listener gets the state, so it passes on only answers that carry it.
    m_state = randomText(16);
    m_redirect->setExpectedState(m_state);
    m_verifier = pkceVerifier();
    QUrlQuery query(m_provider.authorizationUrl);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), m_provider.clientId);
    // The token exchange must send the same redirect address, so it is kept.
    m_redirectUri = m_redirect->uri();
    query.addQueryItem(QStringLiteral("redirect_uri"), m_redirectUri);
    query.addQueryItem(QStringLiteral("scope"), m_provider.scope);
    query.addQueryItem(QStringLiteral("state"), m_state);
    query.addQueryItem(QStringLiteral("code_challenge"), pkceChallenge(m_verifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("login_hint"), user);
    query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline")); // Google: a refresh token
    m_address = m_provider.authorizationUrl;
    // QUrlQuery leaves '+' as it is, and a server may read it as a space. A login hint like
    // a+b@host would then arrive as "a b@host", so '+' is encoded as %2B.
    m_address.setQuery(query.toString(QUrl::FullyEncoded).replace(QLatin1Char('+'), QLatin1String("%2B")));
    // The limit is counted from the moment the browser is sent, in milliseconds: the default of
    // 300 gives 300000.
    m_limit.start(limitSeconds * 1000);
    m_browser.open(m_address.toString(QUrl::FullyEncoded));
}

void BrowserSignIn::callback(const QUrlQuery &answer)
{
    if (!m_limit.isActive())
        return; // ended already: a late or second visit changes nothing
    // The listener passes on only the answer to our request (its state); another page on this
    // machine calling the redirect is turned away there.
    const auto value = [&answer](const char *name) {
        return answer.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };
    // A provider's refusal carries an error item; its text is passed on, and the sign-in fails as
    // refused.
    if (answer.hasQueryItem(QStringLiteral("error")))
        return fail(OAuthFailure::Refused, QStringLiteral("The sign-in was not completed: %1.").arg(value("error")));
    const QString code = value("code");
    if (code.isEmpty())
        return fail(OAuthFailure::Garbled, QStringLiteral("The sign-in's answer carried no code."));
    // Once a code arrives, the listener stops accepting visits, and the exchange begins.
    m_redirect->close();
    m_client->exchangeCode(code, m_verifier, m_redirectUri);
}

void BrowserSignIn::cancel()
{
    // cancel only stops the wait; it deletes nothing, so fail can still emit afterwards.
    m_limit.stop();
    if (m_redirect)
        m_redirect->close();
    // With the client disconnected, tokens or a failure arriving after cancel emit nothing from
    // this object.
    m_client->disconnect(this);
}

void BrowserSignIn::fail(OAuthFailure kind, const QString &why)
{
    cancel();
    emit failed(kind, why);
}
