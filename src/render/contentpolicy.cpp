/*
 * Installs at most one request filter per profile and decides, request by request, what a message
 * page may fetch.
 */
#include "contentpolicy.h"
#include "pagescheme.h"

#include <QWebEngineProfile>

ContentPolicy *ContentPolicy::installOn(QWebEngineProfile *profile)
{
    // Found as a direct child because each policy is created with the profile as its parent, so a
    // second call returns the first policy.
    if (auto *existing = profile->findChild<ContentPolicy *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    auto *policy = new ContentPolicy(profile);
    profile->setUrlRequestInterceptor(policy);
    return policy;
}

void ContentPolicy::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QString scheme = info.requestUrl().scheme();
    if (scheme == QString::fromLatin1(PageSchemeHandler::schemeName()) || scheme == QLatin1String("data"))
        return;
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (web && m_remoteImages && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage)
        return;
    info.block(true);
}
