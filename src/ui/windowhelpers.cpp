#include "windowhelpers.h"
#include "platform/environment.h"
#include "platform/errortrap.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

void centerOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect frame =
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->frameGeometry().size(), screen->geometry());
    window->move(frame.topLeft());
}

namespace {
void fitNow(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    // The window manager's frame, once it is known.
    const QSize room = free.size() - (window->frameGeometry().size() - window->geometry().size());
    window->setMinimumSize(window->minimumSize().boundedTo(room));
    window->resize(window->size().boundedTo(room));
    QRect frame = window->frameGeometry();
    frame.moveLeft(qMax(free.left(), qMin(frame.left(), free.right() + 1 - frame.width())));
    frame.moveTop(qMax(free.top(), qMin(frame.top(), free.bottom() + 1 - frame.height())));
    // Moved only when it lies off the screen: before the window manager has framed it, its
    // frame reads as its inside, and a move there would push it down by the title bar.
    if (frame.topLeft() != window->frameGeometry().topLeft())
        window->move(frame.topLeft());
}

// Fits a window once more when it is first shown: only then is its frame known.
class FitWhenShown : public QObject {
public:
    explicit FitWhenShown(QWidget *window) : QObject(window)
    {
        setObjectName(name());
        window->installEventFilter(this);
    }
    static QString name() { return QStringLiteral("fitWhenShown"); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *window = static_cast<QWidget *>(watched);
            QTimer::singleShot(0, window, [window] { fitNow(window); });
            deleteLater();
        }
        return false;
    }
};
} // namespace

void fitOnScreen(QWidget *window)
{
    fitNow(window);
    if (!window->isVisible() && !window->findChild<QObject *>(FitWhenShown::name(), Qt::FindDirectChildrenOnly))
        new FitWhenShown(window);
}

void useStandardColors(QWidget *window)
{
    const QColor face = QApplication::palette().color(QPalette::Button);
    auto paint = [&face](QWidget *w) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, face);
        w->setPalette(p);
        w->setAutoFillBackground(true);
    };
    paint(window);
    const auto children = window->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if (qobject_cast<QRadioButton *>(child) || qobject_cast<QCheckBox *>(child) || qobject_cast<QGroupBox *>(child)
            || qobject_cast<QLabel *>(child))
            paint(child);
    }
}

bool applySkinFile(QWidget *mainWindow)
{
    const QFileInfo skin(programFolder() + QStringLiteral("/x/o.cjs"));
    if (!skin.exists() || !skin.isFile() || skin.isHidden())
        return false;
    // No skin engine on this platform: the colours are all of the skin that applies.
    useStandardColors(mainWindow);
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
