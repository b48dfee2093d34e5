#include "icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace {

void drawPage(QPainter &p, const QColor &fill = Qt::white)
{
    QPainterPath page;
    page.moveTo(3, 1);
    page.lineTo(10, 1);
    page.lineTo(13, 4);
    page.lineTo(13, 15);
    page.lineTo(3, 15);
    page.closeSubpath();
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(fill);
    p.drawPath(page);
    p.drawLine(10, 1, 10, 4);
    p.drawLine(10, 4, 13, 4);
}

void drawArrow(QPainter &p, bool left)
{
    QPainterPath arrow;
    if (left) {
        arrow.moveTo(1, 8); arrow.lineTo(8, 1); arrow.lineTo(8, 5); arrow.lineTo(15, 5);
        arrow.lineTo(15, 11); arrow.lineTo(8, 11); arrow.lineTo(8, 15);
    } else {
        arrow.moveTo(15, 8); arrow.lineTo(8, 1); arrow.lineTo(8, 5); arrow.lineTo(1, 5);
        arrow.lineTo(1, 11); arrow.lineTo(8, 11); arrow.lineTo(8, 15);
    }
    arrow.closeSubpath();
    p.setPen(QPen(QColor(20, 60, 160), 1));
    p.setBrush(QColor(50, 110, 220));
    p.drawPath(arrow);
}

void drawGear(QPainter &p, QPointF c, double r)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 80, 80));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawEllipse(QPointF(c.x() + r * qCos(a), c.y() + r * qSin(a)), 1.2, 1.2);
    }
    p.drawEllipse(c, r * 0.9, r * 0.9);
    p.setBrush(Qt::white);
    p.drawEllipse(c, r * 0.35, r * 0.35);
}

void drawPdfMark(QPainter &p, const QRect &r, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRect(r);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(5);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("PDF"));
}

QPixmap picture(int index)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 1: // printer
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(Qt::white);
        p.drawRect(4, 1, 8, 5);
        p.setBrush(QColor(150, 150, 150));
        p.drawRoundedRect(1, 6, 14, 6, 1, 1);
        p.setBrush(Qt::white);
        p.drawRect(4, 10, 8, 5);
        break;
    case 2: // page with magnifier
        drawPage(p);
        p.setPen(QPen(QColor(40, 40, 40), 1.5));
        p.setBrush(QColor(200, 230, 255));
        p.drawEllipse(QPointF(7, 8), 3, 3);
        p.drawLine(QPointF(9.2, 10.2), QPointF(13, 14));
        break;
    case 3: // page with PDF mark
        drawPage(p);
        drawPdfMark(p, QRect(2, 8, 12, 6), QColor(200, 30, 30));
        break;
    case 4: // red PDF document
        drawPage(p, QColor(210, 40, 40));
        drawPdfMark(p, QRect(3, 6, 10, 6), QColor(150, 0, 0));
        break;
    case 5: // page with gear
        drawPage(p);
        drawGear(p, QPointF(9, 10), 3.5);
        break;
    case 6:
        drawArrow(p, true);
        break;
    case 7:
        drawArrow(p, false);
        break;
    default:
        break;
    }
    return pm;
}

} // namespace

QIcon toolbarIcon(int index) { return QIcon(picture(index)); }

QIcon applicationIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // An envelope turning into a page.
    p.setPen(QPen(QColor(30, 60, 120), 1.5));
    p.setBrush(QColor(235, 240, 250));
    p.drawRect(QRectF(2, 8, 22, 16));
    p.drawLine(QPointF(2, 8), QPointF(13, 17));
    p.drawLine(QPointF(24, 8), QPointF(13, 17));
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(120, 20, 20), 1.5));
    p.drawRect(QRectF(16, 12, 14, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    p.drawRect(QRectF(18, 22, 10, 6));
    return QIcon(pm);
}
