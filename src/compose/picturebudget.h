#pragma once
#include "mime/mimeparser.h"

#include <QByteArray>
#include <QSize>
#include <QString>

// Where such a picture can still be had: attached as a file of its own, or only inside the
// message (a data: address in the HTML).
enum class PictureHome { Attachments, Message };
// What the page shows in such a picture's place: its size in words, and where it is.
QByteArray tooLargePlaceholder(const QSize &size, PictureHome home = PictureHome::Attachments);
// What the page shows in place of an attached picture of a kind no page draws.
QByteArray undrawablePlaceholder(const QString &mimeType);

// The HTML with each data: address of a picture too large to draw replaced by a placeholder,
// as a part referred to by cid: would be: otherwise the engine draws them all at full size.
QString withBoundedDataPictures(const QString &html);
