// Measuring helper for scripts/bench/run.sh: each mode times one piece of the program.
//   fetch    HOST PORT CA USER PASSWORD [imap]   fetch and parse every message (of the Inbox)
//   download HOST PORT CA USER PASSWORD imap     fetch every message's bytes into memory, unparsed:
//                                                the work a mail synchroniser does
//   compose  HOST PORT CA USER PASSWORD DIR      write every message's composed page to DIR
//   bare     PAGEDIR OUTDIR                      one browser page printing the pages, nothing else
//   listing  HOST PORT CA USER PASSWORD          "1a. Get All Emails" in the main window; also
//                                                "first_row_seconds: S"
//   exportall HOST PORT CA USER PASSWORD DIR     list, tick all, preview, "Export All To PDF"
//                                                into DIR until "Done!" (seconds: the export);
//                                                also "longest_gap_ms: G", the longest wait of a
//                                                10 ms timer on the window's thread meanwhile
//   archival PDFDIR                              per PDF written by an export: the work that makes
//                                                it archival (message checksum, metadata, output
//                                                intent, associations), without reading or writing
// Each prints "seconds: S", "messages: N" and "peak_rss_kb: K" on standard output.
#include "app/window/mainwindow.h"
#include "compose/pagecomposer.h"
#include "pdf/pdfa.h"
#include "render/pagescheme.h"
#include "mail/imap/imapclient.h"
#include "mail/mailsession.h"
#include "list/messagelistmodel.h"
#include "platform/environment.h"
#include "benchwait.h"
#include "platform/settingsstore.h"
#include "ui/folderpicker.h"
#include "ui/previewwindow.h"
#include "ui/printers.h"
#include "ui/services.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <cstdio>
#include <functional>

namespace {

// Peak resident memory in kilobytes, read from the VmHWM line of /proc/self/status. A line such as
// "VmHWM:    51234 kB" loses its six-character label to mid(6), and trimming and splitting on
// spaces leave "51234" first. Returns 0 when no such line is found.
long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Every mode ends with these lines. Peak memory is read at the moment of the call, so it covers
// all the work done before it.
void report(double seconds, int messages)
{
    std::printf("seconds: %.3f\nmessages: %d\npeak_rss_kb: %ld\n", seconds, messages, peakRssKb());
}

// The first five arguments are taken in order: host, port, CA file, user and password. a.value(5)
// yields an empty string when there are only five, so the sixth is optional. Only "imap" changes
// the protocol; any other value leaves MailAccount's own default.
MailAccount accountFrom(const QStringList &a)
{
    MailAccount account;
    account.host = a[0];
    account.port = a[1].toInt();
    account.caFile = a[2];
    account.user = a[3];
    account.password = a[4];
    if (a.value(5) == QLatin1String("imap"))
        account.protocol = MailProtocol::Imap;
    return account;
}

// Fetches and parses every message on this thread, handing each to `onMessage`.
int fetchAll(const QStringList &a, const std::function<void(const MessageRecord &)> &onMessage)
{
    MailSession session(accountFrom(a));
    // A failed sign-in returns -1, the same value as a failed fetch, so callers test only n < 0.
    if (const MailResult signIn = session.signIn(); !signIn.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(signIn.text()));
        return -1;
    }
    int n = 0, failed = 0;
    // Each listed message is counted and passed to onMessage. Failures are counted separately, and
    // a single failure makes the whole result -1 however many messages were listed.
    QObject::connect(&session, &MailSession::messageListed, [&](const MessageRecord &m) {
        ++n;
        onMessage(m);
    });
    QObject::connect(&session, &MailSession::fetchFailed, [&](qint32 number, const MailResult &why) {
        ++failed;
        std::fprintf(stderr, "%d: %s\n", number, qPrintable(why.text()));
    });
    // Asks for numbers 1 through messageCount(), which is the whole mailbox.
    session.listMessages(1, session.messageCount());
    return failed ? -1 : n;
}

int fetch(const QStringList &a)
{
    QElapsedTimer clock;
    clock.start();
    // Each message is thrown away, so the time covers sign-in, fetching and parsing only.
    const int n = fetchAll(a, [](const MessageRecord &) {});
    if (n < 0)
        return 1;
    report(clock.elapsed() / 1000.0, n);
    return 0;
}

