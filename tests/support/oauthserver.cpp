#include "oauthserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>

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
        const QByteArray request = socket->peek(1 << 20);
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : request.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (request.size() < headEnd + 4 + length)
            return;
        socket->readAll();
        int status = 200;
        const QByteArray json =
            answer(request.left(request.indexOf('\n')).split(' ').value(1), request.mid(headEnd + 4, length), &status);
        socket->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Bad Request")
                      + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size())
                      + "\r\nConnection: close\r\n\r\n" + json);
        socket->disconnectFromHost();
    });
}

QByteArray LoopbackOAuthServer::answer(const QByteArray &path, const QByteArray &body, int *status)
{
    const QUrlQuery form(QString::fromUtf8(body));
    auto json = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    auto error = [&](const char *code) {
        *status = 400;
        return json({{"error", QLatin1String(code)}});
    };
    auto tokens = [&](bool withRefresh) {
        QJsonObject o {
            {"access_token", accessToken(++m_issued)}, {"token_type", "Bearer"}, {"expires_in", m_expiresIn}};
        if (withRefresh)
            o.insert(QStringLiteral("refresh_token"), QStringLiteral("RT-1"));
        return json(o);
    };
    if (path == "/device")
        return json({{"device_code", "DC-1"},
                     {"user_code", userCode()},
                     {"verification_uri", url(QStringLiteral("/activate"))},
                     {"expires_in", 300},
                     {"interval", 1}});
    if (path != "/token")
        return error("not_found");
    const QString grant = form.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded);
    m_grants << grant;
    if (grant == QLatin1String("urn:ietf:params:oauth:grant-type:device_code")) {
        if (form.queryItemValue(QStringLiteral("device_code"), QUrl::FullyDecoded) != QLatin1String("DC-1"))
            return error("invalid_grant");
        if (std::exchange(m_pendingOnce, false))
            return error("authorization_pending");
        return tokens(true);
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString refresh = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
        return refresh != QLatin1String("RT-1") || m_revoked.contains(refresh) ? error("invalid_grant") : tokens(false);
    }
    return error("unsupported_grant_type");
}
