#include "gmimeinit.h"
#include "maildate.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <memory>

namespace {
struct DateTimeDeleter {
    void operator()(GDateTime *t) const { g_date_time_unref(t); }
};

// RFC 5322 4.3: a four-digit year is the year; GMime reads "0001" as 2001. Two- and
// three-digit years are GMime's to read (1950-2049, and 1900 + the number).
std::optional<int> writtenFourDigitYear(const QString &header)
{
    static const QRegularExpression year(QStringLiteral("\\b\\d{1,2}\\s+[A-Za-z]{3,}\\s+(\\d{4})\\s"));
    const QRegularExpressionMatch m = year.match(header);
    return m.hasMatch() ? std::optional<int>(m.captured(1).toInt()) : std::nullopt;
}

// RFC 5322 4.3: RFC 822 gave the military zone letters the wrong signs, so a letter other
// than Z says nothing of the local zone: the time is taken as UTC ("-0000").
bool militaryZone(const QString &header)
{
    static const QRegularExpression letter(QStringLiteral("\\d\\s+[A-IK-Ya-ik-y]\\s*(\\([^)]*\\))?\\s*$"));
    return letter.match(header).hasMatch();
}
} // namespace

std::optional<QDateTime> readMailDate(const QByteArray &header)
{
    initGMime();
    const std::unique_ptr<GDateTime, DateTimeDeleter> parsed(g_mime_utils_header_decode_date(header.constData()));
    if (!parsed)
        return std::nullopt;
    const QString text = QString::fromLatin1(header);
    // The wall clock as the sender wrote it, in the sender's own offset.
    const QDate day(writtenFourDigitYear(text).value_or(g_date_time_get_year(parsed.get())),
                    g_date_time_get_month(parsed.get()), g_date_time_get_day_of_month(parsed.get()));
    const QTime clock(g_date_time_get_hour(parsed.get()), g_date_time_get_minute(parsed.get()),
                      g_date_time_get_second(parsed.get()));
    const int offset = militaryZone(text) ? 0 : int(g_date_time_get_utc_offset(parsed.get()) / G_TIME_SPAN_SECOND);
    if (!day.isValid() || !clock.isValid())
        return std::nullopt;
    QDateTime date(day, clock, Qt::OffsetFromUTC, offset);
    // An offset beyond what any zone uses (+2359) still names an instant: kept in UTC.
    if (!date.isValid())
        date = QDateTime(day, clock, Qt::UTC).addSecs(-offset);
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

QString storedDate(const QDateTime &when) { return when.toUTC().toString(Qt::ISODate); }
