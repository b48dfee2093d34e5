#pragma once
#include <QString>
#include <optional>

// Reads the number a text begins with: blanks, tabs and line feeds are skipped wherever
// they stand, reading stops at the first character that cannot continue the number,
// "&H" and "&O" read hexadecimal and octal digits; no number reads as 0.
double readNumber(const QString &text);

// Rounds to the nearest integer, halves to the even neighbour; nothing when the value
// does not fit a 32-bit signed integer.
std::optional<qint32> roundToInt32(double value);
