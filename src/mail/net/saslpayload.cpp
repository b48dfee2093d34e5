/*
 * Builds each SASL sign-in's client responses, before base64, from an OAuth token or a password,
 * taking the first offered mechanism in a fixed order of preference; an empty result means none is
 * offered.
 */
#include "saslpayload.h"

SaslExchange oauthExchange(const MailAccount &account, const SaslOffered &offered)
{
    const QByteArray user = account.user.toUtf8();
    const QByteArray bearer = "auth=Bearer " + account.accessToken.toUtf8() + "\x01\x01";
    if (offered("XOAUTH2"))
        return {"XOAUTH2", {"user=" + user + '\x01' + bearer}};
    if (offered("OAUTHBEARER"))
        return {"OAUTHBEARER", {"n,a=" + user + ",\x01" + bearer}};
    return {};
}

SaslExchange passwordExchange(const MailAccount &account, const SaslOffered &offered)
{
    const QByteArray user = account.user.toUtf8();
    const QByteArray password = account.password.toUtf8();
    if (offered("PLAIN"))
        return {"PLAIN", {'\0' + user + '\0' + password}};
    if (offered("LOGIN"))
        return {"LOGIN", {user, password}};
    return {};
}
