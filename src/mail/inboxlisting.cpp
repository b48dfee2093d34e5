/*
 * Runs the two fetch buttons' downloads: press() either starts run() or, during a download, stops
 * it. run() builds a MailSession on its own stack, points m_oMailMan at it and wires its listing,
 * progress and invalid-login signals here, then signs in, counts, picks a range and starts
 * extraction, each step under the error trap. While extraction runs, onListing() and onProgress()
 * pump events, which is how a second press reaches stop() inside the same run. Step 16 unwires the
 * session and restores both buttons before it goes out of scope.
 */
#include "inboxlisting.h"
#include "mailcomponent.h"
#include "mailsession.h"
#include "messagelistmodel.h"
#include "app/locations.h"
#include "platform/errortrap.h"
#include "platform/messagebox.h"
#include "platform/providerprofile.h"
#include "platform/windowutils.h"

namespace {
FetchButton other(FetchButton b) { return b == FetchButton::GetAll ? FetchButton::GetSome : FetchButton::GetAll; }
}

QString fetchCaption(FetchButton button)
{
    return button == FetchButton::GetAll ? QStringLiteral("1a. Get All Emails")
                                         : QStringLiteral("1b. Get Some Emails");
}

bool filterKeeps(const QString &filter, const MessageRecord &r)
{
    return filter.isEmpty() || r.PlainTextBody.contains(filter, Qt::CaseSensitive)
        || r.Subject.contains(filter, Qt::CaseSensitive) || r.From.contains(filter, Qt::CaseSensitive);
}

InboxListing::InboxListing(FetchView &view, MessageListModel &rows, MailComponent &component,
                           MessageBoxService &boxes, QObject *parent)
    : QObject(parent), m_view(view), m_rows(rows), m_component(component), m_boxes(boxes)
{
}

InboxListing::~InboxListing() = default;

void InboxListing::setProfile(const ProviderProfile &profile)
{
    m_host = profile.host;
    m_port = profile.port;
    m_caFile = profile.caFile;
}

void InboxListing::press(FetchButton button)
{
    // Only a press of the running button, and only once step 11 has set m_fetching, counts as
    // Stop; the other button is disabled by then.
    if (m_running && m_fetching && button == m_runningButton) {
        stop();
        return;
    }
    // A press that arrives while a run is signing in or choosing its range is ignored.
    if (m_running)
        return;
    run(button);
}

// Cancels the transfer and cuts the session's signals so no more rows or progress arrive; run()
// then finishes its remaining steps, and step 16 finds m_oMailMan already null.
void InboxListing::stop()
{
    if (m_oMailMan) {
        m_oMailMan->CancelProgress();
        disconnect(m_oMailMan, nullptr, this, nullptr);
    }
    m_oMailMan = nullptr;
    m_view.setBusyPointer(false);
    m_view.setProgress(0, QStringLiteral("Done"));
}

void InboxListing::reportSignInFailure(MailSession &session)
{
    if (session.loginRefused())
        m_boxes.show(QStringLiteral("Invalid login."), BoxPlain);
    else
        session.CheckLastError(true);
}