int download(const QStringList &a)
{
    QElapsedTimer clock;
    clock.start();
    // This goes to ImapClient directly, without the session or parsing. Both callbacks always
    // return true, so neither ever stops the fetch.
    ImapClient client(accountFrom(a), [](qint64, qint64) { return true; });
    if (const MailResult signIn = client.signIn(); !signIn.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(signIn.text()));
        return 1;
    }
    QList<qint32> numbers;
    for (const MailboxEntry &entry : client.mailbox())
        numbers << entry.number;
    int n = 0;
    qint64 bytes = 0;
    const MailResult r = client.fetch(numbers, [&](qint32, const MailResult &result, const QByteArray &raw) {
        // A message counts only when its result is ok and its bytes are non-empty. The byte total
        // adds every size, failed messages included.
        n += result.ok() && !raw.isEmpty();
        bytes += raw.size();
        return true;
    });
    // Signing out comes before the check, so the connection is closed on failure as well.
    client.signOut();
    // A shortfall fails the run even when the fetch as a whole reports success, for example 98
    // counted of 100 numbers.
    if (!r.ok() || n != numbers.size()) {
        std::fprintf(stderr, "%d of %lld: %s\n", n, qlonglong(numbers.size()), qPrintable(r.text()));
        return 1;
    }
    report(clock.elapsed() / 1000.0, n);
    std::printf("bytes: %lld\n", bytes);
    return 0;
}

int compose(const QStringList &a)
{
    // The template is read once, before sign-in, from Base.tmp beside the program, and reused for
    // every page.
    const QString pageTemplate = [] {
        QFile f(besideProgram(QStringLiteral("Base.tmp")));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }();
    QDir().mkpath(a[5]);
    int written = 0;
    const int n = fetchAll(a, [&](const MessageRecord &m) {
        // Pages are numbered in arrival order and zero-padded to six digits, so the seventh
        // message becomes page-000007.html. This keeps name order in bare the same as arrival
        // order.
        QFile page(QStringLiteral("%1/page-%2.html").arg(a[5]).arg(++written, 6, 10, QLatin1Char('0')));
        page.open(QIODevice::WriteOnly);
        page.write(composePage(pageTemplate, m, true).toUtf8());
    });
    if (n < 0)
        return 1;
    // Time is not measured in this mode, so zero seconds is reported.
    report(0, n);
    return 0;
}

int bare(const QStringList &a)
{
    // Pages are taken in name order from PAGEDIR. Each is printed to OUTDIR as its own name plus
    // ".pdf", e.g. page-000001.html.pdf.
    const QStringList pages = QDir(a[0]).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    QDir().mkpath(a[1]);
    // A profile built without a storage name is off the record. It is declared before the page so
    // that the page is destroyed first.
    QWebEngineProfile profile;
    QWebEnginePage page(&profile);
    bool loaded = false, printed = false;
    EventWait wait;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&] {
        loaded = true;
        wait.wake();
    });
    QObject::connect(&page, &QWebEnginePage::pdfPrintingFinished, [&] {
        printed = true;
        wait.wake();
    });
    QElapsedTimer clock, step;
    clock.start();
    qint64 loadMs = 0;
    for (const QString &name : pages) {
        // Both flags are cleared before each load, so a signal left over from the previous page
        // cannot end the next wait.
        loaded = printed = false;
        step.start();
        page.load(QUrl::fromLocalFile(a[0] + QLatin1Char('/') + name));
        wait.until([&] { return loaded; }, 30000);
        // Only the loads are added here, so the printing time is seconds minus load_seconds.
        loadMs += step.elapsed();
        page.printToPdf(a[1] + QLatin1Char('/') + name + QStringLiteral(".pdf"));
        wait.until([&] { return printed; }, 60000);
    }
    report(clock.elapsed() / 1000.0, int(pages.size()));
    std::printf("load_seconds: %.3f\n", loadMs / 1000.0);
    return 0;
}

