#pragma once
#include "mail/emailmessage.h"

#include <vector>

class MessageListModel;

// The number of ticked rows, processing window events after each row.
qint32 CountChecked(const MessageListModel &rows);
// Copies of the records of the ticked rows, in list order (row k has record k - 1).
std::vector<MessageRecord> collectTicked(const MessageListModel &rows,
                                         const std::vector<MessageRecord> &messages);
