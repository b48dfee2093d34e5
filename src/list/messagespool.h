#pragma once
#include "mime/messagerecord.h"

#include <QString>
#include <memory>

class QLockFile;
class QTemporaryDir;

// Where the window's list puts the messages' bytes aside: a private folder of this run (in
// the user's runtime folder where there is one, so nothing outlives the session), a file for
// each listing removed when the last holder of a record in it lets go, the folder when the
// spool goes.
// Folders an earlier run left behind (killed, crashed) are removed when the next one starts.
class MessageSpool {
public:
    MessageSpool();
    ~MessageSpool();
    MessageSpool(const MessageSpool &) = delete;
    MessageSpool &operator=(const MessageSpool &) = delete;

    // The record without its bytes, which wait in the spool; as it is when they cannot be
    // written there (the list then holds them, as before).
    MessageRef put(MessageRecord record);
    // Later messages go to a new file: the one before goes with the last record in it.
    void startAnew();
    QString folder() const;

private:
    class Segment;
    std::weak_ptr<Segment> m_segment; // held by the records in it alone
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QLockFile> m_lock; // let go before the folder goes
    qint64 m_next = 0;
};