// Dialogs are replaced by stubs: show does nothing, and askLater answers yes at once, so no
// question ever holds up the run. The using-declaration keeps the base class's other show
// overloads visible beside this override.
class SilentBoxes : public MessageBoxService {
public:
    using MessageBoxService::show;
    void show(const QString &, BoxKind, const QString &) override { }
    void askLater(const QString &, std::function<void(bool)> answered) override { answered(true); }
};

class NoPicker : public FolderPicker {
public:
    QString browse(QWidget *, const QString &, const QString &) override { return {}; }
};

class NoOpener : public UrlOpener {
public:
    void open(const QString &) override { }
};

// The main window signed in to the account, offscreen, with every message listed.
class ListedWindow {
public:
    // m_settings is built from m_config.path(), which depends on m_config being declared first,
    // since members are built in declaration order. The temporary directory keeps these settings
    // apart from the user's own.
    explicit ListedWindow(const QStringList &a) : m_settings(m_config.path())
    {
        m_settings.write("Quorvane", "Provider", "Host", a[0]);
        m_settings.write("Quorvane", "Provider", "Port", a[1]);
        m_settings.write("Quorvane", "Provider", "CA File", a[2]);
        m_settings.write("Quorvane", "Vostrelle", "User", a[3]);
        m_settings.write("Quorvane", "Vostrelle", "Password", a[4]);
        m_settings.write("Quorvane", "Vostrelle", "ShowAgain", "1");
        // All settings are written before the window is made, so that load() reads them.
        window = std::make_unique<MainWindow>(Services {&m_boxes, &m_picker, &m_printers, &m_opener, &m_settings});
        window->load();
        // Passwords live in the keyring, and the benchmark has none: the password is typed in.
        window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(a[4]);
        window->show();
        // The clock starts after show(), so the times cover only the listing that the click
        // starts.
        QElapsedTimer clock;
        clock.start();
        EventWait wait;
        bool done = false;
        // Both connections are made before the click, so neither the end of the run nor the first
        // row can be missed.
        QObject::connect(&window->listing(), &InboxListing::runFinished, [&] {
            done = true;
            wait.wake();
        });
        QObject::connect(&window->rows(), &QAbstractItemModel::rowsInserted, [&] {
            // firstRowSeconds is set only once. If no row is ever inserted it stays at -1 and
            // prints as -1.000.
            if (firstRowSeconds < 0)
                firstRowSeconds = clock.elapsed() / 1000.0;
        });
        window->findChild<QPushButton *>(QStringLiteral("getAllButton"))->click();
        // There is no time limit: the wait ends only with runFinished.
        wait.until([&] { return done; }, -1);
        seconds = clock.elapsed() / 1000.0;
    }
    std::unique_ptr<MainWindow> window;
    double seconds = 0;
    double firstRowSeconds = -1;

private:
    QTemporaryDir m_config;
    SettingsStore m_settings;
    SilentBoxes m_boxes;
    NoPicker m_picker;
    SystemPrinters m_printers;
    NoOpener m_opener;
};

int listing(const QStringList &a)
{
    ListedWindow listed(a);
    // The message count is the number of rows the window's model holds once the run has finished.
    report(listed.seconds, listed.window->rows().rowCount());
    std::printf("first_row_seconds: %.3f\n", listed.firstRowSeconds);
    return 0;
}

