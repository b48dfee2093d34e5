/*
 * Holds one connection to a mail server for a protocol client. open() builds the link through the
 * maker and opens it, exchange() writes a command and waits for the answer through a reader, and
 * encrypt() starts encryption on the open link. Any of these that fails drops the link, so m_link
 * is empty whenever no usable connection is held. The failure helpers close and drop the link,
 * then return a MailResult whose kind and text tell the caller what went wrong.
 */
#include "clientlink.h"
#include "mail/net/mailconnection.h"

ClientLink::ClientLink(MailAccount account, MailLink::Progress progress, MailLinkMaker maker, QString protocol)
    : m_account(std::move(account)), m_progress(std::move(progress)), m_maker(std::move(maker)),
      m_protocol(std::move(protocol))
{
}

ClientLink::~ClientLink() = default;

// Used in the messages below, e.g. host h and port 993 give "h on port 993".
QString ClientLink::where() const { return QStringLiteral("%1 on port %2").arg(m_account.host).arg(m_account.port); }

MailResult ClientLink::open()
{
    // Each open replaces any earlier link with a fresh one from the maker.
    m_link = makeMailLink(m_maker, m_account, m_progress);
    MailResult r = m_link->open();
    if (!r.ok())
        m_link.reset();
    return r;
}

// Needs a link from a successful open(), since m_link is used here without a check; after a failed
// wait the link is gone and open() must run again first.
MailResult ClientLink::exchange(const QByteArray &outgoing, const MailLink::Reader &reader, MailLink::Phase phase,
                                qint64 expected)
{
    m_link->write(outgoing);
    MailResult r = m_link->await(reader, phase, expected);
    if (!r.ok())
        m_link.reset();
    return r;
}

MailResult ClientLink::encrypt()
{
    MailResult r = m_link->startEncryption();
    if (!r.ok())
        m_link.reset();
    return r;
}

void ClientLink::close(bool farewellAllowed, const std::function<void()> &farewell)
{
    if (!m_link)
        return;
    // The farewell is only tried on a live connection, with the sign-in seconds set to 2 first.
    if (farewellAllowed && m_link->connected()) {
        m_link->setSignInSeconds(2);
        farewell();
    }
    // The farewell may itself drop the link, for instance through a failed exchange(), so the link
    // is checked again before closing.
    if (m_link)
        m_link->close();
    m_link.reset();
}

MailResult ClientLink::fail(MailFailure kind, const QString &text)
{
    // Closing before the reset ends the connection even when the link is still open.
    if (m_link)
        m_link->close();
    m_link.reset();
    return MailResult::failure(kind, text);
}

MailResult ClientLink::stopped() { return fail(MailFailure::Stopped, downloadStoppedText()); }

// Unlike the helpers around it, this only builds the result and leaves the link as it is.
MailResult ClientLink::lost() const
{
    return MailResult::failure(MailFailure::Unreachable, QStringLiteral("the connection to the mail server was lost"));
}

MailResult ClientLink::answersAstray()
{
    return fail(MailFailure::Incomplete, QStringLiteral("the server's answers did not match the commands sent"));
}

MailResult ClientLink::noEncryption()
{
    return fail(MailFailure::NoEncryption, QStringLiteral("The server offers no encryption; nothing was sent."));
}

MailResult ClientLink::unsentLine()
{
    return fail(MailFailure::ProtocolFault, QStringLiteral("a command with a line break was not sent"));
}

MailResult ClientLink::turnedAway(const QByteArray &said)
{
    return fail(MailFailure::ServerError,
                QStringLiteral("The mail server %1 turned the connection away: %2")
                    .arg(m_account.host, printableServerText(said)));
}

MailResult ClientLink::endlessLine()
{
    return fail(MailFailure::ProtocolFault,
                QStringLiteral("The server %1 sent an endless line: it is not %2.").arg(where(), m_protocol));
}

MailResult ClientLink::strayAnswer(const QByteArray &line)
{
    return fail(MailFailure::ProtocolFault,
                QStringLiteral("The server %1 does not answer as %2 (it sent \"%3\").")
                    .arg(where(), m_protocol, printableServerText(line)));
}

MailResult ClientLink::noOAuth()
{
    return fail(MailFailure::LoginDenied,
                QStringLiteral("The mail server does not offer sign-in with OAuth 2.0; nothing was sent."));
}

MailResult ClientLink::inUse(const QByteArray &said)
{
    return fail(
        MailFailure::InUse,
        QStringLiteral("The mailbox is in use by another session; try again when it has ended (the server said: %1).")
            .arg(printableServerText(said)));
}

MailResult ClientLink::passingFault(const QByteArray &said)
{
    return fail(MailFailure::TryLater,
                QStringLiteral("The mail server has a passing fault; try again later (the server said: %1).")
                    .arg(printableServerText(said)));
}

MailResult ClientLink::refusedCredentials(const QByteArray &said)
{
    // An account with an access token is taken to have signed in with OAuth 2.0, so the refusal
    // names the token instead of the password.
    const QString what = m_account.accessToken.isEmpty() ? QStringLiteral("the user name or password")
                                                         : QStringLiteral("the OAuth 2.0 access token");
    const QString text = printableServerText(said);
    // When printableServerText yields nothing, the parenthesis with the server's words is left
    // out.
    return fail(MailFailure::LoginDenied,
                text.isEmpty() ? QStringLiteral("The mail server refused %1.").arg(what)
                               : QStringLiteral("The mail server refused %1 (the server said: %2).").arg(what, text));
}
