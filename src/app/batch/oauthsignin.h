#pragma once
#include "app/batch/batchoptions.h"
#include "app/batch/terminalinput.h"

#include <QObject>

class QTextStream;

// The access token a batch run signs in with: from the token file, renewed when it is about to
// expire; or, with --login, got once in the terminal with a code the person enters at the
// provider. Tokens are written to the token file only, never shown.
class OAuthSignIn : public QObject {
    Q_OBJECT
public:
    OAuthSignIn(const BatchOptions &options, QTextStream &err, QObject *parent = nullptr);

    // tokensKept follows, or finished with the exit status.
    void login();
    // tokenReady follows, or finished with the exit status.
    void fetchAccessToken() { obtain(false); }
    // As fetchAccessToken, but the kept token is renewed whatever its file says of its life:
    // the server refused it (revoked, or expired early).
    void renewAccessToken() { obtain(true); }

signals:
    void tokenReady(const QString &accessToken);
    void finished(int exitStatus);

private:
    void obtain(bool renewNow);
    // Says why on the error stream and ends with the exit status.
    void stop(int exitStatus, const QString &why);
    // The client for the provider, with its secret when one is kept; false when it cannot be had.
    bool makeClient();
    void keep(const OAuthTokens &tokens, bool thenReady);
    void failed(OAuthFailure kind, const QString &why);

    BatchOptions m_options;
    QTextStream &m_err;
    OAuthClient *m_client = nullptr;
};
