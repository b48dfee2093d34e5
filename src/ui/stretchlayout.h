#pragma once
#include <QHash>
#include <QRect>
#include <QSize>

class QWidget;

// Lets a window drawn at a fixed size grow: one widget (the list) takes the growth, what lies
// below it moves down, what spans the width widens, and within a group box what ends at its
// right edge moves right (or widens, when it starts in the box's left half). Positions are
// worked out from the designed ones, so growing and shrinking back leave no drift.
class StretchLayout {
public:
    StretchLayout(QWidget *window, QWidget *grower);
    void apply(QSize size);

private:
    QRect placed(QWidget *widget, const QRect &designed, int dw, int dh) const;

    QWidget *m_window;
    QWidget *m_grower;
    QSize m_designedSize;
    QRect m_growerDesigned;
    QHash<QWidget *, QRect> m_designed;
};
