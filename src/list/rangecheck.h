#pragma once
#include "platform/outcome.h"

#include <QString>
#include <QtGlobal>

// The message numbers the range dialog's two fields name.
struct CheckedRange {
    qint32 first = 0;
    qint32 last = 0;
};

QString firstNumberRefusal();
QString lastNumberRefusal(qint32 maxMessage);
// The checks of the range dialog on the two number fields; a failure holds the text to show.
Outcome<CheckedRange> checkRange(const QString &firstText, const QString &lastText, qint32 maxMessage);
