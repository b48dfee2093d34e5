/*
 * Runs pages in a separate helper process. start launches the helper with one end of a socket
 * pair, and FrameLink carries the frames both ways. received checks the helper's greeting, then
 * passes answers to the PageRenderer signals by lane and count. Each lane has a watch timer that
 * load arms and that Loaded or stop disarms. Every failure (a start error, an exit, a broken link,
 * a bad frame or a watch that fires) goes through lose. lose calls end, which clears m_process and
 * m_link, so the next send starts a fresh helper through prepare.
 */
#include "childrenderer.h"
#include "framelink.h"
#include "platform/environment.h"
#include "platform/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

ChildRenderer::ChildRenderer(QString program, int lanes, QObject *parent)
    : PageRenderer(parent), m_program(std::move(program))
{
    // There is always at least one lane, even for a zero or negative count; each lane's count
    // starts at 0.
    m_watch.resize(size_t(qMax(1, lanes)));
    m_serial.resize(m_watch.size());
    for (int i = 0; i < int(m_watch.size()); ++i) {
        QTimer *watch = m_watch[size_t(i)] = new QTimer(this);
        watch->setSingleShot(true);
        connect(watch, &QTimer::timeout, this, [this, i] { lose(i, tr("the rendering process stopped answering")); });
    }
}

ChildRenderer::~ChildRenderer()
{
    if (m_process) {
        // Disconnected first, so the killed process's finished signal cannot reach lose and emit
        // engineLost from a renderer that is being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(5000); // it is being killed: no more than a moment
    }
}

QString ChildRenderer::helperProgram()
{
    const QString beside = besideProgram(QStringLiteral("vostrelle-render"));
    if (QFileInfo::exists(beside))
        return beside;
    return QDir::cleanPath(programFolder() + QStringLiteral("/" VOSTRELLE_HELPERS_FROM_BIN "/vostrelle-render"));
}

qint64 ChildRenderer::processId() const { return m_process ? m_process->processId() : 0; }

