#pragma once
#include "mail/net/mailaccount.h"

#include <QByteArray>
#include <QList>
#include <functional>

// A SASL sign-in: the mechanism and the client's responses in order, before base64; the same
// bytes whichever protocol carries them.
struct SaslExchange {
    QByteArray mechanism; // empty: none of those the account can use is offered
    QList<QByteArray> responses;
};
using SaslOffered = std::function<bool(const QByteArray &mechanism)>;

// For the account's OAuth 2.0 token: XOAUTH2, else OAUTHBEARER (RFC 7628), as offered.
SaslExchange oauthExchange(const MailAccount &account, const SaslOffered &offered);
// For the account's password: PLAIN (RFC 4616, no authorization identity), else LOGIN, as
// offered.
SaslExchange passwordExchange(const MailAccount &account, const SaslOffered &offered);
