#include "rangecheck.h"
#include "platform/numberreader.h"

QString firstNumberRefusal() { return QStringLiteral("Please input a value greater than zero!"); }

QString lastNumberRefusal(qint32 maxMessage)
{
    return QStringLiteral("Please input max value greater than zero (0) and less than or equal to ")
        + QString::number(maxMessage) + QStringLiteral("!");
}

Outcome<CheckedRange> checkRange(const QString &firstText, const QString &lastText, qint32 maxMessage)
{
    const double first = readNumber(firstText);
    // A first number that rounds to 0, or does not fit, would ask for a message that
    // does not exist: refuse it like any other number that is not above zero.
    const auto firstRounded = roundToInt32(first);
    if (first > 0 && !firstRounded) {
        // Above zero, but beyond any mailbox: the refusal that names the largest number.
        return failed(lastNumberRefusal(maxMessage));
    }
    if (!(first > 0) || !firstRounded || *firstRounded < 1)
        return failed(firstNumberRefusal());
    const double last = readNumber(lastText);
    const auto lastRounded = roundToInt32(last);
    if (!(last > 0) || last > maxMessage || !lastRounded)
        return failed(lastNumberRefusal(maxMessage));
    return CheckedRange {*firstRounded, *lastRounded};
}
