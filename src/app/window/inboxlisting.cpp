#include "inboxlisting.h"
#include "app/window/locations.h"
#include "mail/mailrun.h"
#include "mail/mailsession.h"
#include "mime/mimeparser.h"
#include "list/messagelistmodel.h"
#include "app/signin/oauthaccess.h"
#include "platform/errortrap.h"
#include "platform/logging.h"
#include "platform/messagebox.h"
#include "platform/providerprofile.h"

#include <QPointer>

namespace {
FetchButton other(FetchButton b) { return b == FetchButton::GetAll ? FetchButton::GetSome : FetchButton::GetAll; }
} // namespace

QString fetchCaption(FetchButton button)
{
    return button == FetchButton::GetAll ? QStringLiteral("1a. Get All Emails") : QStringLiteral("1b. Get Some Emails");
}

InboxListing::InboxListing(FetchView &view, MessageListModel &rows, MailThread &thread, MessageBoxService &boxes,
                           QObject *parent)
    : QObject(parent), m_view(view), m_rows(rows), m_thread(thread), m_boxes(boxes)
{
}

InboxListing::~InboxListing() { abandon(); }

void InboxListing::setProfile(const ProviderProfile &profile)
{
    m_server.host = profile.host;
    m_server.port = profile.port;
    m_server.caFile = profile.caFile;
    m_server.tls = !profile.startTls;
    m_server.mailboxPath = profile.mailboxPath;
    m_server.protocol = profile.imap ? MailProtocol::Imap : MailProtocol::Pop3;
}

void InboxListing::setTokenSource(OAuthAccess *source)
{
    if (m_tokens)
        m_tokens->disconnect(this);
    m_tokens = source;
    if (!source)
        return;
    connect(source, &OAuthAccess::browserOpened, this,
            [this] { m_view.setProgress(0, QStringLiteral("Sign in in your browser, then come back here…")); });
    connect(source, &OAuthAccess::ready, this, [this](const QString &token) {
        if (!std::exchange(m_awaitingToken, false))
            return;
        MailAccount signIn = account();
        signIn.password.clear();
        signIn.accessToken = token;
        startRun(signIn);
    });
    connect(source, &OAuthAccess::failed, this, &InboxListing::onTokenFailed);
}

void InboxListing::onTokenFailed(const QString &why)
{
    if (!std::exchange(m_awaitingToken, false))
        return;
    m_boxes.show(why, BoxKind::Warning);
    endRun(QString());
}

void InboxListing::setTimeLimits(int connectSeconds, int stallSeconds)
{
    m_server.connectSeconds = connectSeconds;
    m_server.stallSeconds = stallSeconds;
}

QString InboxListing::location() const
{
    return m_button == FetchButton::GetAll ? Location::GetAll : Location::GetRange;
}

MailAccount InboxListing::account() const
{
    MailAccount account = m_server;
    // A mailbox file is the account its messages are recorded under.
    account.user = m_server.mailboxPath.isEmpty() ? m_view.accountUser() : m_server.mailboxPath;
    account.password = m_view.accountPassword();
    // An IMAP account reads the folder chosen, and lists the others to choose from.
    account.folder = m_view.chosenFolder();
    account.listFoldersToo = account.protocol == MailProtocol::Imap && account.mailboxPath.isEmpty();
    return account;
}

void InboxListing::press(FetchButton button)
{
    // The running button reads "Stop" from the press on, also while signing in.
    if (running()) {
        if (button == m_button)
            stop();
        return;
    }
    const bool withToken = m_tokens && m_view.accountPassword().isEmpty();
    // Nothing goes to the server without both: it would only answer "Invalid login.".
    const bool signsIn = m_server.mailboxPath.isEmpty(); // a mailbox file is read as it is
    if (signsIn
        && (m_view.accountUser().isEmpty() || m_view.accountUser().startsWith(QLatin1Char('@'))
            || (!withToken && m_view.accountPassword().isEmpty()))) {
        m_boxes.show(QStringLiteral("Type your ID and your password first."), BoxKind::Warning);
        return;
    }
    m_button = button;
    if (withToken) {
        m_awaitingToken = true;
        showSigningIn();
        m_tokens->obtain(m_view.accountUser());
        return;
    }
    startRun(account());
}

