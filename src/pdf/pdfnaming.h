#pragma once
#include "platform/outcome.h"

#include <QDateTime>
#include <QString>
#include <functional>

// The subject with the characters file names cannot hold turned into spaces.
QString cleanSubject(const QString &subject);
// "mm-dd-yyyy hh.mm"
QString dateStamp(const QDateTime &when);
// folder + separator + cleaned subject + " " + stamp + ".pdf", doubled separators
// collapsed, the subject cut when the name would be longer than a file name may be.
QString pdfPathFor(const QString &folder, const QString &subject, const QDateTime &when);
// The path for a message's PDF, stamped with the export time or, when asked, the message's own
// date in local time (its fetch time when it has none). No counter yet: the writer takes the
// first free name when it writes, in message order, so a name is numbered once.
QString messagePdfPath(const QString &folder, const QString &subject, const QDateTime &messageDate, bool byMessageDate);
// `name` when `taken` says it is free, else the first free one with " (2)", " (3)", ... before
// its extension. Counting starts at `*from` when given, and `*from` is left past the name
// returned: names given out in turn cost no search from the start.
QString firstFreeName(const QString &name, const std::function<bool(const QString &)> &taken, int *from = nullptr);
// The path itself when nothing is there, not even a link that leads nowhere, else the first
// free one as firstFreeName() counts.
QString firstFreePath(const QString &path);
// Whether PDF files can be written into `folder`; a failure says why not ("the folder does not
// exist", "it is not a folder", "permission denied").
Done checkWritableFolder(const QString &folder);
// A name from a message made fit for a file: no separators, nothing hidden or risky, at most
// 200 bytes with its extension kept; never empty.
QString safeFileName(const QString &name);
