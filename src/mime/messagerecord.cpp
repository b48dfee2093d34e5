/*
 * Helpers that turn a message record into text and bytes: its date in the user's locale, its raw
 * bytes wherever they are kept, a filter test, a stable id from its headers, and the lines above a
 * forwarded message. receivedDateText is shared by receivedDate and forwardedHeaderLines, so both
 * write dates alike. rawOf returns the in-memory copy unless a spool file is set.
 */
#include "messagerecord.h"

#include <QCryptographicHash>
#include <QFile>

#include <QLocale>

QString MessageRecord::receivedDate() const
{
    if (dateGiven)
        return receivedDateText(date);
    return writtenDate.isEmpty() ? QStringLiteral("not given") : writtenDate;
}

QByteArray rawOf(const MessageRecord &record)
{
    if (record.spoolFile.isEmpty())
        return record.raw;
    QFile file(record.spoolFile);
    // A file shorter than offset plus size, or a failed seek, gives empty bytes rather than part
    // of the message.
    if (!file.open(QIODevice::ReadOnly) || file.size() < record.spoolOffset + record.spooledSize
        || !file.seek(record.spoolOffset))
        return {};
    QByteArray bytes = file.read(record.spooledSize);
    // A short read also gives empty bytes, so a caller never gets a truncated message.
    return bytes.size() == record.spooledSize ? bytes : QByteArray();
}

QString receivedDateText(const QDateTime &date)
{
    const QLocale locale = QLocale::system();
    const QDateTime local = date.toLocalTime();
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    if (local.time() != QTime(0, 0)) {
        // The locale's long time without the zone name.
        QString format = locale.timeFormat(QLocale::LongFormat);
        // The 't' pattern is the zone name; trimming drops the blank it leaves, so "h:mm:ss t"
        // becomes "h:mm:ss".
        format.remove(QLatin1Char('t'));
        text += QLatin1Char(' ') + locale.toString(local.time(), format.trimmed());
    }
    return text;
}

bool filterKeeps(const QString &filter, const MessageRecord &r)
{
    return filter.isEmpty() || r.content.plainTextBody.contains(filter, Qt::CaseSensitive)
        || r.subject.contains(filter, Qt::CaseSensitive) || r.from.contains(filter, Qt::CaseSensitive);
}

QString headerDigestId(const MessageRecord &r)
{
    // The fetch time stands in for a missing Date: it would change the id every session.
    const QString date = r.dateGiven ? r.date.toUTC().toString(Qt::ISODate) : r.writtenDate;
    const QString headers =
        QStringList {r.messageId, date, r.from, r.subject, QString::number(r.raw.size())}.join(QLatin1Char('\n'));
    return QStringLiteral("headers ")
        + QString::fromLatin1(QCryptographicHash::hash(headers.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QList<std::pair<QString, QString>> forwardedHeaderLines(const ShownPart &forwarded)
{
    // An invalid date gives an empty value, but the caption is still listed.
    return {{QStringLiteral("From:"), forwarded.from},
            {QStringLiteral("Date:"), forwarded.date.isValid() ? receivedDateText(forwarded.date) : QString()},
            {QStringLiteral("Subject:"), forwarded.subject}};
}
