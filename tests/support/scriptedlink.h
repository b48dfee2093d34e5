#pragma once
#include "mail/net/maillink.h"

#include <QByteArrayList>
#include <memory>

// A server played from a script, in process: no socket, no TLS, no thread. The script's lines
// are "C: " what the client must send, "S: " what the server answers, and "TLS" where the
// client turns on encryption. The server's lines after a client's line are given once the
// client has sent it; a client that sends what the script does not expect, or waits for more
// than it holds, fails at once, and the play says where.
struct ScriptedPlay {
    explicit ScriptedPlay(QByteArrayList script) : lines(std::move(script)) { }
    QByteArrayList lines;
    qsizetype next = 0; // the first line not yet played
    QByteArray pending; // the client's bytes not yet matched to a whole line
    QString mismatch; // the first line the client sent that the script did not expect
    bool encrypted = false;
    bool closed = false;

    // Every line was played and nothing unexpected was sent.
    bool playedOut() const { return mismatch.isEmpty() && next == lines.size(); }
    // Where the play stands, for a failing test.
    QString where() const;
};

// The account the scripted rows sign in with: me@example.org, "secret" (or the token given).
MailAccount scriptedAccount(MailProtocol protocol, bool tls, const QString &token);
inline QByteArray base64(const QByteArray &bytes) { return bytes.toBase64(); }

// The links a client talks through, each playing on in `play`.
MailLinkMaker scriptedLinks(const std::shared_ptr<ScriptedPlay> &play);

class ScriptedLink : public MailLink {
public:
    explicit ScriptedLink(std::shared_ptr<ScriptedPlay> play) : m_play(std::move(play)) { }
    MailResult open() override
    {
        m_play->closed = false;
        return {};
    }
    MailResult startEncryption() override;
    bool connected() const override { return !m_play->closed; }
    void write(const QByteArray &bytes) override;
    MailResult await(const Reader &reader, Phase phase, qint64 expected) override;
    void close() override { m_play->closed = true; }
    void setSignInSeconds(int) override { }

private:
    std::shared_ptr<ScriptedPlay> m_play;
};
