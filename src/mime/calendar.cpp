/*
 * Reads iCalendar text with libical into CalendarEvent records and turns them into
 * caption-and-value lines or plain text. calendarEvents parses the whole text, drops time zones
 * whose recurrence rules no real zone has, and only then reads each VEVENT. Zoned times become
 * local times, while floating times and dates stay as written. calendarLines keeps the non-empty
 * fields, and calendarText joins each event's lines and description into one block. The parsed
 * tree is held by a unique_ptr that calls icalcomponent_free, so it is freed on every return.
 */
#include <libical/ical.h>
#include "calendar.h"
#include "messagerecord.h"

#include <QLocale>
#include <QStringList>
#include <QTimeZone>
#include <memory>
#include <vector>

namespace {
struct ComponentDeleter {
    void operator()(icalcomponent *c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// A null from libical, meaning the value is absent, becomes an empty string; trimming makes an
// all-blank value count as empty in calendarLines.
QString text(const char *value) { return value ? QString::fromUtf8(value).trimmed() : QString(); }

// A zoned time becomes the local time it means; a floating one stays as written.
QDateTime timeOf(const icaltimetype &t)
{
    if (icaltime_is_null_time(t))
        return {};
    const QDate date(t.year, t.month, t.day);
    // A date-only value becomes midnight with no zone conversion, so an all-day event keeps its
    // calendar day.
    if (icaltime_is_date(t))
        return QDateTime(date, QTime(0, 0));
    if (!t.zone)
        return QDateTime(date, QTime(t.hour, t.minute, t.second));
    // Takes seconds since the epoch in the event's own zone, then shows them in local time: 09:00
    // in a zone two hours ahead of UTC is 07:00 UTC, shown as 08:00 on a machine one hour ahead.
    return QDateTime::fromSecsSinceEpoch(qint64(icaltime_as_timet_with_zone(t, t.zone)), QTimeZone::utc())
        .toLocalTime();
}

QString organiserOf(icalcomponent *event)
{
    icalproperty *organiser = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY);
    if (!organiser)
        return {};
    QString address = text(icalproperty_get_organizer(organiser));
    if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        address = address.mid(7);
    icalparameter *name = icalproperty_get_first_parameter(organiser, ICAL_CN_PARAMETER);
    const QString cn = name ? text(icalparameter_get_cn(name)) : QString();
    // With a CN parameter the result is "Name <address>", without one the bare address.
    return cn.isEmpty() ? address : QStringLiteral("%1 <%2>").arg(cn, address);
}

// A recurrence rule in words; rules beyond days, weeks, months and years as they are written.
QString repeatsText(const icalrecurrencetype &rule)
{
    const std::pair<icalrecurrencetype_frequency, const char *> units[] = {{ICAL_DAILY_RECURRENCE, "day"},
                                                                           {ICAL_WEEKLY_RECURRENCE, "week"},
                                                                           {ICAL_MONTHLY_RECURRENCE, "month"},
                                                                           {ICAL_YEARLY_RECURRENCE, "year"}};
    const char *unit = nullptr;
    for (const auto &[frequency, name] : units)
        if (rule.freq == frequency)
            unit = name;
    // Any other frequency, such as hourly, falls back to libical's own RRULE text.
    if (!unit)
        return text(icalrecurrencetype_as_string(const_cast<icalrecurrencetype *>(&rule)));
    // FREQ=WEEKLY;INTERVAL=2 gives "every 2 weeks"; an interval of 0 or 1 gives "every week".
    QString words = rule.interval > 1 ? QStringLiteral("every %1 %2s").arg(rule.interval).arg(QLatin1String(unit))
                                      : QStringLiteral("every %1").arg(QLatin1String(unit));
    QStringList days;
    // The by_day list ends at the first ICAL_RECURRENCE_ARRAY_MAX, or after ICAL_BY_DAY_SIZE
    // entries.
    for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        const int weekday = int(icalrecurrencetype_day_day_of_week(rule.by_day[i])); // 1 is Sunday
        // libical counts Sunday as 1, QLocale counts Monday as 1 and Sunday as 7: so 1 maps to 7,
        // and 3 (Tuesday) maps to 2.
        if (weekday >= 1 && weekday <= 7)
            days << QLocale(QLocale::English).dayName(weekday == 1 ? 7 : weekday - 1);
    }
    if (!days.isEmpty())
        words += QStringLiteral(" on ") + days.join(QStringLiteral(", "));
    // COUNT takes precedence over UNTIL: weekly on Tuesday with COUNT=4 gives "every week on
    // Tuesday, 4 times".
    if (rule.count > 0)
        words += QStringLiteral(", %1 times").arg(rule.count);
    else if (!icaltime_is_null_time(rule.until))
        words += QStringLiteral(", until ") + receivedDateText(timeOf(rule.until));
    return words;
}

QString whenText(const CalendarEvent &e, const QDateTime &t)
{
    // All-day events show only the date, in the locale's short format.
    return e.allDay ? QLocale().toString(t.date(), QLocale::ShortFormat) : receivedDateText(t);
}

// Whether a time zone's rule changes the clock as real zones do: once or twice a year, on a
// day a short list names. Anything finer (every minute since 1970) would take the zone's
// expansion minutes for an event in this decade.
bool isYearlyRule(const icalrecurrencetype &rule)
{
    // Counts entries up to the terminator but stops at `most`, so a result of `most` means at
    // least that many.
    const auto listed = [](const short *values, int most) {
        int n = 0;
        while (n < most && values[n] != ICAL_RECURRENCE_ARRAY_MAX)
            ++n;
        return n;
    };
    // Each cap sits one below its `most`: by_month allows 2 months, and a third entry makes listed
    // return 3 and the rule fail.
    return rule.freq == ICAL_YEARLY_RECURRENCE && rule.interval >= 1 && listed(rule.by_second, 1) == 0
        && listed(rule.by_minute, 1) == 0 && listed(rule.by_hour, 1) == 0 && listed(rule.by_day, 8) <= 7
        && listed(rule.by_month_day, 8) <= 7 && listed(rule.by_year_day, 2) <= 1 && listed(rule.by_week_no, 2) <= 1
        && listed(rule.by_month, 3) <= 2 && listed(rule.by_set_pos, 2) <= 1;
}

// Time zones with a rule no real zone has are dropped: their events' times are read as
// written, without a zone.
void dropRestlessZones(icalcomponent *calendar)
{
    std::vector<icalcomponent *> restless;
    for (icalcomponent *zone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); zone;
         zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
        bool sound = true;
        for (icalcomponent *part = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); part && sound;
             part = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT))
            for (icalproperty *rule = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY); rule && sound;
                 rule = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY))
                sound = isYearlyRule(icalproperty_get_rrule(rule));
        if (!sound)
            restless.push_back(zone);
    }
    for (icalcomponent *zone : restless) {
        icalcomponent_remove_component(calendar, zone);
        icalcomponent_free(zone);
    }
}
} // namespace

