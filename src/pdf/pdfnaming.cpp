#include "pdfnaming.h"
#include "platform/untrustedtext.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>

namespace {
// The longest file name most file systems take, in bytes, less room for any counter
// " (2147483647)" that firstFreePath may add.
constexpr int kMaxNameBytes = 255 - 13;
} // namespace

QString cleanSubject(const QString &subject)
{
    QString cleaned = subject;
    // '"' too: Windows shares, FAT and exFAT refuse it.
    for (const char c : {'/', '\\', '*', ':', '?', '<', '>', '|', '"'})
        cleaned.replace(QLatin1Char(c), QLatin1Char(' '));
    for (QChar &c : cleaned)
        if (steersDisplay(c))
            c = QLatin1Char(' ');
    // No hidden file, nothing a shell takes for an option, no blanks at either end.
    qsizetype start = 0;
    while (start < cleaned.size()
           && (cleaned.at(start).isSpace() || cleaned.at(start) == QLatin1Char('.')
               || cleaned.at(start) == QLatin1Char('-')))
        ++start;
    // A subject of dots alone ("...") still names the file, without hiding it.
    if (start == cleaned.size() && !cleaned.trimmed().isEmpty())
        return QLatin1Char('(') + cleaned.trimmed() + QLatin1Char(')');
    return cleaned.mid(start).trimmed();
}

namespace {
// The longest start of `text` that takes at most `bytes` in UTF-8, never cut inside a
// character. No character takes less than a byte: the text is first cut to that many, so a
// subject of a megabyte costs no more than a short one.
QString fittingUtf8(QString text, qsizetype bytes)
{
    const auto chop = [&text] {
        text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
        if (!text.isEmpty() && text.back().isHighSurrogate()) // half of a pair the cut split
            text.chop(1);
    };
    if (text.size() > bytes) {
        text.truncate(bytes + 1);
        chop();
    }
    while (!text.isEmpty() && text.toUtf8().size() > bytes)
        chop();
    return text;
}
} // namespace

QString dateStamp(const QDateTime &when) { return when.toString(QStringLiteral("MM-dd-yyyy HH.mm")); }

QString pdfPathFor(const QString &folder, const QString &subject, const QDateTime &when)
{
    const QString tail = dateStamp(when) + QStringLiteral(".pdf");
    QString name = fittingUtf8(cleanSubject(subject), kMaxNameBytes - 1 - tail.toUtf8().size()).trimmed();
    if (!name.isEmpty())
        name += QLatin1Char(' ');
    const QString sep = QDir::separator();
    QString path = folder + sep + name + tail;
    path.replace(sep + sep, sep);
    return path;
}

QString messagePdfPath(const QString &folder, const QString &subject, const QDateTime &messageDate, bool byMessageDate)
{
    // The message's own date sorts a year of mail by arrival.
    return pdfPathFor(folder, subject, byMessageDate ? messageDate.toLocalTime() : QDateTime::currentDateTime());
}

QString firstFreeName(const QString &name, const std::function<bool(const QString &)> &taken, int *from)
{
    if (!taken(name))
        return name;
    const QString suffix = QFileInfo(name).suffix();
    const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    QString stem = name.chopped(extension.size());
    // A name that carries a counter already counts on: one counter per name, never "(2) (2)".
    static const QRegularExpression counted(QStringLiteral("^(.*) \\(([2-9]|[1-9][0-9]{1,8})\\)$"));
    int first = 2;
    if (const QRegularExpressionMatch m = counted.match(stem); m.hasMatch()) {
        stem = m.captured(1);
        first = m.captured(2).toInt() + 1;
    }
    for (int n = qMax(first, from ? *from : 2);; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
        if (!taken(candidate)) {
            if (from)
                *from = n + 1;
            return candidate;
        }
    }
}

QString firstFreePath(const QString &path)
{
    return firstFreeName(path, [](const QString &candidate) {
        const QFileInfo entry(candidate);
        return entry.exists() || entry.isSymLink();
    });
}

QString safeFileName(const QString &name)
{
    QString safe = cleanSubject(name);
    // Short enough for any file system, the extension kept.
    const QString suffix = QFileInfo(safe).suffix().left(16);
    QString stem = suffix.isEmpty() ? safe : safe.chopped(suffix.size() + 1);
    stem = fittingUtf8(stem, 200 - 1 - suffix.toUtf8().size()).trimmed();
    if (stem.isEmpty())
        stem = QStringLiteral("attachment");
    return suffix.isEmpty() ? stem : stem + QLatin1Char('.') + suffix;
}

Done checkWritableFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return failed(QStringLiteral("the folder does not exist"));
    if (!info.isDir())
        return failed(QStringLiteral("it is not a folder"));
    if (!info.isWritable())
        return failed(QStringLiteral("permission denied"));
    return {};
}
