#pragma once
#include <QJsonValue>
#include <QString>

// One of our scripts built into the program (a function expression, `:/scripts/NAME.js`),
// called with its argument: the text to run in a page's world of our own.
QString pageScriptCall(const QString &name, const QJsonValue &argument);
