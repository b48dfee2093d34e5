#pragma once
#include "pagerenderer.h"

#include <vector>

class FrameLink;
class QProcess;

// Renders in a program of its own (the render helper), so that whatever a page does to the
// browser engine (a crash, a trap, a hang) ends that program and not this one. The helper is
// started with the first page and again after it is lost; a helper that stops answering a load
// is taken for hung and ended.
class ChildRenderer : public PageRenderer {
    Q_OBJECT
public:
    ChildRenderer(QString program, int lanes, QObject *parent = nullptr);
    ~ChildRenderer() override;

    int lanes() const override { return int(m_watch.size()); }
    void prepare() override;
    void setLoadLimit(int ms) override { m_loadLimitMs = ms; }
    // How much longer than the load limit a load may take (the helper starting first) before
    // the helper counts as hung.
    void setAllowance(int ms) { m_allowanceMs = ms; }
    void load(int lane, const RenderPage &page) override;
    void print(int lane, const QPageLayout &layout, bool collect) override;
    void stop(int lane) override;
    void hung(int lane) override;
    void release() override;
    // The helper's process, while one runs; 0 otherwise.
    qint64 processId() const;

    // The helper program: beside this one, else where it is installed.
    static QString helperProgram();

private:
    void send(const QByteArray &frame);
    void start();
    void received(const QByteArray &frame);
    // Ends the helper; a fresh one is started for the next page.
    void end();
    // Ends the helper, whose work is lost, and says why.
    void lose(int culprit, const QString &why);

    QString m_program;
    QProcess *m_process = nullptr;
    FrameLink *m_link = nullptr;
    std::vector<QTimer *> m_watch; // a lane's load, while it is in hand
    // What a lane was last asked to do, counted: an answer to something given up since is dropped.
    std::vector<quint32> m_serial;
    bool m_greeted = false; // the helper's first frame said it speaks our protocol
    int m_loadLimitMs = 30000;
    int m_allowanceMs = 30000;
};
