#pragma once
#include <QtGlobal>

// A run's first and last message number.
struct MessageRange {
    qint32 first = 1;
    qint32 last = 0;
};