void InboxListing::startRun(const MailAccount &signIn)
{
    m_runFolder = signIn.folder;
    const bool all = m_button == FetchButton::GetAll;
    m_listed = 0;
    ErrorTrap trap(m_boxes, location());
    m_failures.clear();
    MailSession *session = nullptr;
    if (all)
        trap.step(2, [&] { m_view.setBusyPointer(true); });
    trap.step(3, [&] {
        session = new MailSession(signIn);
        const std::shared_ptr<MailRun> run = session->control();
        // The network runs ahead of the list by a few dozen messages, never by the mailbox:
        // with a fast server the list's own work would otherwise leave the mailbox queued in
        // memory, on its way to the spool.
        run->limitFetchAhead(64, qint64(32) * 1024 * 1024);
        m_run = run;
        // Reports of a run that was stopped meanwhile are dropped.
        auto mine = [this, run] { return m_run == run; };
        connect(session, &MailSession::signInFailed, this, [=, this](const MailResult &why) {
            if (mine())
                onSignInFailed(why);
        });
        connect(session, &MailSession::signedIn, this, [=, this](qint32 count) {
            if (mine())
                onSignedIn(count);
        });
        connect(session, &MailSession::foldersListed, this, [=, this](const QList<MailFolder> &folders) {
            if (mine())
                m_view.foldersFound(folders);
        });
        connect(session, &MailSession::messageListed, this, [=, this](const MessageRecord &r) {
            if (mine())
                onListing(r);
        });
        connect(session, &MailSession::progress, this, [=, this](int p, qint32 c, qint32 m) {
            if (mine())
                onProgress(p, c, m);
        });
        connect(session, &MailSession::fetchFailed, this, [=, this](qint32 number, const MailResult &why) {
            if (mine())
                m_failures << QStringLiteral("Message %1: %2").arg(number).arg(why.text());
        });
        connect(session, &MailSession::finished, this, [=, this] {
            if (mine())
                onFinished();
        });
    });
    trap.step(4, [&] { showSigningIn(); });
    trap.step(5, [&] { m_thread.start(session, true); });
    if (!session && m_run == nullptr)
        endRun(QString());
}

void InboxListing::showSigningIn()
{
    m_view.setFetchCaption(m_button, QStringLiteral("Stop"));
    m_view.setFetchEnabled(other(m_button), false);
    m_view.setProgress(0, QStringLiteral("Signing in…"));
}

void InboxListing::onSignInFailed(const MailResult &why)
{
    ErrorTrap trap(m_boxes, location());
    m_loginValid = false;
    // The bar says what happened before the box explains it.
    endRun(QStringLiteral("Not signed in"));
    trap.step(8, [&] {
        if (why.kind() != MailFailure::LoginDenied)
            return m_boxes.show(why.text(), BoxKind::Warning);
        // A bare ID with no domain is refused by every server: say what is missing.
        const QStringList domains = m_view.domainChoices();
        const bool bareId = !m_view.accountUser().contains(QLatin1Char('@')) && !domains.isEmpty();
        m_boxes.show(bareId ? QStringLiteral("Invalid login.\r\n\r\nNo domain was chosen: pick one of %1 or type "
                                             "the whole address.")
                                  .arg(domains.join(QStringLiteral(", ")))
                            : QStringLiteral("Invalid login."),
                     BoxKind::Plain);
    });
}

void InboxListing::onSignedIn(qint32 n)
{
    m_view.signInAccepted();
    ErrorTrap trap(m_boxes, location());
    if (n <= 0) {
        trap.step(8, [&] {
            m_view.setBusyPointer(false);
            m_boxes.show(QStringLiteral("Your inbox does not have any message!"), BoxKind::Information);
        });
        return fetchRange(n, std::nullopt);
    }
    if (m_button == FetchButton::GetAll)
        return fetchRange(n, MessageRange {1, n});
    // The mail thread waits for the range; this side waits for nothing meanwhile.
    bool asked = trap.step(9, [&] {
        m_view.askRange(n, [listing = QPointer<InboxListing>(this), n](std::optional<MessageRange> range) {
            if (listing)
                listing->fetchRange(n, range);
        });
    });
    if (!asked)
        fetchRange(n, std::nullopt);
}

