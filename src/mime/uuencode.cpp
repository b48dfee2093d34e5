#include "uuencode.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace {
// The bytes of one uuencoded line: a length character, then four characters for each three bytes.
QByteArray uudecodedLine(QByteArrayView line)
{
    auto value = [](char c) { return (uchar(c) - 0x20) & 0x3F; };
    const int length = line.isEmpty() ? 0 : value(line[0]);
    QByteArray bytes;
    // Characters stripped from the line's end were spaces, which stand for zero.
    for (qsizetype i = 1; bytes.size() < length; i += 4) {
        const auto at = [&](qsizetype k) { return k < line.size() ? value(line[k]) : 0; };
        const quint32 group = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6) | at(i + 3);
        for (int shift : {16, 8, 0})
            if (bytes.size() < length)
                bytes += char((group >> shift) & 0xFF);
    }
    return bytes;
}
} // namespace

QByteArray uudecoded(const QByteArray &encoded)
{
    QByteArray bytes;
    bool inside = false;
    for (QByteArray line : encoded.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!inside) {
            inside = line.startsWith("begin ");
            continue;
        }
        if (line == "end")
            break;
        bytes += uudecodedLine(line);
    }
    return bytes;
}

// Files sent uuencoded inside plain text ("begin 644 name" ... "end"): taken out of the text,
// which says where they went, and kept as attachments. One pass over the lines: a block that
// does not end, or holds a line uuencoding never writes, stays text.
QList<Attachment> takeUuencodedFiles(QString &text, bool keepData)
{
    QList<Attachment> files;
    if (!text.contains(QLatin1String("begin ")))
        return files;
    static const QRegularExpression beginLine(QStringLiteral("^begin [0-7]{3,4} (.+)$"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList kept;
    qsizetype blockStart = -1;
    QByteArray data;
    QString name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (blockStart < 0) {
            if (const QRegularExpressionMatch m = beginLine.match(line); m.hasMatch()) {
                blockStart = i;
                name = m.captured(1).trimmed();
                data.clear();
            } else {
                kept << lines[i];
            }
            continue;
        }
        if (line == QLatin1String("end")) {
            files.append(
                {name, QStringLiteral("application/octet-stream"), data.size(), keepData ? data : QByteArray(), false});
            kept << QStringLiteral("[%1 was sent uuencoded: it is among the attachments]").arg(name);
            blockStart = -1;
        } else if (line.size() <= 62 && std::all_of(line.cbegin(), line.cend(), [](QChar c) {
                       return c.unicode() >= 0x20 && c.unicode() <= 0x60;
                   })) {
            data += uudecodedLine(line.toLatin1()); // the closing "`" line holds nothing
        } else { // not uuencoded after all: the lines stay text
            kept += lines.mid(blockStart, i - blockStart + 1);
            blockStart = -1;
        }
    }
    if (blockStart >= 0)
        kept += lines.mid(blockStart);
    if (!files.isEmpty())
        text = kept.join(QLatin1Char('\n'));
    return files;
}
