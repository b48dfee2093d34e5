/*
 * Decides from an image's header alone whether the image has too many pixels to draw, and makes a
 * small SVG notice to show in its place.
 */
#include "picturebudget.h"

#include <QBuffer>
#include <QImageReader>

namespace {
constexpr qint64 kMostPixels = 50'000'000; // a 50-megapixel photograph still shows
}

bool pictureTooLarge(const QByteArray &picture, QSize *size)
{
    QBuffer buffer;
    buffer.setData(picture);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size(); // from the header; nothing is decoded
    if (size)
        *size = declared;
    // A size the header cannot give counts as not too large. The product is 64-bit, so 16000 ×
    // 16000 = 256,000,000 is found to pass the 50,000,000 limit without int overflow.
    return declared.isValid() && qint64(declared.width()) * declared.height() > kMostPixels;
}

QByteArray tooLargePlaceholder(const QSize &size)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"520\" height=\"40\">"
                          "<rect x=\"0.5\" y=\"0.5\" width=\"519\" height=\"39\" fill=\"#f4f4f4\" stroke=\"#999\"/>"
                          "<text x=\"10\" y=\"25\" font-family=\"DejaVu Sans\" font-size=\"13\" fill=\"#333\">"
                          "A picture of %1 x %2 pixels, too large to show, is among the attachments.</text></svg>")
        .arg(size.width())
        .arg(size.height())
        .toUtf8();
}
