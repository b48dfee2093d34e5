/*
 * Formats when a message was received and tests whether a record matches a filter text.
 */
#include "messagerecord.h"

#include <QLocale>

QString MessageRecord::ReceivedDate() const
{
    if (dateGiven)
        return receivedDateText(Date);
    return writtenDate.isEmpty() ? QStringLiteral("not given") : writtenDate;
}

QString receivedDateText(const QDateTime &date)
{
    const QLocale locale = QLocale::system();
    const QDateTime local = date.toLocalTime();
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    // A time of exactly midnight shows the date alone.
    if (local.time() != QTime(0, 0)) {
        // The locale's long time without the zone name.
        QString format = locale.timeFormat(QLocale::LongFormat);
        // Drops the zone format letter, so the zone name is left out.
        format.remove(QLatin1Char('t'));
        text += QLatin1Char(' ') + locale.toString(local.time(), format.trimmed());
    }
    return text;
}

bool filterKeeps(const QString &filter, const MessageRecord &r)
{
    // An empty filter keeps every record; matching is case-sensitive.
    return filter.isEmpty() || r.PlainTextBody.contains(filter, Qt::CaseSensitive)
        || r.Subject.contains(filter, Qt::CaseSensitive) || r.From.contains(filter, Qt::CaseSensitive);
}
