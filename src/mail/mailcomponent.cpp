#include "mailcomponent.h"
#include "mimeparser.h"

#include <curl/curl.h>

#include <mutex>

struct MailComponent::Curl {
    struct Deleter {
        void operator()(CURL *h) const { curl_easy_cleanup(h); }
    };
    std::unique_ptr<CURL, Deleter> handle;
    char errorText[CURL_ERROR_SIZE] = {};
};

namespace {

void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t appendBody(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
    return size * count;
}

// "n text" lines of a LIST or UIDL answer.
QList<QPair<qint32, QString>> numberedLines(const QByteArray &body)
{
    QList<QPair<qint32, QString>> lines;
    for (const QByteArray &raw : body.split('\n')) {
        const QByteArray line = raw.trimmed();
        const int space = line.indexOf(' ');
        if (space <= 0)
            continue;
        bool ok = false;
        const qint32 number = line.left(space).toInt(&ok);
        if (ok)
            lines.append({number, QString::fromUtf8(line.mid(space + 1).trimmed())});
    }
    return lines;
}

} // namespace

MailComponent::MailComponent(QObject *parent) : QObject(parent), m_curl(std::make_unique<Curl>())
{
    initCurl();
}

MailComponent::~MailComponent() = default;

int MailComponent::transferProgress(void *self, long long, long long dlNow, long long, long long)
{
    auto *component = static_cast<MailComponent *>(self);
    int percent = 0;
    if (component->m_expectedBytes > 0)
        percent = int(qMin<long long>(100, dlNow * 100 / component->m_expectedBytes));
    int abort = 0;
    emit component->progress(percent, &abort);
    return abort != 0 ? 1 : 0;
}

bool MailComponent::perform(const QString &path, const char *customRequest, QByteArray *body,
                            bool signIn, qint64 expectedBytes, bool connectOnly)
{
    // A probe gets its own handle, so the connection it leaves open is closed at once and
    // never mixed up with the signed-in one.
    Curl probe;
    Curl &curl = connectOnly ? probe : *m_curl;
    if (!curl.handle)
        curl.handle.reset(curl_easy_init());
    CURL *h = curl.handle.get();
    if (!h) {
        setFailure(CURLE_FAILED_INIT, QString());
        return false;
    }
    curl_easy_reset(h);
    const QByteArray url = QStringLiteral("%1://%2:%3/%4")
                               .arg(m_ssl ? QStringLiteral("pop3s") : QStringLiteral("pop3"), m_host)
                               .arg(m_port)
                               .arg(path)
                               .toUtf8();
    curl.errorText[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl.errorText);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(m_connectSeconds));
    // A server that stops sending ends the transfer instead of hanging it.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(m_stallSeconds));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caFile = m_caFile.toLocal8Bit();
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    if (signIn) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }
    if (customRequest)
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, customRequest);
    if (connectOnly)
        curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, transferProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    m_expectedBytes = expectedBytes;

    const CURLcode code = curl_easy_perform(h);
    m_expectedBytes = 0;
    if (code != CURLE_OK) {
        setFailure(code, QString::fromUtf8(curl.errorText));
        return false;
    }
    m_failure = Failure::None;
    return true;
}

void MailComponent::setFailure(int curlCode, const QString &detail)
{
    const QString why = detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(CURLcode(curlCode))) : detail;
    switch (curlCode) {
    case CURLE_LOGIN_DENIED:
        m_failure = Failure::LoginDenied;
        m_lastError = QStringLiteral("The mail server refused the user name or password.");
        break;
    case CURLE_SSL_CONNECT_ERROR:
        // The handshake itself failed (no common protocol, the server hung up): not a
        // question of trust.
        m_failure = Failure::Unreachable;
        m_lastError = QStringLiteral("A secure connection to the mail server %1 on port %2 could not be made (%3).")
                          .arg(m_host).arg(m_port).arg(why);
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        m_failure = Failure::Untrusted;
        m_lastError = QStringLiteral("The mail server %1 could not be trusted: its certificate was "
                                     "not accepted (%2).").arg(m_host, why);
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        m_failure = Failure::Unreachable;
        m_lastError = QStringLiteral("The mail server %1 on port %2 cannot be reached (%3).")
                          .arg(m_host).arg(m_port).arg(why);
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        m_failure = Failure::Stopped;
        m_lastError = QStringLiteral("The download was stopped.");
        break;
    default:
        m_failure = Failure::Other;
        m_lastError = QStringLiteral("The mail server %1 reported an error: %2").arg(m_host, why);
        break;
    }
}

int MailComponent::checkConnection()
{
    QByteArray none;
    return perform(QString(), nullptr, &none, false, 0, true) ? 1 : 0;
}

bool MailComponent::listMailbox()
{
    m_listed = false;
    m_identifiers.clear();
    m_numberOf.clear();
    m_sizeOf.clear();

    QByteArray sizes;
    if (!perform(QString(), nullptr, &sizes, true, 0))
        return false;
    const auto sizeLines = numberedLines(sizes);
    for (const auto &[number, size] : sizeLines)
        m_sizeOf.insert(number, size.toLongLong());

    QByteArray uids;
    const bool haveUidl = perform(QString(), "UIDL", &uids, true, 0);
    if (!haveUidl && m_failure != Failure::Other)
        return false; // the connection failed, not the command
    if (haveUidl) {
        for (const auto &[number, uid] : numberedLines(uids)) {
            m_identifiers.append(uid);
            m_numberOf.insert(uid, number);
        }
    } else {
        // A server without UIDL: the message numbers serve as identifiers.
        for (const auto &line : sizeLines) {
            const QString id = QString::number(line.first);
            m_identifiers.append(id);
            m_numberOf.insert(id, line.first);
        }
    }
    m_failure = Failure::None;
    m_listed = true;
    return true;
}

int MailComponent::checkSignIn() { return listMailbox() ? 1 : 0; }

qint32 MailComponent::countMessages()
{
    if (!m_listed && !listMailbox())
        return -1;
    return qint32(m_identifiers.size());
}

std::optional<QStringList> MailComponent::listIdentifiers()
{
    if (!m_listed && !listMailbox())
        return std::nullopt;
    return m_identifiers;
}

QByteArray MailComponent::fetchRaw(qint32 number)
{
    QByteArray raw;
    if (!perform(QString::number(number), nullptr, &raw, true, m_sizeOf.value(number)))
        return {};
    return raw;
}

std::optional<EmailMessage> MailComponent::fetchMessage(const QString &identifier)
{
    const qint32 number = m_numberOf.value(identifier, 0);
    if (number <= 0) {
        m_failure = Failure::Other;
        m_lastError = QStringLiteral("The message %1 is no longer on the server.").arg(identifier);
        return std::nullopt;
    }
    const QDateTime fetchedAt = QDateTime::currentDateTime();
    const QByteArray raw = fetchRaw(number);
    if (m_failure != Failure::None)
        return std::nullopt;
    auto message = parseMessage(raw, fetchedAt);
    if (!message) {
        m_failure = Failure::Other;
        m_lastError = QStringLiteral("Message %1 could not be read.").arg(number);
    }
    return message;
}
