/*
 * Serves messages to Qt views as a flat table whose rows each hold a shared record, its
 * received-date text and a tick state. data() answers display and tooltip roles through text(), a
 * sort role, and the tick of column 0. setData() and setChecked() change ticks and emit
 * dataChanged. appendMessage() inserts at the end, while setHeaders() and clear() reset the model.
 */
#include "messagelistmodel.h"

int MessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int MessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QString MessageListModel::text(int row, int column) const
{
    // vector::at throws std::out_of_range for a bad row; a negative row becomes a huge size_t and
    // throws too.
    const Row &r = m_rows.at(size_t(row));
    switch (column) {
    case 0:
        return r.record->From;
    case 1:
        return r.record->FromName;
    case 2:
        return r.record->FromAddress;
    case 3:
        return r.record->Subject;
    case 4:
        return r.receivedDate;
    default:
        return {};
    }
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return text(index.row(), index.column());
    if (role == SortRole)
        return index.column() == 4 ? QVariant(record(index.row()).Date) : QVariant(text(index.row(), index.column()));
    if (role == Qt::CheckStateRole && index.column() == 0)
        return isChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool MessageListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::CheckStateRole || index.column() != 0)
        return false;
    // Only Qt::Checked (2) ticks; PartiallyChecked (1) unticks.
    setChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_headers.value(section);
    return {};
}

void MessageListModel::setHeaders(const QStringList &headers)
{
    beginResetModel();
    m_headers = headers;
    endResetModel();
}

int MessageListModel::appendMessage(const MessageRecord &record, bool checked)
{
    const int row = int(m_rows.size());
    beginInsertRows(QModelIndex(), row, row);
    m_rows.push_back({std::make_shared<const MessageRecord>(record), record.ReceivedDate(), checked});
    endInsertRows();
    // An empty model inserts at row 0 and returns 1.
    return row + 1;
}

void MessageListModel::clear()
{
    // Nothing to remove, so views are spared a reset.
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void MessageListModel::setChecked(int row, bool checked)
{
    Row &r = m_rows.at(size_t(row));
    // An unchanged tick emits no signal.
    if (r.checked == checked)
        return;
    r.checked = checked;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

QSet<QString> MessageListModel::untickedUids() const
{
    QSet<QString> uids;
    // Rows without a Uid are never returned, even when unticked.
    for (const Row &row : m_rows)
        if (!row.checked && !row.record->Uid.isEmpty())
            uids.insert(row.record->Uid);
    return uids;
}
