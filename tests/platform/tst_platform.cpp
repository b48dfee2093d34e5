/*
 * Exercises platform services against real sockets, files, environment variables and processes:
 * the asynchronous online check and its single warning, the seeded home-page draw, file and
 * desktop-path rules, the INI settings store with its typed wrapper, and the message spool's sweep
 * of folders left by ended runs. Tests that change HOME, XDG_CONFIG_HOME or XDG_RUNTIME_DIR set
 * them before they build the object under test. They clear or restore those variables at the end,
 * because the environment is shared by every test in the process.
 */
#include "fakes.h"
#include "platform/onlinecheck.h"
#include "platform/errortrap.h"
#include "platform/appsettings.h"
#include "platform/settingsstore.h"
#include "platform/environment.h"
#include "list/messagespool.h"

#include "testmailserver.h"

#include <QLockFile>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>
#include <unistd.h>
#include <QTemporaryDir>

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void offlineCheckShowsTheMessageOnce();
    void homePageDrawIsReproducibleAndRare();
    void fileExistsRules();
    void desktopPathIsAFolderThatExists();
    void settingsRoundTripPrivateFileAndXdgFolder();
    void unwritableSettingsAreReportedOnce();
    void typedSettingsReadWhatEarlierVersionsWrote();
    void spoolsOfEndedRunsGoSpoolsInUseStay();
};

void TestPlatform::offlineCheckShowsTheMessageOnce()
{
    QTcpServer open;
    QVERIFY(open.listen(QHostAddress::LocalHost));
    const int closedPort = TestMailServer::freePort();
    for (const QString &host : {QStringLiteral("no-such-host.invalid"), QStringLiteral("127.0.0.1")}) {
        RecordingMessageBox boxes;
        std::optional<bool> online;
        // checkOnline returns at once and calls back later from the event loop, which is why
        // online is still empty right after the call.
        checkOnline(nullptr, boxes, host, closedPort, [&](bool answer) { online = answer; });
        QVERIFY(!online); // the window is not held up meanwhile
        QTRY_VERIFY_WITH_TIMEOUT(online.has_value(), 5000);
        QVERIFY(!*online);
        QCOMPARE(boxes.texts(), QStringList {QStringLiteral("You must be online to use this software accurately.")});
        QCOMPARE(boxes.boxes[0].style, BoxKind::Plain);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Vostrelle"));
    }
    RecordingMessageBox quiet;
    std::optional<bool> online;
    // With a server listening, the answer is true and no box may appear; the short wait below
    // gives a late box time to show up.
    checkOnline(nullptr, quiet, QStringLiteral("127.0.0.1"), open.serverPort(), [&](bool answer) { online = answer; });
    QTRY_VERIFY(online.has_value());
    QVERIFY(*online);
    QTest::qWait(100);
    QVERIFY(quiet.boxes.isEmpty());
    // A window closed before the answer came: its boxes hear nothing (they once got the
    // message after their window and its services were gone).
    RecordingMessageBox orphaned;
    auto owner = std::make_unique<QObject>();
    // No callback is given here; destroying owner before the answer arrives must keep the boxes
    // from ever being used.
    checkOnline(owner.get(), orphaned, QStringLiteral("127.0.0.1"), closedPort);
    owner.reset();
    QTest::qWait(200);
    QVERIFY(orphaned.boxes.isEmpty());
}

