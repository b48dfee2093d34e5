#pragma once
#include "compose/pagecomposer.h"

#include <QHash>
#include <QList>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

// Serves composed pages to the browser from memory, as text/html, with no size limit (setHtml
// stops at 2 MB), and the parts a page shows by cid: reference. A page never lies on disk, and
// only what was published and not yet withdrawn is served.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Must run before the QApplication is created.
    static void registerScheme();
    // Everything the browser engine needs before the QApplication exists: this scheme,
    // shared GL contexts, and Chromium's sandbox off for root (it refuses to start there).
    static void prepareEngine();
    static QByteArray schemeName();
    // Installs one handler on the profile (once) and returns it.
    static PageSchemeHandler *installOn(QWebEngineProfile *profile);
    // Whether the address is one of a published page (not of a part).
    static bool isPageUrl(const QUrl &url);

    // A set of parts to come: the addresses its page uses for them, before they are published.
    struct PartSet {
        quint64 id = 0;
        PartUrls urls;
    };
    PartSet reserveParts();
    // Publishes a composed page with the parts it shows; a fresh address each time, so the
    // browser loads it anew. Served until withdrawn.
    QUrl publish(const QString &html, quint64 partSet, const QList<InlinePart> &parts);
    void withdraw(const QUrl &page);
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    struct Page {
        QByteArray html;
        quint64 partSet = 0;
    };
    QHash<quint64, Page> m_pages;
    QHash<quint64, QList<InlinePart>> m_parts;
    quint64 m_serial = 0;
};