QList<std::pair<QString, QString>> calendarLines(const CalendarEvent &e)
{
    QList<std::pair<QString, QString>> lines;
    auto add = [&](const QString &caption, const QString &value) {
        if (!value.isEmpty())
            lines.append({caption, value});
    };
    // The title line is always added, as "(no title)" when empty, so every event yields at least
    // one line.
    add(QStringLiteral("Event:"), e.summary.isEmpty() ? QStringLiteral("(no title)") : e.summary);
    add(QStringLiteral("Start:"), e.start.isValid() ? whenText(e, e.start) : QString());
    add(QStringLiteral("End:"), e.end.isValid() ? whenText(e, e.end) : QString());
    add(QStringLiteral("Repeats:"), e.repeats);
    add(QStringLiteral("Location:"), e.location);
    add(QStringLiteral("Organiser:"), e.organiser);
    return lines;
}

QList<CalendarEvent> calendarEvents(const QByteArray &ics)
{
    QList<CalendarEvent> events;
    // libical's parser reads a C string, so a terminating NUL is appended; text after any embedded
    // NUL is not read.
    const QByteArray terminated = ics + '\0';
    Component calendar(icalparser_parse_string(terminated.constData()));
    if (!calendar)
        return events;
    // Must run before any event is read, so that times naming a dropped zone are read without it.
    dropRestlessZones(calendar.get());
    auto read = [&](icalcomponent *event) {
        CalendarEvent e;
        e.summary = text(icalcomponent_get_summary(event));
        const icaltimetype start = icalcomponent_get_dtstart(event);
        // allDay is decided by DTSTART alone; a missing DTSTART leaves it false.
        e.allDay = !icaltime_is_null_time(start) && icaltime_is_date(start);
        e.start = timeOf(start);
        e.end = timeOf(icalcomponent_get_dtend(event));
        e.location = text(icalcomponent_get_location(event));
        e.organiser = organiserOf(event);
        e.description = text(icalcomponent_get_description(event));
        if (icalproperty *rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY))
            e.repeats = repeatsText(icalproperty_get_rrule(rule));
        events.append(e);
    };
    // When the top component is itself a VEVENT, it is read directly, before the walk over its
    // child VEVENTs.
    if (icalcomponent_isa(calendar.get()) == ICAL_VEVENT_COMPONENT)
        read(calendar.get());
    for (icalcomponent *event = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar.get(), ICAL_VEVENT_COMPONENT))
        read(event);
    return events;
}

QString calendarText(const QList<CalendarEvent> &events)
{
    QStringList blocks;
    for (const CalendarEvent &e : events) {
        QStringList lines;
        for (const auto &[caption, value] : calendarLines(e))
            lines << caption + QLatin1Char(' ') + value;
        // The description follows the caption lines after one blank line.
        if (!e.description.isEmpty())
            lines << QString() << e.description;
        blocks << lines.join(QLatin1Char('\n'));
    }
    // Blocks are separated by one blank line; an empty list gives an empty string.
    return blocks.join(QStringLiteral("\n\n"));
}