void TestPlatform::homePageDrawIsReproducibleAndRare()
{
    // The draw depends only on its seed, so the same seed gives the same number.
    QCOMPARE(homePageDraw(12345), homePageDraw(12345));
    int sevens = 0;
    // Over 86400 seeds, a chance of one in a hundred expects about 864 sevens; the bounds of 600
    // and 1150 allow for spread.
    for (quint32 seed = 0; seed < 86400; ++seed) {
        const int n = homePageDraw(seed);
        QVERIFY(n >= 1 && n <= 100);
        if (n == 7)
            ++sevens;
    }
    // About one start in a hundred.
    QVERIFY2(sevens > 600 && sevens < 1150, qPrintable(QString::number(sevens)));
    RecordingUrlOpener opener;
    quint32 lucky = 0;
    // Searching for a seed that draws 7 tests the page opening without relying on chance.
    while (homePageDraw(lucky) != 7)
        ++lucky;
    // showHomePageAtRandom returns the draw and opens homePageAddress only when it is 7.
    QCOMPARE(showHomePageAtRandom(opener, lucky), 7);
    QCOMPARE(opener.opened, QStringList {homePageAddress()});
    quint32 plain = 0;
    while (homePageDraw(plain) == 7)
        ++plain;
    // A seed that does not draw 7 opens nothing, so the list still holds only the earlier address.
    showHomePageAtRandom(opener, plain);
    QCOMPARE(opener.opened.size(), 1);
}

