#pragma once
#include "mail/net/mailaccount.h"
#include "mail/net/mailresult.h"
#include "mime/messagerecord.h"
#include "list/messagespool.h"
#include "mail/messagerange.h"
#include "mail/messagesource.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <memory>
#include <functional>
#include <optional>

class MailRun;
class MailThread;
class MessageBoxService;
class MessageListModel;
class OAuthAccess;
struct ProviderProfile;

enum class FetchButton { GetAll, GetSome };

// What the two fetch commands need of the main window.
class FetchView {
public:
    virtual ~FetchView() = default;
    virtual QString accountUser() const = 0; // account name followed by the chosen domain
    virtual QString accountPassword() const = 0;
    // The address domains the user can pick from, for a refusal of an ID without one.
    virtual QStringList domainChoices() const { return {}; }
    virtual QString filterText() const = 0;
    virtual void setFetchCaption(FetchButton button, const QString &caption) = 0;
    virtual void setFetchEnabled(FetchButton button, bool enabled) = 0;
    virtual void setProgress(int value, const QString &text) = 0;
    virtual void setBusyPointer(bool busy) = 0;
    // The range dialog, which waits for nothing: `answered` gets the range later, or nothing
    // when it was closed without a valid one.
    virtual void askRange(qint32 maxMessage, std::function<void(std::optional<MessageRange>)> answered) = 0;
    // The server took the user name and password.
    virtual void signInAccepted() { }
    // The IMAP folder to read, and the folders the server has, once a session listed them.
    virtual QString chosenFolder() const { return QStringLiteral("INBOX"); }
    virtual void foldersFound(const QList<MailFolder> &) { }
};

QString fetchCaption(FetchButton button);

// "1a. Get All Emails" and "1b. Get Some Emails": one mechanism for both, with Stop. The
// mail work runs on the mail thread; this side only reacts to what it reports, so the
// window stays responsive and Stop works at every moment.
class InboxListing : public QObject {
    Q_OBJECT
public:
    InboxListing(FetchView &view, MessageListModel &rows, MailThread &thread, MessageBoxService &boxes,
                 QObject *parent = nullptr);
    ~InboxListing() override;

    void setProfile(const ProviderProfile &profile);
    // Signs in with OAuth 2.0 when the password field is empty: the access token is got (through
    // the browser if need be) before the server is asked. Null: the password alone.
    void setTokenSource(OAuthAccess *source);
    // How long connecting and a stalled transfer may take before they fail.
    void setTimeLimits(int connectSeconds, int stallSeconds);
    // A press of either button: starts a run, or stops the running one.
    void press(FetchButton button);
    // Stop: the rows so far stay; "Done." when messages were being fetched.
    void stop();
    // Ends the run in hand without a word (the window is closing).
    void abandon();
    bool running() const { return m_run != nullptr || m_awaitingToken; }
    // The IMAP folder the rows came from (INBOX for other mailboxes).
    QString listedFolder() const { return m_listedFolder; }
    bool signedIn() const { return m_loginValid; }

signals:
    // After every run, however it ended.
    void runFinished();

private:
    MailAccount account() const;
    // Signs in and lists: the run proper, once any token is in hand.
    void startRun(const MailAccount &account);
    // The pressed button reads "Stop", the other waits, the bar says "Signing in…".
    void showSigningIn();
    void onTokenFailed(const QString &why);
    // The error report's location: the handler of the button pressed.
    QString location() const;
    void onSignInFailed(const MailResult &why);
    void onSignedIn(qint32 count);
    void fetchRange(qint32 count, std::optional<MessageRange> range);
    void onListing(const MessageRecord &record);
    void onProgress(int percent, qint32 current, qint32 max);
    void onFinished();
    void endRun(const QString &progressText);
    void announceDone();

    FetchView &m_view;
    MessageListModel &m_rows;
    MailThread &m_thread;
    MessageBoxService &m_boxes;
    MailAccount m_server; // host, port, CA file and time limits; the user's part comes from the view
    QString m_listedFolder = QStringLiteral("INBOX");
    QString m_runFolder; // of the run under way: the rows' once it lists

    std::shared_ptr<MailRun> m_run; // the run in hand, or none
    OAuthAccess *m_tokens = nullptr;
    bool m_awaitingToken = false; // a press waits for its access token
    FetchButton m_button = FetchButton::GetAll;
    bool m_fetching = false;
    bool m_loginValid = false;
    int m_listed = 0; // rows this run added
    qint32 m_rangeFirst = 1; // the first message of the range being fetched
    QSet<QString> m_unticked; // ids of the messages unticked before this run
    MessageSpool m_spool; // the listed messages' bytes, out of memory
    QStringList m_failures;
};
