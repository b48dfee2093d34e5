#pragma once
#include "emailmessage.h"

#include <QByteArray>
#include <optional>

// Parses a raw RFC 5322 message. Nothing when the bytes are not a message at all.
std::optional<EmailMessage> parseMessage(const QByteArray &raw, const QDateTime &fetchedAt);

// Plain text made from an HTML body, for messages that have no plain part.
QString htmlToPlainText(const QString &html);