void InboxListing::run(FetchButton button)
{
    const bool all = button == FetchButton::GetAll;
    ErrorTrap trap(m_boxes, all ? Location::PushButton3 : Location::PushButton2);
    // Set before any step so that presses arriving through pumpEvents() during sign-in are ignored
    // by press().
    m_running = true;
    m_runningButton = button;
    MailSession session(m_boxes);
    qint32 n = 0;
    std::optional<MessageRange> range;

    trap.step(1, [&] { pumpEvents(); });
    if (all)
        trap.step(2, [&] { m_view.setBusyPointer(true); });
    trap.step(3, [&] {
        // m_oMailMan points at the stack object session, so it must be cleared (step 16 or stop())
        // before run() returns.
        m_oMailMan = &session;
        connect(&session, &MailSession::MailExtractListing, this, &InboxListing::onListing);
        connect(&session, &MailSession::ReadProgress, this, &InboxListing::onProgress);
        connect(&session, &MailSession::InvalidLogin, this, [this] { m_loginValid = false; });
    });
    trap.step(4, [&] {
        session.setPOPMailHost(m_host);
        session.setPOPMailPort(m_port);
        session.setPOPSSL(true);
        session.setCaFile(m_caFile);
        session.setPOPUsername(m_view.accountUser());
        session.setPOPPassword(m_view.accountPassword());
    });
    trap.step(5, [&] { session.setMailComponent(&m_component); });
    trap.step(6, [&] {
        if (!session.Connected())
            session.Connect();
    });
    trap.step(7, [&] { n = session.GetEmailCount(); });
    // A negative count means sign-in failed and zero means an empty inbox; either way no range is
    // asked and the list keeps its rows.
    if (n <= 0) {
        trap.step(8, [&] {
            m_view.setBusyPointer(false);
            if (n < 0)
                reportSignInFailure(session);
            else
                m_boxes.show(QStringLiteral("Your inbox does not have any message!"), BoxInformation);
        });
    } else {
        if (all) {
            range = MessageRange{1, n};
        } else {
            // An empty optional means the dialog was closed: the run goes on to step 16 with the
            // list untouched.
            trap.step(9, [&] { range = m_view.askRange(n); });
            if (range)
                trap.step(10, [&] { m_view.setBusyPointer(true); });
        }
        if (range) {
            trap.step(11, [&] {
                m_rows.clear();
                m_view.setFetchCaption(button, QStringLiteral("Stop"));
                m_view.setFetchEnabled(other(button), false);
                m_fetching = true;
            });
            // Assumed true until the session's InvalidLogin signal clears it during extraction;
            // step 15 then shows no "Done.".
            trap.step(12, [&] { m_loginValid = true; });
            // One slot per message in the inbox even for a smaller range; onListing() grows it if
            // a row number passes its end.
            trap.step(13, [&] { m_messages.assign(size_t(n), MessageRecord()); });
            // Listing and progress signals arrive during this call, and a Stop press lands here
            // through their pumpEvents().
            trap.step(14, [&] { session.StartMailExtraction(range->first, range->last); });
            trap.step(15, [&] {
                // A cancelled run reports no failed downloads.
                if (session.failedFetches() > 0 && !session.cancelled())
                    m_boxes.show(QStringLiteral("%1 message(s) could not be downloaded and are not in "
                                                "the list.\r\n%2")
                                     .arg(session.failedFetches())
                                     .arg(m_component.lastErrorText()),
                                 BoxExclamation);
                else if (m_loginValid)
                    m_boxes.show(QStringLiteral("Done."), BoxPlain);
            });
        }
    }
    // Reached after every branch above, so pointer, captions and buttons return to rest.
    trap.step(16, [&] {
        if (m_oMailMan)
            disconnect(m_oMailMan, nullptr, this, nullptr);
        m_oMailMan = nullptr;
        m_fetching = false;
        m_running = false;
        m_view.setBusyPointer(false);
        m_view.setFetchCaption(button, fetchCaption(button));
        m_view.setFetchEnabled(other(button), true);
        m_view.setProgress(0, QStringLiteral("Done"));
    });
    // Cleared again outside the trapped step, so press() can start the next run even if step 16
    // did not finish.
    m_running = false;
    m_fetching = false;
}

// Rows are compacted: a record the filter drops takes no row, so row k holds the k-th kept record.
// Example: if message 1 is filtered out, message 2 becomes row 1 and entry 0. The number argument
// is not used.
void InboxListing::onListing(const MessageRecord &record, qint32)
{
    if (!filterKeeps(m_view.filterText(), record)) {
        pumpEvents();
        return;
    }
    const int k = m_rows.appendRow({record.From, record.FromName, record.FromAddress, record.Subject,
                                    record.ReceivedDate},
                                   true);
    if (size_t(k) > m_messages.size())
        m_messages.resize(size_t(k));
    m_messages[size_t(k - 1)] = record;
    pumpEvents();
}

void InboxListing::onProgress(int percent, qint32 current, qint32 max)
{
    // A new message always shows; within one message the bar moves at most every 100 ms,
    // so small messages do not cost a repaint per network packet.
    if (current != m_shownMessage || !m_sinceShown.isValid() || m_sinceShown.elapsed() >= 100) {
        m_view.setProgress(percent, QStringLiteral("Downloading mail.. %1 of %2").arg(current).arg(max));
        // m_shownMessage starts at -1 and m_sinceShown starts invalid, so the first call always
        // draws.
        m_shownMessage = current;
        m_sinceShown.start();
    }
    pumpEvents();
}
