#pragma once
#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

// The rows of the message list: five texts and a tick box each. Rows are only appended,
// never sorted, so row k stays beside record k.
class MessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ColumnCount = 5;
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setHeaders(const QStringList &headers);
    // Returns the number of rows after appending.
    int appendRow(const QStringList &texts, bool checked);
    void clear();
    bool isChecked(int row) const { return m_rows.at(size_t(row)).checked; }
    void setChecked(int row, bool checked);
    QString text(int row, int column) const { return m_rows.at(size_t(row)).texts.value(column); }

private:
    struct Row {
        QStringList texts;
        bool checked = true;
    };
    std::vector<Row> m_rows;
    QStringList m_headers;
};
