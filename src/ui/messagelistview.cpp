#include "messagelistview.h"
#include "list/messagelistmodel.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

MessageListView::MessageListView(const Controls &controls, MessageListModel &rows, QObject *parent)
    : QObject(parent), m_controls(controls), m_rows(rows), m_shown(new QSortFilterProxyModel(this))
{
    // A click on a column header sorts by it; the ticks travel with their messages.
    m_shown->setSourceModel(&m_rows);
    m_shown->setSortRole(MessageListModel::SortRole);
    m_shown->setSortCaseSensitivity(Qt::CaseInsensitive);
    // The list's own filter: From and Subject, as typed, whatever the case.
    m_shown->setFilterRole(MessageListModel::SearchRole);
    m_shown->setFilterKeyColumn(MessageListModel::FromColumn);
    m_shown->setFilterCaseSensitivity(Qt::CaseInsensitive);
    QTreeView *view = m_controls.view;
    view->setModel(m_shown);
    view->header()->setSortIndicator(-1, Qt::AscendingOrder); // arrival order until asked
    view->setSortingEnabled(true);
    view->installEventFilter(this);
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
    // The filter's clear button, read aloud.
    for (QToolButton *clear : m_controls.filterEdit->findChildren<QToolButton *>())
        clear->setAccessibleName(tr("Clear the filter"));

    connect(m_controls.filterEdit, &QLineEdit::textChanged, m_shown, &QSortFilterProxyModel::setFilterFixedString);
    connect(m_controls.filterEdit, &QLineEdit::textChanged, this, &MessageListView::showFilterRow);
    connect(&m_rows, &QAbstractItemModel::rowsInserted, this, &MessageListView::showFilterRow);
    connect(&m_rows, &QAbstractItemModel::modelReset, this, &MessageListView::showFilterRow);

    // While rows pour in, the list is redrawn at most four times a second: drawing it for
    // every appended row took most of a listing's time.
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(250);
    connect(&m_redraw, &QTimer::timeout, view, [view] { view->setUpdatesEnabled(true); });
    connect(&m_rows, &QAbstractItemModel::rowsInserted, this, &MessageListView::paceDrawing);
}

void MessageListView::paceDrawing()
{
    if (m_redraw.isActive())
        return;
    if (m_drawn.isValid() && m_drawn.elapsed() < 250) {
        m_controls.view->setUpdatesEnabled(false);
        m_redraw.start();
    }
    m_drawn.start();
}

void MessageListView::fitColumns()
{
    QTreeView *view = m_controls.view;
    QHeaderView *header = view->header();
    const QFontMetrics metrics = view->fontMetrics();
    const auto fit = [&](int column, const QStringList &samples) {
        int widest = metrics.horizontalAdvance(m_rows.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
        for (const QString &sample : samples)
            widest = std::max(widest, metrics.horizontalAdvance(sample));
        view->setColumnWidth(column, widest + 24); // the cell's margins and the sort arrow
    };
    view->setColumnWidth(MessageListModel::FromColumn, 170);
    view->setColumnWidth(MessageListModel::SubjectColumn, 250); // in step with From, it takes most of the room
    view->setColumnWidth(MessageListModel::FromNameColumn, 110);
    view->setColumnWidth(MessageListModel::FromAddressColumn, 150);
    MessageRecord latest;
    latest.date = QDateTime(QDate(2026, 12, 28), QTime(23, 58));
    fit(MessageListModel::DateColumn, {MessageListModel::listDateText(latest)});
    fit(MessageListModel::AttachmentsColumn, {QStringLiteral("\U0001F4CE 99")});
    // Every unit a size is shown in: "999 bytes" is wider than "999 KB".
    const QLocale locale;
    fit(MessageListModel::SizeColumn,
        {locale.formattedDataSize(999, 0), locale.formattedDataSize(999 * 1024, 0),
         locale.formattedDataSize(999 * 1024 * 1024, 0)});
    header->setSectionHidden(MessageListModel::FromNameColumn, true);
    header->setSectionHidden(MessageListModel::FromAddressColumn, true);
    header->setStretchLastSection(false);
}

void MessageListView::shareWidth(int room)
{
    // Each in step with its width, so both stay as wide as the user left them relative to each
    // other.
    QHeaderView *header = m_controls.view->header();
    for (int column = 0; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::Interactive); // also after a kept layout
    const int from = header->sectionSize(MessageListModel::FromColumn);
    const int subject = header->sectionSize(MessageListModel::SubjectColumn);
    if (room == 0 || from + subject <= 0 || header->isSectionHidden(MessageListModel::SubjectColumn))
        return;
    const int toFrom = int(qint64(room) * from / (from + subject));
    const int least = header->minimumSectionSize();
    header->resizeSection(MessageListModel::FromColumn, qMax(least, from + toFrom));
    header->resizeSection(MessageListModel::SubjectColumn, qMax(least, subject + room - toFrom));
}

void MessageListView::addColumnChoices()
{
    // From, with the ticks, always stays.
    QHeaderView *header = m_controls.view->header();
    header->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (int column = MessageListModel::FromNameColumn; column < m_rows.columnCount(); ++column) {
        auto *action = new QAction(m_rows.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), header);
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(column));
        connect(action, &QAction::toggled, header,
                [header, column](bool on) { header->setSectionHidden(column, !on); });
        header->addAction(action);
    }
}

QByteArray MessageListView::columnState() const { return m_controls.view->header()->saveState(); }

void MessageListView::restoreColumns(const QByteArray &state)
{
    if (!state.isEmpty())
        m_widthsKept = m_controls.view->header()->restoreState(state);
}

void MessageListView::showFilterRow()
{
    // Shown once there are rows to filter, or while it holds text.
    const QString text = m_controls.filterEdit->text();
    m_controls.filterRow->setVisible(m_rows.rowCount() > 0 || !text.isEmpty());
    m_controls.filterCount->setText(text.isEmpty() ? QString()
                                        : m_shown->rowCount() == 0
                                        ? tr("nothing matches")
                                        : tr("%1 of %2").arg(m_shown->rowCount()).arg(m_rows.rowCount()));
    m_controls.filterCount->setVisible(!text.isEmpty()); // an empty label says nothing to a screen reader
}

int MessageListView::sourceRow(int shownRow) const { return m_shown->mapToSource(m_shown->index(shownRow, 0)).row(); }

QList<int> MessageListView::shownRows() const
{
    QList<int> rows;
    for (int row = 0; row < m_shown->rowCount(); ++row)
        rows << sourceRow(row);
    return rows;
}

bool MessageListView::eventFilter(QObject *watched, QEvent *event)
{
    // First shown, the list fills its width, unless the widths are the last session's; later
    // the width it gains or loses goes to From and Subject.
    // The event type first: the view is not asked while it is being destroyed.
    if (event->type() == QEvent::Resize && watched == m_viewport && m_controls.view->isVisible()) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        const QHeaderView *header = m_controls.view->header();
        if (!std::exchange(m_shownOnce, true))
            shareWidth(m_widthsKept ? 0 : resize->size().width() - header->length());
        else if (resize->oldSize().width() > 0)
            shareWidth(resize->size().width() - resize->oldSize().width());
    }
    // Space ticks the current row whichever of its cells has the focus.
    if (watched == m_controls.view && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space && m_controls.view->currentIndex().isValid()) {
        const int row = sourceRow(m_controls.view->currentIndex().row());
        m_rows.setChecked(row, !m_rows.isChecked(row));
        return true;
    }
    return QObject::eventFilter(watched, event);
}
