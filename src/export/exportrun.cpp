#include "exportrun.h"
#include "mail/messagelistmodel.h"
#include "platform/windowutils.h"

qint32 CountChecked(const MessageListModel &rows)
{
    qint32 count = 0;
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.isChecked(row))
            ++count;
        pumpEvents();
    }
    return count;
}

std::vector<MessageRecord> collectTicked(const MessageListModel &rows,
                                         const std::vector<MessageRecord> &messages)
{
    std::vector<MessageRecord> selected;
    for (int row = 0; row < rows.rowCount(); ++row)
        if (rows.isChecked(row))
            selected.push_back(size_t(row) < messages.size() ? messages[size_t(row)] : MessageRecord());
    return selected;
}
