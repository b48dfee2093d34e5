#pragma once
#include "pagecomposer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

// Serves the composed work page to the browser as text/html whatever its file name, with
// no size limit (setHtml stops at 2 MB), and the parts its message shows by cid: reference.
// Only pages named through urlFor and parts published are served.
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

    // A fresh address for the file each time, so the browser loads it anew.
    QUrl urlFor(const QString &path);
    // Serves the parts (each once, however often the page refers to one) until a few
    // later messages were published; returns their addresses for composePage.
    PartUrls publishParts(const QList<InlinePart> &parts);
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    static constexpr int kPartSetsKept = 4;
    QSet<QString> m_allowed;
    quint64 m_serial = 0;
    QHash<quint64, QList<InlinePart>> m_parts;
    quint64 m_partSerial = 0;
};
