#pragma once
#include "messagerecord.h"

#include <QByteArray>
#include <QRegularExpression>
#include <optional>

// Parses a raw RFC 5322 message. Nothing when the bytes are not a message at all. The
// attachments' bytes are kept only when asked for; their names, types and sizes always.
std::optional<MessageRecord> parseMessage(const QByteArray &raw, const QDateTime &fetchedAt,
                                          bool keepAttachmentData = false);

// A record for a long list: its summary and the message as fetched, without the content
// parsed from it (withContent() parses it again when it is needed).
MessageRecord withoutContent(MessageRecord record);
// Why HTML would take a browser minutes to lay out, if ever (block elements or tables nested
// deeper than any real message nests them), or nothing. Read from the source, in one pass:
// once the engine has the page it is busy with it and answers nothing else.
QString htmlTooDeep(const QString &html);
// The most levels of elements a page may nest before it is not drawn, and the reason given then.
constexpr int kDeepestHtmlNesting = 150;
QString nestsTooDeep();
// The record with its content, parsed again from the message as fetched when the record was
// kept without it.
MessageRecord withContent(const MessageRecord &record);

// The attachments with their bytes, read again from the message as fetched.
QList<Attachment> attachmentsWithData(const MessageRecord &record);

// What the page says of a message whose parts could not be told apart.
QString structureNotice();

// Plain text made from an HTML body, for messages that have no plain part. Nothing the
// HTML names is loaded.
QString htmlToPlainText(const QString &html);

// A cid: reference in HTML; the first group is the reference after "cid:".
const QRegularExpression &cidReference();
// The Content-ID a reference names: percent-decoded, without angle brackets.
QString contentIdOf(const QString &reference);
