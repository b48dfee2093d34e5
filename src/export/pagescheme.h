#pragma once
#include <QSet>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

// Serves the composed work page to the browser as text/html whatever its file name, with
// no size limit (setHtml stops at 2 MB). Only pages named through urlFor are served.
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
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    QSet<QString> m_allowed;
    quint64 m_serial = 0;
};
