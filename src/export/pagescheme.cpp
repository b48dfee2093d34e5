#include "pagescheme.h"

#include <QBuffer>
#include <QFile>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QCoreApplication>
#include <unistd.h>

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
    if (!flags.contains("--js-flags"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --js-flags=--expose-gc").trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

PageSchemeHandler *PageSchemeHandler::installOn(QWebEngineProfile *profile)
{
    if (auto *existing = const_cast<QWebEngineUrlSchemeHandler *>(profile->urlSchemeHandler(schemeName())))
        return static_cast<PageSchemeHandler *>(existing);
    auto *handler = new PageSchemeHandler(profile);
    profile->installUrlSchemeHandler(schemeName(), handler);
    return handler;
}

QUrl PageSchemeHandler::urlFor(const QString &path)
{
    m_allowed.insert(path);
    QUrl url;
    url.setScheme(QString::fromLatin1(schemeName()));
    url.setHost(QStringLiteral("pages"));
    url.setPath(path);
    url.setQuery(QStringLiteral("n=%1").arg(++m_serial));
    return url;
}

PartUrls PageSchemeHandler::publishParts(const QList<InlinePart> &parts)
{
    const quint64 set = ++m_partSerial;
    m_parts.insert(set, parts);
    m_parts.remove(set - kPartSetsKept);
    return [set](const QString &contentId) {
        return QStringLiteral("%1://pages/part/%2/%3")
            .arg(QString::fromLatin1(schemeName()))
            .arg(set)
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(contentId)));
    };
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QString path = job->requestUrl().path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1String("/part/"))) {
        const QStringList fields = path.mid(6).split(QLatin1Char('/'));
        const QString id = QUrl::fromPercentEncoding(fields.value(1).toLatin1());
        for (const InlinePart &part : m_parts.value(fields.value(0).toULongLong())) {
            if (part.contentId == id) {
                auto *buffer = new QBuffer(job);
                buffer->setData(part.data);
                buffer->open(QIODevice::ReadOnly);
                job->reply(part.mimeType.toLatin1(), buffer);
                return;
            }
        }
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (!m_allowed.contains(job->requestUrl().path())) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QFile file(job->requestUrl().path());
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *buffer = new QBuffer(job);
    buffer->setData(file.readAll());
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
}
