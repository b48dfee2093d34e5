#include "numberreader.h"

#include <cmath>
#include <limits>

namespace {
// "&H1F" and "&O17": hexadecimal and octal digits after the prefix, as far as they go.
double readRadixNumber(const QString &s)
{
    // The caller passes at least two characters, so s[1] is the prefix letter; any other letter,
    // as in "&X1", reads as 0.
    const QChar kind = s[1].toUpper();
    const int base = kind == QLatin1Char('H') ? 16 : kind == QLatin1Char('O') ? 8 : 0;
    if (base == 0)
        return 0;
    double value = 0;
    for (int i = 2; i < s.size(); ++i) {
        const int digit = s[i].isDigit() ? s[i].digitValue()
            : (base == 16 && s[i].toUpper() >= QLatin1Char('A') && s[i].toUpper() <= QLatin1Char('F'))
            ? s[i].toUpper().unicode() - 'A' + 10
            : -1;
        // A digit too large for the base ends the number: "&O178" reads 1 and 7, giving 15, and
        // stops at the 8.
        if (digit < 0 || digit >= base)
            break;
        // Summed in a double, so a long run of hexadecimal digits does not wrap as an integer
        // would.
        value = value * base + digit;
    }
    return value;
}
} // namespace

double readNumber(const QString &text)
{
    // Blanks inside the number count as nothing: "1 2.5" becomes "12.5" before it is read.
    QString s;
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            s += c;

    if (s.size() >= 2 && s[0] == QLatin1Char('&'))
        return readRadixNumber(s);

    // The longest prefix of the form [sign] digits [. digits] [E [sign] digits].
    int i = 0;
    QString number;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        number += s[i++];
    int digits = 0;
    while (i < s.size() && s[i].isDigit()) {
        number += s[i++];
        ++digits;
    }
    if (i < s.size() && s[i] == QLatin1Char('.')) {
        number += s[i++];
        while (i < s.size() && s[i].isDigit()) {
            number += s[i++];
            ++digits;
        }
    }
    // A lone sign or point, such as "-" or "-.", has no digits and reads as 0.
    if (digits == 0)
        return 0;
    if (i < s.size() && (s[i].toUpper() == QLatin1Char('E') || s[i].toUpper() == QLatin1Char('D'))) {
        QString exponent = QStringLiteral("e");
        int j = i + 1;
        if (j < s.size() && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-')))
            exponent += s[j++];
        int expDigits = 0;
        while (j < s.size() && s[j].isDigit()) {
            exponent += s[j++];
            ++expDigits;
        }
        // An exponent mark without digits is dropped and the number before it kept: "3E" and "3E+"
        // both read as 3.
        if (expDigits > 0)
            number += exponent;
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0;
}

std::optional<qint32> roundToInt32(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    const double rounded = std::nearbyint(value); // the default mode sends halves to even
    // Checked after rounding: 2147483647.4 rounds to 2147483647 and fits, while 2147483647.5
    // rounds to the even 2147483648 and gives nothing.
    if (rounded < double(std::numeric_limits<qint32>::min()) || rounded > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}
