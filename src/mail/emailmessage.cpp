/*
 * Turns a downloaded message into the seven texts the list keeps, writing its date once as text in
 * the user's locale.
 */
#include "emailmessage.h"

#include <QLocale>

QString receivedDateText(const QDateTime &date)
{
    const QLocale locale = QLocale::system();
    // Both the date and the time are read from local time, so the day shown is the user's day.
    const QDateTime local = date.toLocalTime();
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    if (local.time() != QTime(0, 0)) {
        // The locale's long time without the zone name.
        QString format = locale.timeFormat(QLocale::LongFormat);
        // In QLocale formats the letter t is the zone; trimmed() then drops a blank it leaves at
        // either end.
        format.remove(QLatin1Char('t'));
        text += QLatin1Char(' ') + locale.toString(local.time(), format.trimmed());
    }
    return text;
}

MessageRecord toRecord(const EmailMessage &m)
{
    return {m.from, m.fromName, m.fromAddress, m.subject, receivedDateText(m.date), m.plainBody,
            m.htmlBody};
}
