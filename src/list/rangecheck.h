#pragma once
#include <QString>
#include <QtGlobal>

// The checks of the range dialog on the two number fields.
struct RangeCheck {
    bool accepted = false;
    QString refusal; // the text to show when not accepted
    qint32 first = 0;
    qint32 last = 0;
};

QString firstNumberRefusal();
QString lastNumberRefusal(qint32 maxMessage);
RangeCheck checkRange(const QString &firstText, const QString &lastText, qint32 maxMessage);
