#pragma once
#include "mime/messagerecord.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPageLayout>
#include <QString>
#include <QUrl>
#include <functional>
#include <vector>

class PageSchemeHandler;
class PassPrint;
class QTimer;
class QWebEnginePage;
class QWebEngineProfile;

// A composed page to load: its text and the parts it shows, under the part set whose addresses
// the text uses.
struct RenderPage {
    quint64 partSet = 0;
    QString html;
    QList<InlinePart> parts;
    bool remoteImages = false;
};

// Loads composed pages and prints them to PDF, in lanes that work side by side. What a lane was
// asked comes back as signals; nothing is waited for.
class PageRenderer : public QObject {
    Q_OBJECT
public:
    // Hosts a lane's page in a view: a page without one is laid out zero wide before printing.
    using PageHost = std::function<void(QWebEnginePage *)>;
    using QObject::QObject;

    virtual int lanes() const = 0;
    // Readies the engine before the first page, so that its start is not waited for then.
    virtual void prepare() { }
    // A page whose remote parts hang counts as loaded after this long, with what has arrived.
    virtual void setLoadLimit(int ms) = 0;
    virtual void load(int lane, const RenderPage &page) = 0;
    // Prints the lane's loaded page, in passes for a long text; `collect`: the engine's garbage
    // is collected first.
    virtual void print(int lane, const QPageLayout &layout, bool collect) = 0;
    // Gives up what the lane is doing; nothing more comes of it.
    virtual void stop(int lane) = 0;
    // The lane's page gave no answer within the time allowed, and has been stopped. A renderer
    // that cannot tell a slow page from an engine that hangs starts afresh, and says so with
    // engineLost (`culprit`: the lane).
    virtual void hung(int) { }
    // Nothing more is asked for a while: the engine's processes may go, to start again with the
    // next page.
    virtual void release() { }
    // The lane's page, when it lives in this program (printing to a device needs it).
    virtual QWebEnginePage *page(int) const { return nullptr; }

signals:
    void loaded(int lane);
    void progressed(int lane);
    // The passes in order; `ok` false when the engine gave no PDF; `refusal` when the print was
    // refused before it began (the page would take too long), in words.
    void printed(int lane, const QList<QByteArray> &passes, bool ok, const QString &refusal);
    // The renderer of the lane's page stopped: what it held is lost; the next page gets a fresh one.
    void rendererStopped(int lane, int exitCode);
    // The whole engine went down or hung: every lane's work is lost, a fresh engine takes the
    // next page. `culprit`: the lane it hung on, or -1 when that is not known.
    void engineLost(int culprit, const QString &why);
};

// Renders in this program's own browser engine, on the profile given.
class LocalRenderer : public PageRenderer {
    Q_OBJECT
public:
    LocalRenderer(QWebEngineProfile *profile, int lanes, const PageHost &host, QObject *parent = nullptr);
    ~LocalRenderer() override;

    int lanes() const override { return int(m_lanes.size()); }
    void setLoadLimit(int ms) override { m_loadLimitMs = ms; }
    void load(int lane, const RenderPage &page) override;
    void print(int lane, const QPageLayout &layout, bool collect) override;
    void stop(int lane) override;
    QWebEnginePage *page(int lane) const override { return m_lanes[size_t(lane)].page; }

private:
    struct Lane {
        QWebEnginePage *page = nullptr;
        QTimer *loadLimit = nullptr;
        QTimer *arrival = nullptr; // asks again whether a written page's parts have all come
        QUrl url;
        bool loading = false;
        // Its document is a page of ours, all in, that left nothing beyond its elements: the
        // next page may be written over it.
        bool reusable = false;
        bool clean = false; // what is loading now leaves nothing behind
        quint64 load = 0; // which load an answer of the engine belongs to
        quint64 written = 0; // pages written over another
        PassPrint *print = nullptr;
    };
    void writeOver(int lane, const QString &html);
    void askComplete(int lane, const QString &script);
    void loadEnded(int lane, bool whole);
    void dropPrint(Lane &lane);

    PageSchemeHandler *m_scheme;
    std::vector<Lane> m_lanes;
    int m_loadLimitMs = 30000;
    // Pages written over others between two collections of the lane's garbage (a collection
    // costs about what a page does).
    static constexpr quint64 kCollectEvery = 8;
};
