#pragma once
#include <QString>
#include <QWebEngineUrlRequestInterceptor>
#include <atomic>

class QWebEngineProfile;

// What a message page may load: only what the message carries (its page and parts through
// the page scheme, and data: addresses). Remote images only when the user allows them, and
// then images alone: never frames, scripts, style sheets, fonts or refreshes.
class ContentPolicy : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    // Installs one policy on the profile (once) and returns it.
    static ContentPolicy *installOn(QWebEngineProfile *profile);

    void setRemoteImages(bool allowed) { m_remoteImages = allowed; }
    bool remoteImages() const { return m_remoteImages; }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    std::atomic<bool> m_remoteImages = false;
};
