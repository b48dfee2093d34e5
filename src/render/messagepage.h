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

// Whether a composed page needs a document of its own rather than being written over the last
// one: it may leave something in its document that outlives its elements (a content or
// referrer policy, a refresh), or load something besides pictures (a background, a style
// sheet), whose arrival a written document does not wait for. The next page then gets a fresh
// document too. Read cautiously: what cannot be told for sure counts.
bool needsDocumentOfItsOwn(const QString &html);
