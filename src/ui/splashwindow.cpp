/*
 * A frameless, always-on-top splash shows a picture from the Splash folder above a strip holding a
 * check box, unless the developer marker or the stored show-again value rules it out. A
 * single-shot timer then hides the splash and emits finished.
 */
#include "splashwindow.h"
#include "ui_splashwindow.h"
#include "platform/errortrap.h"
#include "platform/messagebox.h"
#include "platform/appsettings.h"
#include "windowhelpers.h"
#include "platform/environment.h"

#include <QCheckBox>
#include <QDir>
#include <QPixmap>

namespace {
// The strip below the picture that holds the check box.
constexpr int kStrip = 20;
} // namespace

SplashWindow::SplashWindow(SettingsStore &settings, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::SplashWindow>()), m_settings(settings)
{
    ui->setupUi(this);
    // The window shows without taking focus; the white, filled background also covers the strip
    // below the picture.
    setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    connect(ui->showAgainBox, &QCheckBox::clicked, this, &SplashWindow::showAgainToggled);
    m_display.setSingleShot(true);
    m_display.setTimerType(Qt::PreciseTimer); // shown at least this long: a coarse timer may fire early
    connect(&m_display, &QTimer::timeout, this, [this] {
        hide();
        emit finished();
    });
}

SplashWindow::~SplashWindow() = default;

QString SplashWindow::developerMarker() { return QStringLiteral("QUORVANE-DEV"); }

QString SplashWindow::pictureFolder() { return besideProgram(QStringLiteral("Splash")); }

int SplashWindow::displayMilliseconds() const { return inDesignEnvironment() ? 400 : 4000; }

void SplashWindow::showSplash()
{
    const SettingsReader settings(m_settings);
    // None of the early returns start the timer, so finished comes only when the splash was shown;
    // shownOnce tells the caller which case happened.
    if (settings.get(Setting::DeveloperName) == developerMarker())
        return;
    // The value is read as a number: " 0" shows the splash, "1" or any other nonzero value hides
    // it, and text such as "yes" throws. Checking the box stores "1", which stops later splashes.
    const QString showAgain = settings.get(Setting::ShowAgain);
    bool isNumber = false;
    const double hidden = showAgain.trimmed().toDouble(&isNumber);
    if (!isNumber)
        throw AppError(QStringLiteral("Type mismatch"));
    if (hidden != 0)
        return;

    // The list is unsorted, so when the folder holds several files, which one is shown is not
    // fixed.
    const QStringList files = QDir(pictureFolder()).entryList(QDir::Files, QDir::Unsorted);
    if (files.isEmpty())
        return;
    const QString path = pictureFolder() + QDir::separator() + files.first();
    if (!fileExists(path))
        return;

    setWindowTitle(applicationTitle());
    QPixmap picture;
    if (!picture.load(path))
        throw AppError(QStringLiteral("Invalid picture"));
    ui->splashLogo->setPixmap(picture);
    // The window is the picture's size plus kStrip rows for the check box, and it is centred only
    // after it has been sized.
    setFixedSize(picture.width(), picture.height() + kStrip);

    show();
    centerOnScreen(this);
    m_shown = true;
    m_display.start(displayMilliseconds());
}

void SplashWindow::showAgainToggled()
{
    AppSettings(m_settings)
        .set(Setting::ShowAgain, ui->showAgainBox->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}
