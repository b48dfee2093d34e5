#include "stretchlayout.h"

#include <QGroupBox>
#include <QWidget>

namespace {
// How close to an edge a widget must end to be held to it.
constexpr int kSnap = 24;
} // namespace

StretchLayout::StretchLayout(QWidget *window, QWidget *grower)
    : m_window(window), m_grower(grower), m_designedSize(window->size()), m_growerDesigned(grower->geometry())
{
    for (QWidget *child : window->findChildren<QWidget *>())
        if (child->parentWidget() == window
            || (qobject_cast<QGroupBox *>(child->parentWidget()) && child->parentWidget()->parentWidget() == window))
            m_designed.insert(child, child->geometry());
}

QRect StretchLayout::placed(QWidget *widget, const QRect &designed, int dw, int dh) const
{
    QRect r = designed;
    if (widget == m_grower)
        return r.adjusted(0, 0, dw, dh);
    QWidget *parent = widget->parentWidget();
    if (parent == m_window) {
        if (designed.top() > m_growerDesigned.bottom())
            r.translate(0, dh);
        // Full width widens; a half-width column widens by half, the right one moves too.
        const bool atLeft = designed.left() <= m_growerDesigned.left() + kSnap;
        const bool atRight = designed.right() >= m_growerDesigned.right() - kSnap;
        if (atLeft && atRight)
            r.setWidth(r.width() + dw);
        else if (atLeft)
            r.setWidth(r.width() + dw / 2);
        else if (atRight)
            r.adjust(dw / 2, 0, dw, 0);
        return r;
    }
    // Inside a group box, by as much as the box has widened; a field whose row ends in a
    // control held to the right edge widens with the gap between them.
    const QRect box = m_designed.value(parent);
    const int grown = placed(parent, box, dw, dh).width() - box.width();
    const auto heldRight = [&](const QRect &g) { return g.right() >= box.width() - kSnap; };
    if (heldRight(designed))
        return designed.left() < box.width() / 2 ? r.adjusted(0, 0, grown, 0) : r.translated(grown, 0);
    for (auto it = m_designed.cbegin(); it != m_designed.cend(); ++it) {
        const QRect &other = it.value();
        if (it.key()->parentWidget() == parent && heldRight(other) && other.left() > designed.right()
            && other.left() >= box.width() / 2 && other.top() < designed.bottom() && designed.top() < other.bottom())
            return r.adjusted(0, 0, grown, 0);
    }
    return r;
}

void StretchLayout::apply(QSize size)
{
    const int dw = qMax(0, size.width() - m_designedSize.width());
    const int dh = qMax(0, size.height() - m_designedSize.height());
    for (auto it = m_designed.cbegin(); it != m_designed.cend(); ++it)
        it.key()->setGeometry(placed(it.key(), it.value(), dw, dh));
}
