/*
 * Makes the small SVG pictures a page shows in place of pictures it cannot draw, and swaps
 * oversized inline data: pictures in HTML for them. placeholder() puts words in a fixed grey 520 x
 * 40 box, and the two public makers supply the words. withBoundedDataPictures decodes only the
 * start of each base64 data: picture and asks pictureTooLarge for its size; it replaces only
 * pictures that are too large.
 */
#include "picturebudget.h"

#include <QRegularExpression>

namespace {
QByteArray placeholder(const QString &words)
{
    // The words are escaped, so a mime type or other text with "<" or "&" shows as text and does
    // not break the SVG.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"520\" height=\"40\">"
                          "<rect x=\"0.5\" y=\"0.5\" width=\"519\" height=\"39\" fill=\"#f4f4f4\" stroke=\"#999\"/>"
                          "<text x=\"10\" y=\"25\" font-family=\"DejaVu Sans\" font-size=\"13\" fill=\"#333\">"
                          "%1</text></svg>")
        .arg(words.toHtmlEscaped())
        .toUtf8();
}
} // namespace

QByteArray tooLargePlaceholder(const QSize &size, PictureHome home)
{
    const QString where = home == PictureHome::Attachments ? QStringLiteral("is among the attachments")
                                                           : QStringLiteral("is in the message the PDF carries");
    return placeholder(QStringLiteral("A picture of %1 x %2 pixels, too large to show, %3.")
                           .arg(size.width())
                           .arg(size.height())
                           .arg(where));
}

QByteArray undrawablePlaceholder(const QString &mimeType)
{
    return placeholder(
        QStringLiteral("A picture that could not be shown (%1) is among the attachments.").arg(mimeType.left(60)));
}

QString withBoundedDataPictures(const QString &html)
{
    if (!html.contains(QLatin1String("data:"), Qt::CaseInsensitive))
        return html;
    // The picture's header is all the size check reads: the first few kilobytes decoded.
    static const QRegularExpression address(QStringLiteral("data:image/[a-z0-9.+-]+;base64,([A-Za-z0-9+/=\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    for (auto it = address.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString head = m.capturedView(1).left(16384).toString();
        head.remove(QRegularExpression(QStringLiteral("\\s")));
        // Base64 decodes in groups of four characters, so a partial group is dropped: 16383
        // characters left after the blanks are removed become 16380.
        head.truncate(head.size() - head.size() % 4);
        QSize size;
        // A picture of a drawable size is left as it is; the next copy from `last` carries it
        // over.
        if (!pictureTooLarge(QByteArray::fromBase64(head.toLatin1()), &size))
            continue;
        out += QStringView(html).mid(last, m.capturedStart() - last);
        out += QStringLiteral("data:image/svg+xml;base64,")
            + QString::fromLatin1(tooLargePlaceholder(size, PictureHome::Message).toBase64());
        last = m.capturedEnd();
    }
    // When nothing was replaced, the input is returned as it is rather than rebuilt.
    if (last == 0)
        return html;
    out += QStringView(html).mid(last);
    return out;
}
