#include "mailsession.h"
#include "mailcomponent.h"
#include "platform/errortrap.h"
#include "platform/messagebox.h"
#include "platform/windowutils.h"

#include <QRegularExpression>
#include <limits>

MailSession::MailSession(MessageBoxService &boxes, QObject *parent) : QObject(parent), m_boxes(boxes) {}

MailSession::~MailSession()
{
    disconnect(m_oMailMan);
    m_component = nullptr;
    m_connected = false;
}

static MailComponent &require(MailComponent *component)
{
    if (!component)
        throw AppError(QStringLiteral("Object variable not set"));
    return *component;
}

bool MailSession::Connect()
{
    MailComponent &component = require(m_component);
    disconnect(m_oMailMan);
    m_oMailMan = connect(&component, &MailComponent::progress, this, &MailSession::onComponentProgress,
                         Qt::DirectConnection);
    component.setMailHost(m_host);
    component.setMailPort(m_port);
    component.setSsl(m_ssl ? -1 : 0);
    component.setCaFile(m_caFile);
    if (component.checkConnection() != 0) {
        component.setUsername(m_user);
        component.setPassword(m_password);
        if (component.checkSignIn() != 0) {
            component.sessionStep();
            m_connected = true;
            m_cancel = false;
            return true;
        }
    }
    CheckLastError(false);
    return false;
}

bool MailSession::loginRefused() const
{
    return m_component && m_component->lastFailure() == MailComponent::Failure::LoginDenied;
}

qint32 MailSession::GetEmailCount()
{
    if (!m_connected)
        Connect();
    if (!m_connected)
        return -1; // a failed sign-in is not an empty mailbox
    return require(m_component).countMessages();
}

template <class OnMessage>
void MailSession::walkMessages(qint32 lStart, qint32 lEnd, OnMessage onMessage)
{
    if (!m_connected)
        Connect();
    m_maxCount = lEnd;
    m_last = lEnd;
    MailComponent &component = require(m_component);
    const auto identifiers = m_connected ? component.listIdentifiers() : std::nullopt;
    if (!identifiers) {
        m_boxes.show(QStringLiteral("Invalid login."), BoxPlain);
        emit InvalidLogin();
        return;
    }
    for (qint32 i = lStart; i <= lEnd && i >= lStart; ++i) {
        m_current = i;
        std::optional<EmailMessage> message;
        if (i >= 1 && i <= identifiers->size())
            message = component.fetchMessage(identifiers->at(i - 1));
        if (m_cancel)
            return;
        if (message)
            onMessage(*message);
        else
            ++m_failedFetches;
        pumpEvents();
        if (i == std::numeric_limits<qint32>::max())
            break;
    }
}

void MailSession::StartMailExtraction(qint32 lStart, qint32 lEnd)
{
    walkMessages(lStart, lEnd, [this](const EmailMessage &m) { emit MailExtractListing(toRecord(m), m_current); });
}

void MailSession::StartExtraction(qint32 lStart, qint32 lEnd, bool ExtractOnFrom, bool ExtractOnSubject,
                                  bool ExtractOnMessage)
{
    walkMessages(lStart, lEnd, [&](const EmailMessage &m) {
        if (ExtractOnFrom)
            ScrapAddresses(m.from);
        if (ExtractOnSubject)
            ScrapAddresses(m.subject);
        if (ExtractOnMessage)
            ScrapAddresses(m.plainBody);
    });
}

void MailSession::ScrapAddresses(const QString &text)
{
    static const QRegularExpression address(
        QStringLiteral("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}\\b"),
        QRegularExpression::CaseInsensitiveOption);
    auto it = address.globalMatch(text);
    while (it.hasNext()) {
        emit ScrapAddressListing(it.next().captured(0), m_current);
        pumpEvents();
    }
}

void MailSession::onComponentProgress(int percent, int *abort)
{
    emit ReadProgress(percent, m_current, m_last);
    *abort = m_cancel ? -1 : 0;
    pumpEvents();
}

void MailSession::CheckLastError(bool PrompError)
{
    if (PrompError)
        m_boxes.show(require(m_component).lastErrorText(), BoxExclamation);
}
