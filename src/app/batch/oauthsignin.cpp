/*
 * Gets the OAuth 2.0 access token the batch export signs in with, or carries out the one-time
 * terminal sign-in that --login asks for. `login` runs the device sign-in and saves the tokens it
 * receives; `obtain` reads the saved tokens and either hands the access token over at once or
 * renews it with the refresh token first. Each path ends in `tokenReady` or in `finished` with an
 * exit status. Every problem is written to the error stream before `finished` is emitted.
 */
#include "oauthsignin.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

OAuthSignIn::OAuthSignIn(const BatchOptions &options, QTextStream &err, QObject *parent)
    : QObject(parent), m_options(options), m_err(err)
{
}

// `main` connects `finished` to the application's exit, so the status given here becomes the
// process's exit code.
void OAuthSignIn::stop(int exitStatus, const QString &why)
{
    m_err << why << Qt::endl;
    emit finished(exitStatus);
}

bool OAuthSignIn::makeClient()
{
    // A copy, so a client secret read from a file overrides the profile's without changing
    // `m_options`.
    OAuthProvider provider = m_options.oauthProvider;
    if (!m_options.clientSecretFile.isEmpty()) {
        const Outcome<QString> secret =
            readPrivateLine(m_options.clientSecretFile, QStringLiteral("client secret file"));
        if (!secret.ok()) {
            stop(ExitUsage, secret.text());
            return false;
        }
        provider.clientSecret = secret.value();
    }
    // The client is owned through its Qt parent, so it is freed together with this object.
    m_client = new OAuthClient(provider, this);
    connect(m_client, &OAuthClient::failed, this, &OAuthSignIn::failed);
    return true;
}

void OAuthSignIn::login()
{
    // The device sign-in needs this address, so without it the run stops with a usage error before
    // any network traffic.
    if (m_options.oauthProvider.deviceUrl.isEmpty())
        return stop(ExitUsage,
                    QStringLiteral("The provider names no address for signing in from a terminal (DeviceUrl)."));
    if (!makeClient())
        return;
    // Passing false: after the tokens are saved, the run ends with a signed-in message instead of
    // exporting.
    connect(m_client, &OAuthClient::tokensReady, this, [this](const OAuthTokens &tokens) { keep(tokens, false); });
    connect(m_client, &OAuthClient::deviceCode, this, [this](const QString &code, const QString &url) {
        m_err << terminalSafe(QStringLiteral("To sign in %1, open %2 in a browser and enter the code %3. "
                                             "Waiting for the sign-in...")
                                  .arg(m_options.user, url, code))
              << Qt::endl;
    });
    m_client->startDeviceLogin();
}

void OAuthSignIn::obtain(bool renewNow)
{
    const Outcome<std::optional<OAuthTokens>> read = readTokenFile(m_options.tokenFile);
    if (!read.ok())
        return stop(ExitSignInRefused, QStringLiteral("The OAuth 2.0 tokens cannot be used: %1.").arg(read.text()));
    const std::optional<OAuthTokens> &kept = read.value();
    if (!kept)
        return stop(ExitSignInRefused,
                    QStringLiteral("No OAuth 2.0 sign-in is kept for %1 (%2): sign in once with --login.")
                        .arg(m_options.user, m_options.tokenFile));
    // The saved token is used as is, unless the server refused it (`renewNow`) or the token says
    // it wants renewal.
    if (!renewNow && !kept->wantsRenewal()) {
        emit tokenReady(kept->accessToken);
        return;
    }
    if (kept->refreshToken.isEmpty())
        return stop(ExitSignInRefused,
                    renewNow ? QStringLiteral("The OAuth 2.0 access token cannot be renewed: sign in again with "
                                              "--login.")
                             : QStringLiteral("The OAuth 2.0 sign-in has expired and cannot be renewed: sign in again "
                                              "with --login."));
    if (!makeClient())
        return;
    // Passing true: the renewed tokens are saved and then handed to the export.
    connect(m_client, &OAuthClient::tokensReady, this, [this](const OAuthTokens &tokens) { keep(tokens, true); });
    m_client->refresh(kept->refreshToken);
}

void OAuthSignIn::keep(const OAuthTokens &tokens, bool thenReady)
{
    // Creates the token file's folder, which may not exist yet on the first --login.
    QDir().mkpath(QFileInfo(m_options.tokenFile).absolutePath());
    if (const Done written = writeTokenFile(m_options.tokenFile, tokens); !written.ok())
        return stop(ExitSomeFailed,
                    QStringLiteral("The OAuth 2.0 tokens could not be kept in %1: %2")
                        .arg(m_options.tokenFile, written.text()));
    if (thenReady)
        emit tokenReady(tokens.accessToken);
    else
        stop(ExitAllWritten,
             QStringLiteral("Signed in. The tokens are kept in %1 for later runs.").arg(m_options.tokenFile));
}

void OAuthSignIn::failed(OAuthFailure kind, const QString &why)
{
    m_err << terminalSafe(why) << Qt::endl;
    if (kind == OAuthFailure::Refused)
        m_err << "Sign in again with --login." << Qt::endl;
    // An unreachable provider exits with 4; every other failure exits with 3.
    emit finished(kind == OAuthFailure::Unreachable ? ExitUnreachable : ExitSignInRefused);
}
