#pragma once
#include <QWebEnginePage>
#include <functional>

class QWebEngineProfile;

// A browser page that shows a message and nothing else: no scripts, no pop-ups, no local
// files, and no navigation away from the message. A clicked web or mail link goes to the
// link opener (the desktop's browser), never into the page.
class MessagePage : public QWebEnginePage {
    Q_OBJECT
public:
    using LinkOpener = std::function<void(const QUrl &)>;
    explicit MessagePage(QWebEngineProfile *profile, QObject *parent = nullptr);

    void setLinkOpener(LinkOpener opener) { m_openLink = std::move(opener); }
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    LinkOpener m_openLink;
};