int exportAll(const QStringList &a)
{
    ListedWindow listed(a);
    QDir().mkpath(a[5]);
    // The folder is given with a trailing slash.
    listed.window->findChild<QLineEdit *>(QStringLiteral("folderEdit"))->setText(a[5] + QLatin1Char('/'));
    listed.window->findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
    PreviewWindow *preview = listed.window->previewWindow();
    // If the click opened no preview window, the mode fails with status 1.
    if (!preview)
        return 1;
    EventWait wait;
    // This waits up to 30 s for the preview's browser to become idle before the export command is
    // sent.
    wait.until([&] { return !preview->browserBusy(); }, 30000);
    bool finished = false, allWritten = false;
    // The connection is made before runCommand, so exportFinished cannot arrive unheard. Its ok
    // flag becomes the exit status.
    QObject::connect(preview, &PreviewWindow::exportFinished, [&](bool ok) {
        finished = true;
        allWritten = ok;
        wait.wake();
    });
    // Whether the window answers meanwhile: how long its thread keeps a 10 ms timer waiting.
    QTimer tick;
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    tick.setInterval(10);
    // Each tick records how far it came late beyond its 10 ms interval, so a tick 35 ms after the
    // previous one gives a gap of 25. restart() reads and resets in one step, so each gap is
    // measured from the previous tick.
    QObject::connect(&tick, &QTimer::timeout, [&] { longestGapMs = qMax(longestGapMs, sinceTick.restart() - 10); });
    QElapsedTimer clock;
    clock.start();
    // The interval clock starts just before the timer, so the first gap is measured from the start
    // of the export.
    sinceTick.start();
    tick.start();
    preview->runCommand(PreviewWindow::ExportAll);
    wait.until([&] { return finished; }, -1);
    tick.stop();
    const double seconds = clock.elapsed() / 1000.0;
    // The count is the number of PDFs present in DIR afterwards, not the number of messages sent
    // for export.
    report(seconds, int(QDir(a[5]).entryList({QStringLiteral("*.pdf")}, QDir::Files).size()));
    std::printf("longest_gap_ms: %lld\n", qlonglong(longestGapMs));
    delete preview;
    return allWritten ? 0 : 1;
}
// Reading each file and gathering its embedded files happen outside the timed part. Only the
// SHA-256 of the message and makeArchival are timed, and nothing is written back.
int archival(const QStringList &a)
{
    const QDir dir(a[0]);
    double seconds = 0;
    int count = 0;
    for (const QString &name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files)) {
        QPDF pdf;
        pdf.processFile(QFile::encodeName(dir.filePath(name)).constData());
        std::vector<QPDFObjectHandle> specs;
        QByteArray message;
        for (const auto &[file, spec] : QPDFEmbeddedFileDocumentHelper(pdf).getEmbeddedFiles()) {
            // The spec of every embedded file is kept, not only the message's.
            specs.push_back(spec->getObjectHandle());
            // If several .eml files are embedded, the last one found is the one hashed.
            if (QString::fromStdString(file).endsWith(QLatin1String(".eml"))) {
                const std::shared_ptr<Buffer> data = spec->getEmbeddedFileStream().getStreamData();
                message = QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize()));
            }
        }
        QElapsedTimer clock;
        clock.start();
        ArchiveDescription d {
            name,
            QStringLiteral("Someone <someone@example.org>"),
            name,
            name,
            QDateTime::currentDateTime(),
            QDateTime::currentDateTime(),
            QString::fromLatin1(QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex()),
            name,
            QStringLiteral("bench@tarvel.com")};
        makeArchival(pdf, d, specs);
        seconds += clock.nsecsElapsed() / 1e9;
        ++count;
    }
    report(seconds, count);
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    // These environment variables are set before any Qt object exists. The offscreen platform is
    // chosen only when the caller has not named a platform.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // prepareEngine runs before the application object is made.
    PageSchemeHandler::prepareEngine();
    QApplication app(argc, argv);
    // The first argument picks the mode. The counts checked below let every mode index its
    // arguments without further checks. fetch accepts an optional sixth argument only if it is
    // "imap", and download requires it.
    QStringList args = QApplication::arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == QLatin1String("fetch") && (args.size() == 5 || (args.size() == 6 && args[5] == QLatin1String("imap"))))
        return fetch(args);
    if (mode == QLatin1String("download") && args.size() == 6 && args[5] == QLatin1String("imap"))
        return download(args);
    if (mode == QLatin1String("compose") && args.size() == 6)
        return compose(args);
    if (mode == QLatin1String("bare") && args.size() == 2)
        return bare(args);
    if (mode == QLatin1String("listing") && args.size() == 5)
        return listing(args);
    if (mode == QLatin1String("exportall") && args.size() == 6)
        return exportAll(args);
    if (mode == QLatin1String("archival") && args.size() == 1)
        return archival(args);
    // An unknown mode or a wrong argument count gives usage text and exit status 2.
    std::fprintf(stderr, "usage: vostrelle-bench fetch|download|compose|bare|listing|exportall|archival ...\n");
    return 2;
}