void ChildRenderer::start()
{
    int ends[2];
    // Both ends close on exec; the modifier below keeps the helper's end open, in the child alone.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return lose(-1, tr("no link to a rendering process could be made"));
    const int theirs = ends[1];
    m_greeted = false;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setProgram(m_program);
    m_process->setArguments({QString::number(theirs), QString::number(lanes())});
    // Runs in the child between fork and exec; PR_SET_PDEATHSIG has the kernel send SIGKILL to the
    // helper when its parent dies.
    m_process->setChildProcessModifier([theirs] {
        // Its end of the link survives the exec; it goes when this program goes.
        fcntl(theirs, F_SETFD, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            lose(-1, tr("the rendering program %1 could not be started: %2").arg(m_program, m_process->errorString()));
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        lose(-1,
             status == QProcess::CrashExit ? tr("the rendering process ended by signal %1").arg(code)
                                           : tr("the rendering process ended (exit code %1)").arg(code));
    });
    m_link = new FrameLink(ends[0], kLargestRenderFrame, this);
    connect(m_link, &FrameLink::received, this, &ChildRenderer::received);
    connect(m_link, &FrameLink::broken, this,
            [this](const QString &why) { lose(-1, tr("the rendering process stopped: %1").arg(why)); });
    m_process->start();
    // The parent's copy of the helper's end is closed, so the helper's exit closes the link and
    // FrameLink reports it broken.
    close(theirs);
    // A start failure reported during start() has already gone through lose, which set m_process
    // to null.
    if (m_process)
        qCDebug(lcRender) << "rendering process" << m_process->processId() << "started";
}

void ChildRenderer::prepare()
{
    if (!m_process)
        start();
}

void ChildRenderer::send(const QByteArray &frame)
{
    prepare();
    if (m_link)
        m_link->send(frame);
}

void ChildRenderer::load(int lane, const RenderPage &page)
{
    // Each load raises the lane's count, so answers to its earlier work no longer match. With both
    // limits at their 30000 ms defaults, the watch fires after 60000 ms.
    send(renderFrame(RenderCall::Load, qint32(lane), ++m_serial[size_t(lane)], qint32(m_loadLimitMs), page));
    m_watch[size_t(lane)]->start(m_loadLimitMs + m_allowanceMs);
}

void ChildRenderer::print(int lane, const QPageLayout &layout, bool collect)
{
    // The count does not rise: the print belongs to the load before it, and its answer carries
    // that load's count.
    send(renderFrame(RenderCall::Print, qint32(lane), m_serial[size_t(lane)], layout, collect));
}

void ChildRenderer::stop(int lane)
{
    m_watch[size_t(lane)]->stop();
    // Sent directly rather than through send, so stopping never starts a helper. The count still
    // rises, so a late answer to the stopped work is dropped.
    if (m_link)
        m_link->send(renderFrame(RenderCall::Stop, qint32(lane), ++m_serial[size_t(lane)]));
}

void ChildRenderer::hung(int lane)
{
    // A stopped or wedged helper answers nothing more: it is ended (SIGKILL), and whatever the
    // other lanes had in it goes to a fresh one.
    if (m_process)
        lose(lane, tr("the rendering process did not answer in time"));
}

void ChildRenderer::received(const QByteArray &frame)
{
    QDataStream in(frame);
    const auto [call, lane, serial] = readFrameHead(in, lanes());
    if (lane < 0)
        return lose(-1, tr("the rendering process sent what is not a frame of ours"));
    // The first frame after start must be Hello. Any other frame leaves protocol at 0 and is
    // refused as another version.
    if (!std::exchange(m_greeted, true)) {
        quint32 protocol = 0;
        if (call == RenderCall::Hello)
            in >> protocol;
        if (protocol != kRenderProtocol)
            return lose(-1,
                        tr("the rendering program %1 belongs to another version of this program (it does not "
                           "speak protocol %2)")
                            .arg(m_program)
                            .arg(kRenderProtocol));
        return;
    }
    if (serial != m_serial[size_t(lane)])
        return; // of a page given up since
    switch (call) {
    case RenderCall::Loaded:
        m_watch[size_t(lane)]->stop();
        return emit loaded(lane);
    case RenderCall::Progressed:
        return emit progressed(lane);
    case RenderCall::Printed: {
        QList<QByteArray> passes;
        bool ok = false;
        QString refusal;
        in >> passes >> ok >> refusal;
        // A Printed frame that is cut short falls through to lose and emits no partial passes.
        if (in.status() != QDataStream::Ok)
            break;
        return emit printed(lane, passes, ok, refusal);
    }
    case RenderCall::RendererStopped: {
        qint32 code = 0;
        in >> code;
        return emit rendererStopped(lane, code);
    }
    default:
        break;
    }
    lose(-1, tr("the rendering process sent what is not a frame of ours"));
}

void ChildRenderer::release()
{
    if (m_process)
        qCDebug(lcRender) << "rendering process" << m_process->processId() << "let go";
    end();
}

void ChildRenderer::end()
{
    for (QTimer *watch : m_watch)
        watch->stop();
    // Cleared before the kill, so prepare and processId see no helper. The process deletes itself
    // once finished, or at once if it has already stopped.
    if (QProcess *process = std::exchange(m_process, nullptr)) {
        process->disconnect(this);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        if (process->state() == QProcess::NotRunning)
            process->deleteLater();
        else
            process->kill();
    }
    if (FrameLink *link = std::exchange(m_link, nullptr)) {
        link->disconnect(this);
        link->deleteLater();
    }
}

void ChildRenderer::lose(int culprit, const QString &why)
{
    // Ending first lets a slot of engineLost start a fresh helper at once; a culprit of -1 blames
    // no single lane.
    end();
    qCWarning(lcRender).noquote() << why;
    emit engineLost(culprit, why);
}
