/*
 * Serves composed pages and their inline parts to the browser engine from two in-memory tables,
 * under a scheme of its own. The engine setup must run before the application exists, and then
 * installOn gives a profile its single handler. A composer first calls reserveParts to learn the
 * part addresses its text should use, then publish stores the text under a fresh page id together
 * with that set's parts. Page ids and part-set ids come from the same counter, so no two are equal
 * and none is 0. requestStarted answers each request from the tables until withdraw drops a page
 * and its part set.
 */
#include "pagescheme.h"
#include "compose/picturebudget.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <unistd.h>

namespace {
const QString kPagePrefix = QStringLiteral("/page/");
const QString kPartPrefix = QStringLiteral("/part/");
} // namespace

QByteArray PageSchemeHandler::schemeName() { return QByteArrayLiteral("vostrelle-page"); }

void PageSchemeHandler::registerScheme()
{
    QWebEngineUrlScheme scheme(schemeName());
    // With a host every page shares one origin, so the engine keeps one renderer process
    // for all of them instead of starting a new one per page.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void PageSchemeHandler::prepareEngine()
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    registerScheme();
    // The print script collects garbage: the layout of a long text's last pass, and what
    // earlier pages left (the collector's own pace lets it pile up). Message pages never run
    // their own scripts, so nothing from a message can call it.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // A --js-flags value already set is left untouched, so the flag is only added when none is
    // given.
    if (!flags.contains("--js-flags"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --js-flags=--expose-gc").trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

PageSchemeHandler *PageSchemeHandler::installOn(QWebEngineProfile *profile)
{
    // A second call on the same profile returns the handler it already holds instead of installing
    // another.
    if (auto *existing = const_cast<QWebEngineUrlSchemeHandler *>(profile->urlSchemeHandler(schemeName())))
        return static_cast<PageSchemeHandler *>(existing);
    auto *handler = new PageSchemeHandler(profile);
    profile->installUrlSchemeHandler(schemeName(), handler);
    return handler;
}

bool PageSchemeHandler::isPageUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String(schemeName()) && url.path().startsWith(kPagePrefix);
}

PageSchemeHandler::PartSet PageSchemeHandler::reserveParts()
{
    const quint64 set = ++m_serial;
    // Example: set 5 and content id "a/b" give "<scheme>://pages/part/5/a%2Fb"; the encoding keeps
    // a slash in the id from adding a path field.
    return {set, [set](const QString &contentId) {
                return QStringLiteral("%1://pages%2%3/%4")
                    .arg(QString::fromLatin1(schemeName()), kPartPrefix)
                    .arg(set)
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(contentId)));
            }};
}

QUrl PageSchemeHandler::publish(const QString &html, quint64 partSet, const QList<InlinePart> &parts)
{
    const quint64 id = ++m_serial;
    m_pages.insert(id, {html.toUtf8(), partSet});
    // Set 0 means the page shows no parts; reserveParts never hands it out, since the counter is
    // increased before use.
    if (partSet)
        m_parts.insert(partSet, parts);
    QUrl url;
    url.setScheme(QString::fromLatin1(schemeName()));
    url.setHost(QStringLiteral("pages"));
    url.setPath(kPagePrefix + QString::number(id));
    return url;
}

void PageSchemeHandler::withdraw(const QUrl &page)
{
    if (!isPageUrl(page))
        return;
    // A path tail that is not a number reads as 0, which no page ever gets, so the lookup misses
    // and nothing is removed.
    const auto it = m_pages.constFind(page.path().mid(kPagePrefix.size()).toULongLong());
    if (it == m_pages.constEnd())
        return;
    m_parts.remove(it->partSet);
    m_pages.erase(it);
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    // The path is kept encoded so that the part id's percent escapes survive the split on slashes
    // and are decoded only afterwards.
    const QString path = job->requestUrl().path(QUrl::FullyEncoded);
    auto reply = [job](const QByteArray &type, const QByteArray &data) {
        // The buffer is a child of the job, so it goes away with the job once the engine has read
        // it.
        auto *buffer = new QBuffer(job);
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    };
    if (path.startsWith(kPartPrefix)) {
        const QStringList fields = path.mid(kPartPrefix.size()).split(QLatin1Char('/'));
        const QString id = QUrl::fromPercentEncoding(fields.value(1).toLatin1());
        // An unknown set yields an empty list and the request fails below; if two parts share a
        // content id, the first one is served.
        for (const InlinePart &part : m_parts.value(fields.value(0).toULongLong())) {
            if (part.contentId != id)
                continue;
            // The size check comes before the drawability check, so an oversized picture gets the
            // size placeholder even when it could not be drawn anyway.
            if (QSize size; pictureTooLarge(part.data, &size))
                return reply(QByteArrayLiteral("image/svg+xml"), tooLargePlaceholder(size));
            if (part.drawing == InlinePart::Drawing::Not)
                return reply(QByteArrayLiteral("image/svg+xml"), undrawablePlaceholder(part.mimeType));
            return reply(part.mimeType.toLatin1(), part.data);
        }
    } else if (path.startsWith(kPagePrefix)) {
        const auto it = m_pages.constFind(path.mid(kPagePrefix.size()).toULongLong());
        if (it != m_pages.constEnd())
            return reply(QByteArrayLiteral("text/html;charset=utf-8"), it->html);
    }
    // This is reached for an unknown page, an unknown part or set, or a path under neither prefix.
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}
