/*
 * A minimal HTTP/1.1 server that plays an OAuth authorization server for tests. incomingConnection
 * gathers one whole request per connection. /authorize requests go to authorize(), which remembers
 * the redirect and PKCE challenge and answers with a 302. Everything else goes to answer(), which
 * serves the device and token endpoints as JSON. A code exchange succeeds only against the state
 * left by the last authorize() call. The issued-token count, the single pending device poll and
 * the revoked set last for the server's whole life.
 */
#include "oauthserver.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>

// Listening without a port picks a free one, and url() reads it back.
LoopbackOAuthServer::LoopbackOAuthServer() { listen(QHostAddress::LocalHost); }

QString LoopbackOAuthServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void LoopbackOAuthServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // peek leaves the bytes in the socket, so an incomplete request waits for the next
        // readyRead with everything received so far. At most 1 MiB is examined.
        const QByteArray request = socket->peek(1 << 20);
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        // Header lines still end in '\r', which trimmed() removes. 15 is the length of
        // "content-length:", so "Content-Length: 42\r" gives 42.
        for (const QByteArray &line : request.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The body starts after the 4-byte blank line, so the whole request needs headEnd + 4 +
        // length bytes. A request without a body needs only its head.
        if (request.size() < headEnd + 4 + length)
            return;
        socket->readAll();
        int status = 200;
        // Takes the second word of the request line, so "POST /token HTTP/1.1" gives "/token".
        const QByteArray target = request.left(request.indexOf('\n')).split(' ').value(1);
        QByteArray head;
        QByteArray json;
        if (target.startsWith("/authorize?")) {
            status = 302;
            // mid(11) drops "/authorize?" and leaves the raw query.
            head = "Location: " + authorize(QUrlQuery(QString::fromUtf8(target.mid(11)))) + "\r\n";
        } else {
            json = answer(target, request.mid(headEnd + 4, length), &status);
        }
        // Any status other than 200 gets the reason " Other". The 302 carries its Location line
        // and an empty JSON body.
        socket->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Other") + "\r\n" + head
                      + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size())
                      + "\r\nConnection: close\r\n\r\n" + json);
        // With Connection: close and a disconnect here, each connection carries one request, and
        // the socket deletes itself once it disconnects.
        socket->disconnectFromHost();
    });
}

QByteArray LoopbackOAuthServer::authorize(const QUrlQuery &query)
{
    // The person signs in at once; the browser goes back to the program with a code.
    m_redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    m_challenge = query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
    // Any method other than S256, or no method at all, clears the challenge, which makes every
    // later code exchange fail.
    if (query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        m_challenge.clear();
    QUrl back(m_redirect);
    // The code is always AC-1, and the state is sent back so the client can match it to its
    // request.
    back.setQuery(QStringLiteral("code=AC-1&state=") + query.queryItemValue(QStringLiteral("state")));
    return back.toEncoded();
}

QByteArray LoopbackOAuthServer::answer(const QByteArray &path, const QByteArray &body, int *status)
{
    // The request body is parsed as URL-encoded form fields.
    const QUrlQuery form(QString::fromUtf8(body));
    auto json = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    auto error = [&](const char *code) {
        *status = 400;
        return json({{"error", QLatin1String(code)}});
    };
    auto tokens = [&](bool withRefresh) {
        // ++m_issued counts across all grants, so the first token handed out is accessToken(1) and
        // the second is accessToken(2).
        QJsonObject o {
            {"access_token", accessToken(++m_issued)}, {"token_type", "Bearer"}, {"expires_in", m_expiresIn}};
        if (withRefresh)
            o.insert(QStringLiteral("refresh_token"), QStringLiteral("RT-1"));
        return json(o);
    };
    // /device answers whatever the method or body, with a 300-second lifetime and a 1-second poll
    // interval.
    if (path == "/device")
        return json({{"device_code", "DC-1"},
                     {"user_code", userCode()},
                     {"verification_uri", url(QStringLiteral("/activate"))},
                     {"expires_in", 300},
                     {"interval", 1}});
    if (path != "/token")
        return error("not_found");
    const QString grant = form.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded);
    // Every grant type asked for at /token is recorded, including unsupported and failing ones.
    m_grants << grant;
    if (grant == QLatin1String("urn:ietf:params:oauth:grant-type:device_code")) {
        if (form.queryItemValue(QStringLiteral("device_code"), QUrl::FullyDecoded) != QLatin1String("DC-1"))
            return error("invalid_grant");
        // Only the first valid device poll in the server's life is told to wait. Every later poll
        // gets tokens.
        if (std::exchange(m_pendingOnce, false))
            return error("authorization_pending");
        return tokens(true);
    }
    if (grant == QLatin1String("authorization_code")) {
        // PKCE: the verifier must hash to the challenge the authorization request carried.
        const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
        const QString hashed =
            QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // All four conditions must hold: the fixed code, a stored S256 challenge, a verifier whose
        // SHA-256 in base64url without '=' padding equals that challenge, and the same
        // redirect_uri that /authorize received.
        const bool match = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded) == QLatin1String("AC-1")
            && !m_challenge.isEmpty() && hashed == m_challenge
            && form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) == m_redirect;
        return match ? tokens(true) : error("invalid_grant");
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString refresh = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
        // A refresh returns a new access token but no new refresh token, so the client keeps RT-1.
        // Once RT-1 is revoked, every refresh fails.
        return refresh != QLatin1String("RT-1") || m_revoked.contains(refresh) ? error("invalid_grant") : tokens(false);
    }
    return error("unsupported_grant_type");
}
