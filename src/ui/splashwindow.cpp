#include "splashwindow.h"
#include "platform/errortrap.h"
#include "platform/messagebox.h"
#include "platform/appsettings.h"
#include "windowhelpers.h"
#include "platform/environment.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>

namespace {
// Design sizes in pixels (15 twips each).
constexpr int kStrip = 20; // 300 below the picture
constexpr int kCheckGap = 1; // 20 above the bottom edge
constexpr int kLineLength = 667; // 10000
constexpr int kLineInset = 1; // 10 inside the right and bottom edges
} // namespace

SplashWindow::SplashWindow(SettingsStore &settings, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_settings(settings)
{
    setObjectName(QStringLiteral("Splash"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    resize(304, 202);
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("Image1"));
    m_image->setGeometry(8, 16, 81, 57);
    m_image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_check = new QCheckBox(QStringLiteral("Hide this at next startup"), this);
    m_check->setObjectName(QStringLiteral("showAgainBox"));
    m_check->setGeometry(8, 80, 281, 25);
    QFont font(QStringLiteral("Arial"), 9);
    font.setBold(true);
    m_check->setFont(font);
    connect(m_check, &QCheckBox::clicked, this, &SplashWindow::showAgainToggled);
    m_display.setSingleShot(true);
    m_display.setTimerType(Qt::PreciseTimer); // shown at least this long: a coarse timer may fire early
    connect(&m_display, &QTimer::timeout, this, [this] {
        hide();
        emit finished();
    });
    for (int i = 0; i < 4; ++i) {
        m_lines[i] = new QWidget(this);
        m_lines[i]->setObjectName(QStringLiteral("Line%1").arg(i + 1));
        QPalette lp = m_lines[i]->palette();
        lp.setColor(QPalette::Window, palette().color(QPalette::WindowText));
        m_lines[i]->setPalette(lp);
        m_lines[i]->setAutoFillBackground(true);
        m_lines[i]->setGeometry(16, 120 + 16 * i, 216, 1);
    }
}

QString SplashWindow::developerMarker() { return QStringLiteral("QUORVANE-DEV"); }

QString SplashWindow::pictureFolder() { return besideProgram(QStringLiteral("Splash")); }

int SplashWindow::displayMilliseconds() const { return inDesignEnvironment() ? 400 : 4000; }

void SplashWindow::showSplash()
{
    const SettingsReader settings(m_settings);
    if (settings.get(Setting::DeveloperName) == developerMarker())
        return;
    const QString showAgain = settings.get(Setting::ShowAgain);
    bool isNumber = false;
    const double hidden = showAgain.trimmed().toDouble(&isNumber);
    if (!isNumber)
        throw AppError(QStringLiteral("Type mismatch"));
    if (hidden != 0)
        return;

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
    m_image->setPixmap(picture);
    m_image->setGeometry(0, 0, picture.width(), picture.height() + kStrip);
    const int w = m_image->width();
    const int h = m_image->height();
    setFixedSize(w, h);
    m_check->move(m_check->x(), h - m_check->height() - kCheckGap);
    m_lines[0]->setGeometry(0, 0, 1, kLineLength);
    m_lines[1]->setGeometry(0, 0, kLineLength, 1);
    m_lines[2]->setGeometry(w - kLineInset, 0, 1, kLineLength);
    m_lines[3]->setGeometry(0, h - kLineInset, kLineLength, 1);
    for (QWidget *line : m_lines)
        line->raise();

    show();
    centerOnScreen(this);
    m_shown = true;
    m_display.start(displayMilliseconds());
}

void SplashWindow::showAgainToggled()
{
    AppSettings(m_settings).set(Setting::ShowAgain, m_check->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}
