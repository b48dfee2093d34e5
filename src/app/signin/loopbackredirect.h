#pragma once
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>
#include <optional>

class QTcpSocket;

// Where the browser brings the sign-in's answer: a listener on this machine's loopback address
// that reads one short request per visit (a request longer than a browser's, or slower, is
// cut off, so another local program cannot make it hold memory) and answers with a page that
// says what happened. Only a visit carrying the expected state counts.
class LoopbackRedirect : public QObject {
    Q_OBJECT
public:
    explicit LoopbackRedirect(QObject *parent = nullptr);

    bool listen();
    void close();
    QString uri() const; // http://127.0.0.1:PORT/
    void setExpectedState(const QString &state) { m_state = state; }

    // The query of a request's first line ("GET /?code=…&state=… HTTP/1.1"); nothing when the
    // bytes hold no complete first line of a GET.
    static std::optional<QUrlQuery> queryOf(const QByteArray &request);

signals:
    // A visit with the expected state; its other values as they came.
    void answered(const QUrlQuery &query);

private:
    void visit(QTcpSocket *socket);
    void reply(QTcpSocket *socket, const QByteArray &status, const QString &text);

    QTcpServer m_server;
    QString m_state;
};
