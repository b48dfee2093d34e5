#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

class MessageListModel;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QTreeView;
class QWidget;

// The message list as the window shows it: sorted by the header clicked, narrowed by its own
// filter row (which counts what it lets through), its columns fitted and chosen from the
// header's menu, drawn at a calm pace while rows pour in, and Space ticking the current row.
class MessageListView : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QTreeView *view;
        QWidget *filterRow;
        QLineEdit *filterEdit;
        QLabel *filterCount;
    };
    MessageListView(const Controls &controls, MessageListModel &rows, QObject *parent = nullptr);

    // The columns at their first widths: From shows name and address once, Subject takes the
    // spare width, the rest fit the widest text they hold.
    void fitColumns();
    // The header's menu that shows and hides the columns other than From.
    void addColumnChoices();
    QByteArray columnState() const;
    void restoreColumns(const QByteArray &state);
    // The model's rows the list shows, in its order.
    QList<int> shownRows() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showFilterRow();
    // From and Subject share `room` more pixels (or give them back).
    void shareWidth(int room);
    void paceDrawing();
    int sourceRow(int shownRow) const;

    Controls m_controls;
    MessageListModel &m_rows;
    QSortFilterProxyModel *m_shown;
    QTimer m_redraw;
    QElapsedTimer m_drawn;
    QObject *m_viewport = nullptr; // the view's, compared with, never called through
    bool m_shownOnce = false;
    bool m_widthsKept = false; // restored from the last session
};
