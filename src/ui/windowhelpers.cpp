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
#include <QWidget>
#include <QtEndian>

void CenterForm(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect frame =
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->frameGeometry().size(), screen->geometry());
    window->move(frame.topLeft());
}

void SetStandardColors(QWidget *window)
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

bool ApplySkinFile(QWidget *mainWindow)
{
    const QFileInfo skin(programFolder() + QStringLiteral("/x/o.cjs"));
    if (!skin.exists() || !skin.isFile() || skin.isHidden())
        return false;
    // No skin engine on this platform: the colours are all of the skin that applies.
    SetStandardColors(mainWindow);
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
