#pragma once
#include <QString>
#include <QtGlobal>

// The folder the program runs from, without a trailing separator.
QString programFolder();
// program folder + separator + name
QString besideProgram(const QString &name);

// A data file of the program: beside it (a build folder), else in the installed data folder.
QString dataFile(const QString &name);

bool fileExists(const QString &path);
bool inDesignEnvironment();
// The desktop folder, or the home folder when there is none, with exactly one trailing
// separator.
QString desktopPath();

// Opens a web address in the desktop's browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QString &url) = 0;
};

// The draw of the home-page visit: 1 to 100 from a generator seeded with `seed`.
int homePageDraw(quint32 seed);
quint32 secondsSinceMidnight();
QString homePageAddress();
// Opens the home page when the draw is 7; returns the draw.
int showHomePageAtRandom(UrlOpener &opener, quint32 seed = secondsSinceMidnight());

// Large buffers (a message with big attachments) go back to the system as soon as they are
// freed, so memory stays at what is in use. Call first thing in main().
void returnLargeBuffersPromptly();
// Mail is private: whatever the user's file mask, nothing the program makes (PDFs, attached
// files, folders, the ledger, the report) is readable by group or others.
void keepNewFilesPrivate();