void TestPlatform::fileExistsRules()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    QVERIFY(!fileExists(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(fileExists(path));
    // An empty path counts as not existing.
    QVERIFY(!fileExists(QString()));
}

void TestPlatform::desktopPathIsAFolderThatExists()
{
    QTemporaryDir home;
    // The real values are saved and put back at the end, since qputenv changes the environment of
    // the whole test process.
    const QByteArray savedHome = qgetenv("HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    // No desktop folder at all: the home folder, never a destination that does not exist.
    QCOMPARE(desktopPath(), home.path() + QStringLiteral("/"));
    QDir(home.path()).mkpath(QStringLiteral("Desktop"));
    // In each case the returned folder ends with a slash.
    QCOMPARE(desktopPath(), home.filePath(QStringLiteral("Desktop/")));
    // A desktop folder named in the user's language, as xdg-user-dirs records it.
    QDir(home.path()).mkpath(QStringLiteral("config"));
    QDir(home.path()).mkpath(QStringLiteral("Schreibtisch"));
    QFile dirs(home.filePath(QStringLiteral("config/user-dirs.dirs")));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // The entry uses $HOME, which must be expanded against the HOME set above; the named folder
    // then wins over Desktop, which also exists by now.
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    dirs.close();
    QCOMPARE(desktopPath(), home.filePath(QStringLiteral("Schreibtisch/")));
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

void TestPlatform::settingsRoundTripPrivateFileAndXdgFolder()
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    // defaultFolder is the XDG_CONFIG_HOME folder itself, with no subfolder.
    QCOMPARE(SettingsStore::defaultFolder(), dir.path());
    // What the user wrote by hand stays as written, line for line, when the program saves its
    // own values: comments, order, a value with a semicolon, a key an earlier version coded.
    QFile handWritten(dir.filePath(QStringLiteral("Quorvane.ini")));
    QVERIFY(handWritten.open(QIODevice::WriteOnly));
    const QByteArray userLines = "; my provider\n[Provider]\nPort=995\nCA File=/etc/private ca;2024.pem\n";
    // Backup%20Path is the percent-encoded key; the store must match it to "Backup Path" and
    // rewrite it in plain form in place, as the saved text checked below shows.
    handWritten.write(userLines + "\n[Vostrelle]\nBackup%20Path=/old/\n# kept\n");
    handWritten.close();
    SettingsStore store;
    // A key absent from the file returns the given fallback.
    QCOMPARE(store.read("Quorvane", "Vostrelle", "User", "fallback"), QStringLiteral("fallback"));
    QVERIFY(store.write("Quorvane", "Vostrelle", "Backup Path", "/home/a b/PDF/"));
    QVERIFY(store.write("Quorvane", "Vostrelle", "Password", ""));
    // A store built after the writes must read what the first one wrote.
    SettingsStore again;
    QCOMPARE(again.read("Quorvane", "Vostrelle", "Backup Path"), QStringLiteral("/home/a b/PDF/"));
    // An empty value stays present: it does not fall back to the default.
    QCOMPARE(again.read("Quorvane", "Vostrelle", "Password", "default"), QString());
    // Semicolons, commas and quotes inside a value come back unchanged.
    QVERIFY(store.write("Quorvane", "Vostrelle", "User", "a;b, \"c\""));
    QCOMPARE(SettingsStore().read("Quorvane", "Vostrelle", "User"), QStringLiteral("a;b, \"c\""));
    QCOMPARE(again.read("Quorvane", "Provider", "CA File"), QStringLiteral("/etc/private ca;2024.pem"));
    QVERIFY(handWritten.open(QIODevice::ReadOnly));
    const QByteArray saved = handWritten.readAll();
    // New keys go at the end of their section in the order written, after the "# kept" line; the
    // check stops at "User=" because the stored form of that value is not pinned down here.
    QVERIFY2(saved.startsWith(userLines + "\n[Vostrelle]\nBackup Path=/home/a b/PDF/\n# kept\nPassword=\nUser="),
             saved.constData());
    const QFileInfo file(dir.filePath(QStringLiteral("Quorvane.ini")));
    QVERIFY(file.exists());
    // The file must stay private: no read or write bits for group or others, and read and write
    // for the owner.
    const auto others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(file.permissions() & others, QFileDevice::Permissions());
    QVERIFY(file.permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    qunsetenv("XDG_CONFIG_HOME");
}

void TestPlatform::unwritableSettingsAreReportedOnce()
{
    QTemporaryDir dir;
    // A file where the folder should be: nothing can be stored under it, even as root.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store's folder would lie under a regular file, so creating it fails.
    SettingsStore store(dir.filePath(QStringLiteral("blocked/config")));
    QSignalSpy failed(&store, &SettingsStore::writeFailed);
    QVERIFY(!store.write("Quorvane", "Vostrelle", "User", "a"));
    QVERIFY(!store.write("Quorvane", "Vostrelle", "User", "ab"));
    // Two failed writes raise writeFailed only once, and its first argument names the path.
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed[0][0].toString().contains(QStringLiteral("blocked/config")));
}

QTEST_GUILESS_MAIN(TestPlatform)
void TestPlatform::typedSettingsReadWhatEarlierVersionsWrote()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("Quorvane.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Vostrelle]\nUser=ann\nRemember%20Password=0\nWindow%20Geometry=AQID\n"
               "[Other%20Server]\nHost=mail.example.org\n");
    file.close();
    // The store is pointed at the temporary folder directly, so this test leaves the environment
    // alone.
    SettingsStore store(dir.path());
    AppSettings settings(store);
    QCOMPARE(settings.get(Setting::User), QStringLiteral("ann"));
    QCOMPARE(settings.get(Setting::RememberPassword), false);
    QCOMPARE(settings.get(Setting::SkipExported), false); // never written: its default
    QCOMPARE(settings.get(Setting::WindowGeometry), QByteArray("\x01\x02\x03"));
    QCOMPARE(settings.get(Setting::OtherHost), QStringLiteral("mail.example.org"));
    // A default passed to get is used when the key is missing.
    QCOMPARE(settings.get(Setting::BackupPath, QStringLiteral("/desk/")), QStringLiteral("/desk/"));
    // Written as earlier versions wrote them: yes and no as "1" and "0".
    QVERIFY(settings.set(Setting::SkipExported, true));
    QCOMPARE(store.read(QStringLiteral("Quorvane"), QStringLiteral("Vostrelle"), QStringLiteral("Skip Exported")),
             QStringLiteral("1"));
}

void TestPlatform::spoolsOfEndedRunsGoSpoolsInUseStay()
{
    QTemporaryDir runtime;
    // The runtime folder is made owner-only and named in XDG_RUNTIME_DIR before the spool is
    // built, so the spool creates its folder and sweeps there.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QDir dir(runtime.path());
    // One run still going (its lock held), one killed (its lock names a process that is gone),
    // one that has made its folder and not yet locked it.
    QVERIFY(dir.mkdir(QStringLiteral("vostrelle-spool-live")) && dir.mkdir(QStringLiteral("vostrelle-spool-killed")));
    QVERIFY(dir.mkdir(QStringLiteral("vostrelle-spool-starting")));
    QLockFile live(dir.filePath(QStringLiteral("vostrelle-spool-live/in-use.lock")));
    QVERIFY(live.tryLock(0));
    // Running true and waiting for it to end gives the id of a process that has finished.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForStarted());
    const QByteArray deadPid = QByteArray::number(gone.processId());
    QVERIFY(gone.waitForFinished());
    QFile liveLock(dir.filePath(QStringLiteral("vostrelle-spool-live/in-use.lock")));
    QVERIFY(liveLock.open(QIODevice::ReadOnly));
    const QByteArray lines = liveLock.readAll();
    QFile killedLock(dir.filePath(QStringLiteral("vostrelle-spool-killed/in-use.lock")));
    QVERIFY(killedLock.open(QIODevice::WriteOnly));
    // The killed run's lock keeps the live lock's lines after the first and puts the dead id in
    // place of the first line, so only the process id differs.
    killedLock.write(deadPid + lines.mid(lines.indexOf('\n')));
    killedLock.close();
    // A left-behind folder holding a link: the link goes, never what it points to.
    QTemporaryDir victim;
    QFile precious(victim.filePath(QStringLiteral("precious.txt")));
    QVERIFY(precious.open(QIODevice::WriteOnly) && precious.write("keep") == 4);
    precious.close();
    // Links to a folder and to a file sit inside the stale spool; the sweep must remove the links
    // without following them.
    QVERIFY(QFile::link(victim.path(), dir.filePath(QStringLiteral("vostrelle-spool-killed/documents"))));
    QVERIFY(QFile::link(precious.fileName(), dir.filePath(QStringLiteral("vostrelle-spool-killed/precious.txt"))));
    // Another user's folder (possible where the temporary folder is shared) is not ours to sweep.
    const QString foreignPath = dir.filePath(QStringLiteral("vostrelle-spool-foreign"));
    QVERIFY(dir.mkdir(foreignPath) && QFile::copy(killedLock.fileName(), foreignPath + QStringLiteral("/in-use.lock")));
    // chown to another owner id succeeds only with root rights; otherwise the foreign folder is
    // removed and left out of the expected list.
    const bool foreign = ::chown(QFile::encodeName(foreignPath).constData(), 65534, 65534) == 0; // as root only
    if (!foreign)
        QDir(foreignPath).removeRecursively();
    {
        // Building the spool sweeps stale folders: the killed run's folder is gone, while the live
        // one stays.
        MessageSpool spool;
        QVERIFY(spool.folder().startsWith(runtime.path()));
        QVERIFY(dir.exists(QStringLiteral("vostrelle-spool-live")));
        QVERIFY(!dir.exists(QStringLiteral("vostrelle-spool-killed")));
        MessageRecord message;
        message.raw = "Subject: x\r\n\r\nbody\r\n";
        // put keeps the raw bytes in the spool and returns a record whose raw field is empty;
        // rawOf and rawSize still give the original bytes and their length.
        MessageRef put = spool.put(message);
        QVERIFY(put->raw.isEmpty());
        QCOMPARE(rawOf(*put), message.raw);
        QCOMPARE(put->rawSize(), message.raw.size());
    }
    // Its own went with the spool.
    QStringList stay {QStringLiteral("vostrelle-spool-live"), QStringLiteral("vostrelle-spool-starting")};
    if (foreign)
        stay.insert(0, QStringLiteral("vostrelle-spool-foreign"));
    // Once the spool is destroyed, its own folder is gone too; sorting by name puts foreign before
    // live and starting, which is why it is inserted at the front.
    QCOMPARE(dir.entryList({QStringLiteral("vostrelle-spool-*")}, QDir::Dirs, QDir::Name), stay);
    QVERIFY(precious.exists());
    // The folder a link pointed to still holds just its file.
    QCOMPARE(QDir(victim.path()).entryList(QDir::Files), QStringList {QStringLiteral("precious.txt")});
    qunsetenv("XDG_RUNTIME_DIR");
}

#include "tst_platform.moc"
