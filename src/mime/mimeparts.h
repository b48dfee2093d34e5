#pragma once
#include "gmimeinit.h"

#include <QString>
#include <functional>

// What kind of part a MIME part is, as the page and the attachment list see it, and the
// S/MIME bodies opened or named.

// Deeper than any mail client nests; beyond it a message is taken as broken, not walked.
constexpr int kMaxDepth = 32;
// Forwarded messages shown inside each other; deeper ones stay in the original message.
constexpr int kMaxForwards = 8;

bool isType(GMimeObject *object, const char *type, const char *subtype);
// Pictures every browser shows.
bool isPicture(GMimeObject *object);
// Shown as text though not named text/plain: delivery and read reports, returned headers, and
// "text" without a subtype (which the parser takes for binary).
bool isReadableText(GMimeObject *object);
// The parts the page shows as text of some kind: never attachments unless marked as such.
bool showsAsText(GMimeObject *object);
// Text of a subtype nothing here draws and not a named file: shown as plain text, and kept in
// the attachment list too.
bool isUnknownText(GMimeObject *object);

// An S/MIME body this program cannot open: encrypted, or signed with the text inside the signature.
enum class Sealed { No, Encrypted, Signed };
Sealed sealedKind(GMimeObject *object);
QString encryptedNotice();
// The part an opaque S/MIME signature (smime-type=signed-data) wraps, read without checking the
// signature; none when it cannot be read. It lives as long as the signed part.
GMimeObject *openedSignature(GMimeObject *object);
// What a part kept outside the message points to; it is never fetched.
QString externalBodyText(GMimeObject *object);
// Calls `visit` for every part that is not a container, the parts of forwarded messages too.
// The root of a related set (RFC 2387): the part its "start" names, else the first, unless the
// first is not of the set's "type" and a later part is.
GMimeObject *relatedRoot(GMimeMultipart *related);
void forEachLeaf(GMimeObject *object, const std::function<void(GMimeObject *)> &visit, int depth = 0);
