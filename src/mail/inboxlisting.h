#pragma once
#include "emailmessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <optional>
#include <vector>

class MailComponent;
class MailSession;
class MessageBoxService;
class MessageListModel;
struct ProviderProfile;

enum class FetchButton { GetAll, GetSome };

struct MessageRange {
    qint32 first = 1;
    qint32 last = 0;
};

// What the two fetch commands need of the main window.
class FetchView {
public:
    virtual ~FetchView() = default;
    virtual QString accountUser() const = 0;  // account name followed by the chosen domain
    virtual QString accountPassword() const = 0;
    virtual QString filterText() const = 0;
    virtual void setFetchCaption(FetchButton button, const QString &caption) = 0;
    virtual void setFetchEnabled(FetchButton button, bool enabled) = 0;
    virtual void setProgress(int value, const QString &text) = 0;
    virtual void setBusyPointer(bool busy) = 0;
    // The range dialog; nothing when it was closed without a valid range.
    virtual std::optional<MessageRange> askRange(qint32 maxMessage) = 0;
};

QString fetchCaption(FetchButton button);
// Whether a message is kept under the filter text: an exact, case-sensitive part of the
// plain body, the subject or the From text; an empty filter keeps every message.
bool filterKeeps(const QString &filter, const MessageRecord &record);

// "1a. Get All Emails" and "1b. Get Some Emails": one mechanism for both, with Stop.
class InboxListing : public QObject {
    Q_OBJECT
public:
    InboxListing(FetchView &view, MessageListModel &rows, MailComponent &component,
                 MessageBoxService &boxes, QObject *parent = nullptr);
    ~InboxListing() override;

    void setProfile(const ProviderProfile &profile);
    // A press of either button: starts a run, or stops the running one.
    void press(FetchButton button);
    void stop();
    bool running() const { return m_running; }

    // Entry k - 1 belongs to list row k.
    const std::vector<MessageRecord> &Messages() const { return m_messages; }
    bool bLoginValid() const { return m_loginValid; }

private:
    void run(FetchButton button);
    void onListing(const MessageRecord &record, qint32 uID);
    void onProgress(int percent, qint32 current, qint32 max);
    void reportSignInFailure(MailSession &session);

    FetchView &m_view;
    MessageListModel &m_rows;
    MailComponent &m_component;
    MessageBoxService &m_boxes;
    QString m_host;
    qint32 m_port = 995;
    QString m_caFile;

    bool m_running = false;
    bool m_fetching = false;
    FetchButton m_runningButton = FetchButton::GetAll;
    MailSession *m_oMailMan = nullptr;
    bool m_loginValid = false;
    std::vector<MessageRecord> m_messages;
    qint32 m_shownMessage = -1;
    QElapsedTimer m_sinceShown;
};
