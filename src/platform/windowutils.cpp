/*
 * Small window and platform helpers: finding files beside the program, centring and colouring
 * windows, the desktop folder, a seeded one-in-a-hundred draw that may open the home page through
 * a UrlOpener, event pumping with a time limit, and cursor loading. The functions share no state;
 * the draw takes its seed as a parameter, so a fixed seed always gives the same draw.
 */
#include "windowutils.h"
#include "errortrap.h"
#include "services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTime>
#include <QWidget>

QString programFolder() { return QCoreApplication::applicationDirPath(); }

QString besideProgram(const QString &name) { return programFolder() + QDir::separator() + name; }

bool FileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    // A path that names nothing has no valid modification time, so it counts as missing, like an
    // empty path.
    return QFileInfo(path).lastModified().isValid();
}

void CenterForm(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Centres the outer frame, title bar included, on the whole screen: a 1920-pixel-wide screen
    // at x 0 and an 800-pixel frame give x = (1920 - 800) / 2 = 560.
    const QRect area = screen->geometry();
    const QSize outer = window->frameGeometry().size();
    window->move(area.x() + (area.width() - outer.width()) / 2,
                 area.y() + (area.height() - outer.height()) / 2);
}

void SetStandardColors(QWidget *window)
{
    const QColor face = QApplication::palette().color(QPalette::Button);
    auto paint = [&face](QWidget *w) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, face);
        w->setPalette(p);
        // Without auto-fill the Window colour is not painted behind the widget, and the change
        // would not show.
        w->setAutoFillBackground(true);
    };
    paint(window);
    const auto children = window->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if (qobject_cast<QRadioButton *>(child) || qobject_cast<QCheckBox *>(child)
            || qobject_cast<QGroupBox *>(child) || qobject_cast<QLabel *>(child))
            paint(child);
    }
}

bool ApplySkinFile(QWidget *mainWindow)
{
    const QFileInfo skin(programFolder() + QStringLiteral("/x/o.cjs"));
    // A missing file, a folder of that name or a hidden file counts as no skin.
    if (!skin.exists() || !skin.isFile() || skin.isHidden())
        return false;
    // No skin engine on this platform: the colours are all of the skin that applies.
    SetStandardColors(mainWindow);
    return true;
}

bool InDesignEnvironment()
{
    return qEnvironmentVariableIntValue("VOSTRELLE_DESIGN_MODE") != 0;
}

QString GetDesktopPath()
{
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        throw invalidProcedureCall();
    desktop = QDir::toNativeSeparators(desktop);
    while (desktop.endsWith(QDir::separator()) && desktop.size() > 1)
        desktop.chop(1);
    return desktop + QDir::separator();
}

int homePageDraw(quint32 seed)
{
    QRandomGenerator generator(seed);
    const double r = generator.generateDouble();
    // generateDouble lies in [0, 1), so the draw runs from 1 to 100; r = 0.064 gives int(6.4) + 1
    // = 7.
    return int(r * 100) + 1;
}

// At 13:00:00 this is 46800, so the default seed changes once a second.
quint32 secondsSinceMidnight() { return quint32(QTime::currentTime().msecsSinceStartOfDay() / 1000); }

QString homePageAddress() { return QStringLiteral("https://www.quorvane.com/"); }

int ShowHomePageAtRandom(UrlOpener &opener, quint32 seed)
{
    const int n = homePageDraw(seed);
    // Only a draw of 7 opens the page: one chance in a hundred for an even draw.
    if (n == 7)
        opener.open(homePageAddress());
    return n;
}

void pumpEvents() { QCoreApplication::processEvents(); }

#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <QtEndian>

bool pumpEventsUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // Without it, WaitForMoreEvents could block with no event arriving, and the limit would go
    // unchecked; the limit may be overrun by about 20 ms.
    QTimer wake; // lets WaitForMoreEvents return to check the clock
    wake.start(20);
    while (!done()) {
        if (limitMs >= 0 && clock.elapsed() >= limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QCursor loadCursorFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(file.errorString());
    const QByteArray bytes = file.readAll();
    QPixmap picture;
    if (!picture.loadFromData(bytes))
        throw AppError(QStringLiteral("Invalid picture"));
    int hotX = picture.width() / 2;
    int hotY = picture.height() / 2;
    // A .cur file keeps the hot spot in its first directory entry.
    if (bytes.size() >= 14 && qFromLittleEndian<quint16>(bytes.constData() + 2) == 2) {
        hotX = qFromLittleEndian<quint16>(bytes.constData() + 10);
        hotY = qFromLittleEndian<quint16>(bytes.constData() + 12);
    }
    return QCursor(picture, hotX, hotY);
}
