#pragma once
#include <QDateTime>
#include <QMetaType>
#include <QString>

// One downloaded message as the mail component hands it over.
struct EmailMessage {
    QString from;        // the full From text, decoded
    QString fromName;
    QString fromAddress;
    QString subject;
    QDateTime date;      // the fetch time when the message has no usable Date
    QString plainBody;   // UTF-8 text; made from the HTML body when there is no plain part
    QString htmlBody;    // empty when the message has none; inline images as data: URIs
};

// The seven texts kept for each listed message.
struct MessageRecord {
    QString From;
    QString FromName;
    QString FromAddress;
    QString Subject;
    QString ReceivedDate;
    QString PlainTextBody;
    QString HTMLTextBody;
};
Q_DECLARE_METATYPE(MessageRecord)

// The message date as the user's locale writes it: short date, blank, long time;
// a time of exactly midnight gives the date alone.
QString receivedDateText(const QDateTime &date);
MessageRecord toRecord(const EmailMessage &message);