void InboxListing::fetchRange(qint32 n, std::optional<MessageRange> range)
{
    if (!m_run)
        return; // stopped while the dialog was open
    ErrorTrap trap(m_boxes, location());
    if (range && m_button == FetchButton::GetSome)
        trap.step(10, [&] { m_view.setBusyPointer(true); });
    m_run->chooseRange(range);
    m_rangeFirst = range ? range->first : 1;
    if (!range) {
        endRun(n <= 0 ? QStringLiteral("Done") : QStringLiteral("Nothing was fetched"));
        return;
    }
    trap.step(11, [&] {
        m_listedFolder = m_runFolder;
        // A message listed again keeps the tick the user left it with; new ones come ticked.
        m_unticked = m_rows.untickedUids();
        m_rows.clear();
        m_spool.startAnew(); // the cleared rows' file goes once nothing holds them
        m_fetching = true;
    });
    m_loginValid = true;
}

void InboxListing::onListing(const MessageRecord &record)
{
    m_run->consumed(record.raw.size());
    // The filter is read for every message, so it may change while a run goes on.
    // A long list keeps each message once, as fetched; its bodies are read again for a page.
    if (filterKeeps(m_view.filterText(), record)) {
        m_rows.appendMessage(m_spool.put(withoutContent(record)), !m_unticked.contains(record.uid));
        ++m_listed;
    }
}

void InboxListing::onProgress(int percent, qint32 current, qint32 max)
{
    // The session already reports each new message and at most every 100 ms within one.
    // The bar fills over the whole run, not over each message; over a range's own length, though
    // its text names the mailbox's numbers.
    const qint32 k = current - m_rangeFirst + 1, length = max - m_rangeFirst + 1;
    const int overall = length > 0 && k > 0 ? int((qint64(k - 1) * 100 + percent) / length) : 0;
    m_view.setProgress(overall, QStringLiteral("Downloading mail.. %1 of %2").arg(current).arg(max));
}

void InboxListing::onFinished()
{
    m_run.reset(); // over: nothing can stop it any more
    m_boxes.withdrawQuestion(); // "Stop and close?" asks about a run that has ended
    announceDone();
    endRun(QStringLiteral("Done"));
}

void InboxListing::announceDone()
{
    if (!m_fetching)
        return;
    ErrorTrap trap(m_boxes, location());
    trap.step(15, [&] {
        if (!m_failures.isEmpty())
            m_boxes.show(QStringLiteral("%1 message(s) could not be downloaded and are not in the list.\r\n%2")
                             .arg(m_failures.size())
                             .arg(m_failures.join(QStringLiteral("\r\n"))),
                         BoxKind::Warning);
        else if (m_loginValid && m_listed == 0 && !m_view.filterText().isEmpty())
            m_boxes.show(QStringLiteral("Nothing matched the filter."), BoxKind::Plain);
        else if (m_loginValid)
            m_boxes.show(QStringLiteral("Done."), BoxKind::Plain);
    });
}

void InboxListing::stop()
{
    if (std::exchange(m_awaitingToken, false)) {
        m_tokens->cancel();
        endRun(QStringLiteral("Stopped"));
        return;
    }
    if (!m_run)
        return;
    std::exchange(m_run, nullptr)->stop();
    m_view.setBusyPointer(false);
    // Stopped: the rows so far are the result, and the bar says how many; nothing is done.
    endRun(m_fetching ? QStringLiteral("Stopped: %1 messages listed").arg(m_listed) : QStringLiteral("Stopped"));
}

void InboxListing::abandon()
{
    if (std::exchange(m_awaitingToken, false))
        m_tokens->cancel();
    if (m_run)
        std::exchange(m_run, nullptr)->stop();
    m_fetching = false;
    m_view.setBusyPointer(false); // the pointer is the program's, not the window's
}

void InboxListing::endRun(const QString &progressText)
{
    ErrorTrap trap(m_boxes, location());
    qCDebug(lcUi).noquote() << "listing ended:" << (progressText.isEmpty() ? QStringLiteral("-") : progressText)
                            << m_listed << "listed," << m_failures.size() << "failed";
    m_run.reset();
    m_fetching = false;
    trap.step(16, [&] {
        m_view.setBusyPointer(false);
        m_view.setFetchCaption(m_button, fetchCaption(m_button));
        m_view.setFetchEnabled(other(m_button), true);
        m_view.setProgress(0, progressText);
    });
    emit runFinished();
}
