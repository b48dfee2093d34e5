#include "messagepage.h"
#include "pagescheme.h"

#include <QWebEngineSettings>

MessagePage::MessagePage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent)
{
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
}

bool MessagePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        const QString scheme = url.scheme();
        if (m_openLink
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https")
                || scheme == QLatin1String("mailto")))
            m_openLink(url);
        return false;
    }
    // The program loads its own pages; a refresh, a form or a frame may not lead elsewhere,
    // not even to a part of the message (a forged page of the sender's choosing).
    return isMainFrame && type == NavigationTypeTyped && PageSchemeHandler::isPageUrl(url);
}
