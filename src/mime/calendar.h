#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One event of a calendar part (an invitation, an update, a cancellation).
struct CalendarEvent {
    QString summary;
    QDateTime start; // invalid when the event names none
    QDateTime end;
    bool allDay = false; // the times are dates only
    QString location;
    QString organiser; // "Name <address>"
    QString repeats; // the recurrence in words: "every week on Tuesday, 4 times"; empty when once
    QString description;
};

// The events of an iCalendar text; none when it holds none or cannot be read.
QList<CalendarEvent> calendarEvents(const QByteArray &ics);

// The lines shown for an event: caption and value, empty values left out.
QList<std::pair<QString, QString>> calendarLines(const CalendarEvent &e);
// The events as a mail client shows them in text.
QString calendarText(const QList<CalendarEvent> &events);
