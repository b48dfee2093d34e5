#pragma once
#include "htmltext.h"
#include "messagerecord.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSize>
#include <optional>

// Parses a raw RFC 5322 message. Nothing when the bytes are not a message at all. The
// attachments' bytes are kept only when asked for; their names, types and sizes always.
std::optional<MessageRecord> parseMessage(const QByteArray &raw, const QDateTime &fetchedAt,
                                          bool keepAttachmentData = false);

// A record for a long list: its summary and the message as fetched, without the content
// parsed from it (withContent() parses it again when it is needed).
MessageRecord withoutContent(MessageRecord record);
// The record with its content, parsed again from the message as fetched when the record was
// kept without it.
MessageRecord withContent(const MessageRecord &record);

// The attachments with their bytes, read again from the message as fetched.
QList<Attachment> attachmentsWithData(const MessageRecord &record);

// A picture whose pixels would take more memory to draw than a page may use (a few kilobytes of
// PNG can declare 16000x16000 pixels, a gigabyte once drawn). Only the picture's header is read.
bool pictureTooLarge(const QByteArray &picture, QSize *size = nullptr);

// What the page says of a message whose parts could not be told apart.
QString structureNotice();

// A cid: reference in HTML; the first group is the reference after "cid:".
const QRegularExpression &cidReference();
// The Content-ID a reference names: percent-decoded, without angle brackets.
QString contentIdOf(const QString &reference);

// Sets the MIME library up: once, before any thread starts (its set-up reads the environment).
void prepareMimeParsing();
