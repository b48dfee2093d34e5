#pragma once
#include "mime/messagerecord.h"

#include <QAbstractTableModel>
#include <QSet>
#include <QStringList>
#include <vector>

// The listed messages: each row owns its message's record and its tick. The list, the
// preview and the export all read the messages from here.
class MessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The columns: From, From Name, From Address, Subject, Received Date, attachments, size.
    enum Column {
        FromColumn,
        FromNameColumn,
        FromAddressColumn,
        SubjectColumn,
        DateColumn,
        AttachmentsColumn,
        SizeColumn
    };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setHeaders(const QStringList &headers);
    // Returns the number of rows after appending.
    int appendMessage(const MessageRecord &record, bool checked);
    int appendMessage(MessageRef record, bool checked);
    void clear();
    const MessageRecord &record(int row) const { return *m_rows.at(size_t(row)).record; }
    MessageRef message(int row) const { return m_rows.at(size_t(row)).record; }
    // What a column sorts by: the text, and for "Received Date" the moment itself.
    static constexpr int SortRole = Qt::UserRole;
    // What the list's own filter looks in (From and Subject), on the first column.
    static constexpr int SearchRole = Qt::UserRole + 1;
    bool isChecked(int row) const { return m_rows.at(size_t(row)).checked; }
    void setChecked(int row, bool checked);
    // The unique ids of the messages whose ticks were taken off.
    QSet<QString> untickedUids() const;
    QString text(int row, int column) const;
    // The list's date: the locale's short date and time, no seconds.
    static QString listDateText(const MessageRecord &record);

private:
    struct Row {
        MessageRef record;
        QString receivedDate; // formatted once: the list asks for it at every repaint
        bool checked = true;
    };
    std::vector<Row> m_rows;
    QStringList m_headers;
};
