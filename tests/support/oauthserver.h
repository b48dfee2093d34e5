#pragma once
#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <QTcpServer>

class QUrlQuery;

// An OAuth 2.0 authorization server on 127.0.0.1 (plain HTTP, as the loopback allows) for the
// tests: an authorization endpoint (/authorize) that sends the browser straight back with a
// code, a device authorization endpoint (/device) and a token endpoint (/token) taking the code
// with its PKCE verifier, the device code (pending once, then granted) and refresh tokens, which
// can be revoked. Access
// tokens are long, as large providers' are.
class LoopbackOAuthServer : public QTcpServer {
    Q_OBJECT
public:
    LoopbackOAuthServer();

    QString url(const QString &path) const;
    void revoke(const QString &refreshToken) { m_revoked.insert(refreshToken); }
    void setExpiresIn(int seconds) { m_expiresIn = seconds; }
    QStringList grants() const { return m_grants; } // grant types asked for, in order
    static QString userCode() { return QStringLiteral("WXYZ-1234"); }
    // The access token handed out n-th, from 1.
    static QString accessToken(int n) { return QStringLiteral("AT-%1-").arg(n) + QString(300, QLatin1Char('t')); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QByteArray answer(const QByteArray &path, const QByteArray &body, int *status);
    // Where the browser is sent back to.
    QByteArray authorize(const QUrlQuery &query);

    int m_expiresIn = 3600;
    int m_issued = 0;
    bool m_pendingOnce = true;
    QSet<QString> m_revoked;
    QString m_redirect;
    QString m_challenge;
    QStringList m_grants;
};
