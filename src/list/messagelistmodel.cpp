/*
 * Backs the message list view as a flat table; each row keeps a shared message record, its date
 * text worked out once on append, and a tick. Display and tooltip roles give text, while SortRole
 * gives dates and numbers so those columns sort by value. SearchRole joins sender and subject,
 * ticks are read and set through the check-state role, and untickedUids collects the uids of rows
 * left unticked.
 */
#include "messagelistmodel.h"

#include <QLocale>
#include <QRegularExpression>

int MessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int MessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QString MessageListModel::text(int row, int column) const
{
    const Row &r = m_rows.at(size_t(row));
    switch (column) {
    case FromColumn:
        return r.record->from;
    case FromNameColumn:
        return r.record->fromName;
    case FromAddressColumn:
        return r.record->fromAddress;
    case SubjectColumn:
        return r.record->subject;
    case DateColumn:
        return r.receivedDate;
    case AttachmentsColumn:
        // An empty cell when there are no attachments; otherwise a symbol followed by the count.
        return r.record->attachments.isEmpty() ? QString()
                                               : QStringLiteral("\U0001F4CE %1").arg(r.record->attachments.size());
    case SizeColumn:
        return QLocale().formattedDataSize(r.record->rawSize(), 0);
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
    // Raw values here, so that 10 attachments sort after 9 rather than before it as text would.
    if (role == SortRole) {
        const MessageRecord &r = record(index.row());
        switch (index.column()) {
        case DateColumn:
            return r.date;
        case AttachmentsColumn:
            return int(r.attachments.size());
        case SizeColumn:
            return r.rawSize();
        default:
            return text(index.row(), index.column());
        }
    }
    // On the sender column only: sender and subject as one string, one line each.
    if (role == SearchRole && index.column() == FromColumn)
        return record(index.row()).from + QLatin1Char('\n') + record(index.row()).subject;
    // AttachmentsColumn and every column numbered after it are right-aligned.
    if (role == Qt::TextAlignmentRole && index.column() >= AttachmentsColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::CheckStateRole && index.column() == FromColumn)
        return isChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool MessageListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only column 0 takes a tick, as flags allows; any other role or column is refused with false.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::CheckStateRole || index.column() != 0)
        return false;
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
    // The paper clip, read aloud.
    if (orientation == Qt::Horizontal && role == Qt::AccessibleTextRole)
        return section == AttachmentsColumn ? QStringLiteral("Attachments") : m_headers.value(section);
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
    return appendMessage(std::make_shared<const MessageRecord>(record), checked);
}

int MessageListModel::appendMessage(MessageRef record, bool checked)
{
    const int row = int(m_rows.size());
    beginInsertRows(QModelIndex(), row, row);
    const QString date = listDateText(*record);
    m_rows.push_back({std::move(record), date, checked});
    endInsertRows();
    // The returned value is the new row count, one more than the new row's index.
    return row + 1;
}

void MessageListModel::clear()
{
    // An empty model is left alone, so views see no needless reset.
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void MessageListModel::setChecked(int row, bool checked)
{
    Row &r = m_rows.at(size_t(row));
    // An unchanged tick emits nothing, so views redraw only on a real change.
    if (r.checked == checked)
        return;
    r.checked = checked;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

QSet<QString> MessageListModel::untickedUids() const
{
    QSet<QString> uids;
    // Rows without a uid are skipped, and equal uids collapse into one entry.
    for (const Row &row : m_rows)
        if (!row.checked && !row.record->uid.isEmpty())
            uids.insert(row.record->uid);
    return uids;
}

QString MessageListModel::listDateText(const MessageRecord &record)
{
    if (!record.dateGiven)
        return record.receivedDate();
    // Some locales' short time holds seconds ("C": HH:mm:ss): they are taken out, once (the
    // pattern's compiling cost more than the rest of a row).
    static const QLocale locale = QLocale::system();
    static const QString time = [] {
        QString format = locale.timeFormat(QLocale::ShortFormat);
        // For example, "HH:mm:ss" becomes "HH:mm", and "HH.mm.ss t" becomes "HH.mm" once the
        // seconds and the time-zone letter are removed and the spaces trimmed.
        return format.remove(QRegularExpression(QStringLiteral("[:.]s+"))).remove(QLatin1Char('t')).trimmed();
    }();
    // The date is shown in local time, in the locale's short date form followed by the trimmed
    // time format.
    const QDateTime local = record.date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(local.time(), time);
}
