#pragma once
class QCursor;
class QString;
class QWidget;

void centerOnScreen(QWidget *window);
// Brings a window wholly onto the screen's free area, smaller (and its smallest size with
// it) when it does not fit, as at a high scale factor.
void fitOnScreen(QWidget *window);
void useStandardColors(QWidget *window);
// Returns true when a skin file was found and the button-face colours applied.
bool applySkinFile(QWidget *mainWindow);
// Loads a cursor file (.cur, or any picture with the hot spot in the middle).
// Raises AppError when the file is there but is no cursor.
QCursor loadCursorFile(const QString &path);
