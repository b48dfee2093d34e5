#pragma once
#include "mail/net/maillink.h"

#include <QString>
#include <functional>
#include <memory>

// What the POP3 and the IMAP client share: the account and the link to its server, and how a
// client opens the link, waits on it within the time limits, encrypts it, fails and says what
// went wrong. Each client keeps only its own conversation.
class ClientLink {
public:
    // `protocol` names the server as the failures do: "a POP3 mail server".
    ClientLink(MailAccount account, MailLink::Progress progress, MailLinkMaker maker, QString protocol);
    ~ClientLink();
    ClientLink(const ClientLink &) = delete;
    ClientLink &operator=(const ClientLink &) = delete;

    const MailAccount &account() const { return m_account; }
    // The link is open (it may since have been lost).
    bool isOpen() const { return m_link != nullptr; }
    bool connected() const { return m_link && m_link->connected(); }

    MailResult open();
    // Writes `outgoing`, then reads until `reader` is done; a failure drops the link.
    MailResult exchange(const QByteArray &outgoing, const MailLink::Reader &reader, MailLink::Phase phase,
                        qint64 expected);
    // Sends what `conversation` has to send, then feeds it the server's bytes until it settles.
    template <class Conversation>
    MailResult converse(Conversation &conversation, MailLink::Phase phase, qint64 expected)
    {
        const MailLink::Reader reader {[&](const QByteArray &bytes) { conversation.feed(bytes); },
                                       [&] { return conversation.settled(); },
                                       [&] { return conversation.partialBytes(); }};
        return exchange(conversation.takeOutgoing(), reader, phase, expected);
    }
    // Encrypts the plain link after the server accepted STLS or STARTTLS.
    MailResult encrypt();
    // Ends the session: `farewell` (QUIT, LOGOUT) is given a short wait where the link is up and
    // `farewellAllowed`; then the link is closed.
    void close(bool farewellAllowed, const std::function<void()> &farewell);

    // Closes the link, for after a failure the conversation's state is unknown: no other
    // command may go on it.
    MailResult fail(MailFailure kind, const QString &text);
    MailResult stopped();
    // A fetch on a link that is gone.
    MailResult lost() const;
    // Answers that came out of their commands' order: the conversation cannot be believed.
    MailResult answersAstray();
    MailResult noEncryption();
    MailResult unsentLine();
    MailResult turnedAway(const QByteArray &said);
    MailResult endlessLine();
    MailResult strayAnswer(const QByteArray &line);
    MailResult noOAuth();
    // A refused sign-in with what the server said, by its code where it gives one (RFC 2449,
    // 3206, 5530).
    MailResult inUse(const QByteArray &said);
    MailResult passingFault(const QByteArray &said);
    MailResult refusedCredentials(const QByteArray &said);

private:
    QString where() const;

    MailAccount m_account;
    MailLink::Progress m_progress;
    MailLinkMaker m_maker;
    QString m_protocol;
    std::unique_ptr<MailLink> m_link;
};
