#pragma once
#include "gmimeinit.h"
#include "messagerecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A message's header block and what its header fields say.

// Old Macintosh line ends (CR alone) read as one endless header line: made CR LF.
QByteArray withLineFeeds(const QByteArray &raw);
// Where the headers (the message's or a part's) end without the blank line that should end them,
// one goes in; `how` says why the message's did (no headers at all, or headers running into the
// text), else stays empty.
QByteArray withHeadersEnded(const QByteArray &raw, QString *how);
// The header block as mail readers take it: lines of white space before it passed over, a
// field name with space before its colon (RFC 5322 4.5: "Subject : text") closed up, and of
// two Content-Type fields the first (RFC 2045), so no text is lost to the second.
QByteArray withObsoleteHeadersMended(const QByteArray &raw);
// The text after the header block, for a message whose parts cannot be told apart.
QString bodyAsItCame(const QByteArray &body);
// RFC 2047 encoded words, adjacent words of one charset joined where that reads cleanly.
QString decodedWords(const QByteArray &raw);
// What a message says of itself in its header.
MessageRecord headersOf(GMimeMessage *message, const QDateTime &fallbackDate);
