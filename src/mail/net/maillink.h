#pragma once
#include "mail/net/mailaccount.h"
#include "mail/net/mailresult.h"

#include <QByteArray>
#include <functional>
#include <memory>

// What a protocol client needs of its connection to the server: to open it, to encrypt it
// later, to write, and to wait until the conversation holds an answer. The socket is one; a
// test plays a scripted server through another, in process.
class MailLink {
public:
    // Called as data arrives and every few milliseconds while waiting, with the bytes of the
    // answer in hand and the bytes expected (0 when unknown); false stops the call.
    using Progress = std::function<bool(qint64 received, qint64 expected)>;
    enum class Phase { SigningIn, Transfer };
    // What a wait reads into: the protocol's conversation.
    struct Reader {
        std::function<void(const QByteArray &bytes)> feed;
        std::function<bool()> done; // an answer is whole, or the conversation is at fault
        std::function<qint64()> partialBytes; // of the answer being read
    };

    virtual ~MailLink() = default;
    // Connects, and on a TLS port shakes hands and checks the certificate.
    virtual MailResult open() = 0;
    // Encrypts a plain connection (after STLS or STARTTLS was accepted).
    virtual MailResult startEncryption() = 0;
    virtual bool connected() const = 0;
    virtual void write(const QByteArray &bytes) = 0;
    // Reads until `reader` is done; a silent or lost server and a stop request fail (and close).
    virtual MailResult await(const Reader &reader, Phase phase, qint64 expected) = 0;
    virtual void close() = 0;
    // A shorter limit for waits while signing in (a farewell).
    virtual void setSignInSeconds(int seconds) = 0;
};

// Makes the link a client talks through; empty: a socket to the account's server.
using MailLinkMaker = std::function<std::unique_ptr<MailLink>(const MailAccount &, const MailLink::Progress &)>;
// The link `maker` makes, or a socket to the account's server when it is empty.
std::unique_ptr<MailLink> makeMailLink(const MailLinkMaker &maker, const MailAccount &account,
                                       const MailLink::Progress &progress);
