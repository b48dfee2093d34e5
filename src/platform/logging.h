#pragma once
#include <QLoggingCategory>
#include <QString>

// One category per area, off unless switched on (QT_LOGGING_RULES, vostrelle-export --verbose,
// or the window's log file). What they write never holds a password, a token or a message's text.
Q_DECLARE_LOGGING_CATEGORY(lcPop3)
Q_DECLARE_LOGGING_CATEGORY(lcImap)
Q_DECLARE_LOGGING_CATEGORY(lcMime)
Q_DECLARE_LOGGING_CATEGORY(lcExport)
Q_DECLARE_LOGGING_CATEGORY(lcRender)
Q_DECLARE_LOGGING_CATEGORY(lcUi)

// Switches every area's debug output on.
void logEverything();
// Writes what the areas log to `path` as well as to standard error (the file is started anew);
// false when the file cannot be written.
bool logToFile(const QString &path);
// A line a server sent, fit for a log: what steers a display shown as "?", at most 300 characters.
QString loggable(const QByteArray &line);
