#pragma once
#include <QByteArray>
#include <QList>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

class QSslSocket;

// A POP3 server over TLS on 127.0.0.1 that answers as the test tells it, for what Dovecot
// cannot be made to do. By default it serves `messages` faithfully; on() replaces the answer
// to every client line that starts with a given text.
class ScriptedPop3Server : public QTcpServer {
    Q_OBJECT
public:
    enum class Then { Continue, Close, Silence };
    struct Answer {
        QByteArray bytes;
        Then then = Then::Continue;
        int dripMs = 0; // when set, one byte every dripMs instead of all at once
    };

    explicit ScriptedPop3Server(const QList<QByteArray> &messages);
    ~ScriptedPop3Server() override;

    // What the mailbox holds from the next session on (deleted and new messages).
    void setMessages(const QList<QByteArray> &messages) { m_messages = messages; }
    // The answer to a client line beginning with `linePrefix` ("RETR 2", "UIDL", "USER").
    void on(const QByteArray &linePrefix, Answer answer) { m_answers.insert(linePrefix, answer); }
    // What the server says first; silence when `greeting.bytes` is empty.
    void setGreeting(Answer greeting) { m_greeting = greeting; }
    // Stay silent from the start: no TLS, no greeting.
    void setMute(bool mute) { m_mute = mute; }
    // No TLS at all: a plain port (that offers no STLS unless the script says so).
    void setPlain(bool plain) { m_plain = plain; }
    // Each session lists only the first `messages` not retrieved in an earlier session, as a
    // large provider does; 0: every message.
    void setSessionPage(int messages) { m_page = messages; }
    // Answers nothing from the line `from` on until the line `until` has arrived, then everything in order: only a
    // pipelining client gets on.
    void holdAnswers(const QByteArray &from, const QByteArray &until)
    {
        m_holdFrom = from;
        m_holdUntil = until;
    }

    QString caFile() const { return m_certs.filePath(QStringLiteral("ca.pem")); }
    int connections() const { return m_connections; }
    QList<QByteArray> received() const { return m_received; }
    // A message's lines as RETR sends them: dots stuffed, the terminating line added.
    static QByteArray multiline(const QByteArray &body);

protected:
    void incomingConnection(qintptr descriptor) override;
    // How a faithful server answers `line`.
    virtual Answer defaultAnswer(QSslSocket *socket, const QByteArray &line);
    // The part of a client line that on() matches, and a scripted answer made fit for the line.
    virtual QByteArray keyOf(const QByteArray &line) const { return line; }
    virtual Answer fitted(Answer answer, const QByteArray &) const { return answer; }
    const QList<QByteArray> &messages() const { return m_messages; }

private:
    void answer(QSslSocket *socket, const QByteArray &line);
    Answer answerFor(QSslSocket *socket, const QByteArray &line);
    void send(QSslSocket *socket, const Answer &answer);

    QTemporaryDir m_certs;
    QList<QByteArray> m_messages;
    QMap<QByteArray, Answer> m_answers;
    Answer m_greeting {"+OK scripted server ready\r\n"};
    bool m_mute = false;
    bool m_plain = false;
    QByteArray m_holdFrom;
    QByteArray m_holdUntil;
    QHash<QSslSocket *, QList<Answer>> m_held;
    int m_connections = 0;
    int m_page = 0;
    QSet<int> m_retrieved; // by index in m_messages
    QHash<QSslSocket *, QList<int>> m_views; // a session's message numbers: indexes in m_messages
    QList<QByteArray> m_received;
};

// The same for IMAP: one folder, INBOX, holding `messages` as UIDs 10, 20, 30, ... Scripted
// answers are matched on the command after its tag and may hold "$T" for the tag.
class ScriptedImapServer : public ScriptedPop3Server {
    Q_OBJECT
public:
    explicit ScriptedImapServer(const QList<QByteArray> &messages);
    // The untagged FETCH answer carrying message `index` (from 0) as a literal.
    QByteArray fetched(int index) const;

protected:
    Answer defaultAnswer(QSslSocket *socket, const QByteArray &line) override;
    QByteArray keyOf(const QByteArray &line) const override { return line.mid(line.indexOf(' ') + 1); }
    Answer fitted(Answer answer, const QByteArray &line) const override
    {
        answer.bytes.replace("$T", line.left(line.indexOf(' ')));
        return answer;
    }
};
