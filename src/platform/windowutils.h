#pragma once
#include <QString>
#include <QtGlobal>

class QWidget;
class UrlOpener;

// The folder the program runs from, without a trailing separator.
QString programFolder();
// program folder + separator + name
QString besideProgram(const QString &name);

bool FileExists(const QString &path);
void CenterForm(QWidget *window);
void SetStandardColors(QWidget *window);
// Returns true when a skin file was found and the button-face colours applied.
bool ApplySkinFile(QWidget *mainWindow);
bool InDesignEnvironment();
// The desktop folder with exactly one trailing separator.
QString GetDesktopPath();

// The draw of the home-page visit: 1 to 100 from a generator seeded with `seed`.
int homePageDraw(quint32 seed);
quint32 secondsSinceMidnight();
QString homePageAddress();
// Opens the home page when the draw is 7; returns the draw.
int ShowHomePageAtRandom(UrlOpener &opener, quint32 seed = secondsSinceMidnight());

// Processes the pending window events once.
void pumpEvents();

#include <functional>
#include <optional>
class QCursor;
// Processes window events, sleeping between them, until `done` says so or `limitMs`
// has passed (never, when negative). Returns whether `done` said so.
bool pumpEventsUntil(const std::function<bool()> &done, int limitMs);
// Loads a cursor file (.cur, or any picture with the hot spot in the middle).
// Raises AppError when the file is there but is no cursor.
QCursor loadCursorFile(const QString &path);
