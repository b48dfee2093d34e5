#include "messagepage.h"
#include "pagescheme.h"

#include <QRegularExpression>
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

bool needsDocumentOfItsOwn(const QString &html)
{
    // Anything that loads by itself but a picture (an img's own address, set or source), and a
    // picture that loads only once it is seen.
    static const QRegularExpression loads(
        QStringLiteral("url\\s*\\(|image-set|@import|\\b(?:background|poster|lowsrc|dynsrc|loading)\\s*="
                       "|<(?:link|object|embed|input|image|iframe|frame|video|audio|source|track|use|feimage)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (html.contains(loads))
        return true;
    // Only a meta element's http-equiv or referrer outlives it; one saying the text's type (as
    // most mail has) does nothing once the text is decoded. Every other mention counts, in
    // words or in attributes, whatever their case.
    static const QRegularExpression mention(QStringLiteral("http-equiv|referrer"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression typeOnly(
        QStringLiteral("http-equiv\\s*=\\s*(?:([\"'])content-type\\1|content-type(?=[\\s>]))"),
        QRegularExpression::CaseInsensitiveOption);
    for (auto it = mention.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!typeOnly
                 .match(html, m.capturedStart(), QRegularExpression::NormalMatch,
                        QRegularExpression::AnchorAtOffsetMatchOption)
                 .hasMatch())
            return true;
    }
    return false;
}
