#pragma once
#include "emailmessage.h"

#include <QObject>
#include <QPointer>
#include <QString>

class MailComponent;
class MessageBoxService;

// One listing run: signs in through the mail component, counts, walks a range of message
// numbers fetching one message at a time, and reports each message and the progress.
class MailSession : public QObject {
    Q_OBJECT
public:
    explicit MailSession(MessageBoxService &boxes, QObject *parent = nullptr);
    ~MailSession() override;

    qint32 MaxMailCount() const { return m_maxCount; }
    bool Connected() const { return m_connected; }
    MailComponent *mailComponent() const { return m_component; }
    void setMailComponent(MailComponent *component) { m_component = component; }
    QString POPPassword() const { return m_password; }
    void setPOPPassword(const QString &v) { m_password = v; }
    QString POPUsername() const { return m_user; }
    void setPOPUsername(const QString &v) { m_user = v; }
    bool POPSSL() const { return m_ssl; }
    void setPOPSSL(bool v) { m_ssl = v; }
    qint32 POPMailPort() const { return m_port; }
    void setPOPMailPort(qint32 v) { m_port = v; }
    QString POPMailHost() const { return m_host; }
    void setPOPMailHost(const QString &v) { m_host = v; }
    QString caFile() const { return m_caFile; }
    void setCaFile(const QString &v) { m_caFile = v; }

    bool Connect();
    qint32 GetEmailCount();
    void StartMailExtraction(qint32 lStart, qint32 lEnd);
    void StartExtraction(qint32 lStart, qint32 lEnd, bool ExtractOnFrom, bool ExtractOnSubject,
                         bool ExtractOnMessage);
    void CheckLastError(bool PrompError);
    void CancelProgress() { m_cancel = true; }

    bool cancelled() const { return m_cancel; }
    // Fetches of this run that failed for a reason other than Stop.
    int failedFetches() const { return m_failedFetches; }
    bool loginRefused() const;

signals:
    void MailExtractListing(const MessageRecord &record, qint32 uID);
    void ReadProgress(int Percent, qint32 lCurrentLocation, qint32 lMaxToRead);
    void ScrapAddressListing(const QString &EmailAddress, qint32 lCurrentLocation);
    void InvalidLogin();

private:
    template <class OnMessage>
    void walkMessages(qint32 lStart, qint32 lEnd, OnMessage onMessage);
    void ScrapAddresses(const QString &text);
    void onComponentProgress(int percent, int *abort);

    MessageBoxService &m_boxes;
    QString m_host;
    qint32 m_port = 0;
    bool m_ssl = false;
    QString m_user;
    QString m_password;
    QString m_caFile;
    QPointer<MailComponent> m_component;
    bool m_connected = false;
    bool m_cancel = false;
    qint32 m_current = 0;
    qint32 m_last = 0;
    qint32 m_maxCount = 0;
    int m_failedFetches = 0;
    QMetaObject::Connection m_oMailMan;
};
