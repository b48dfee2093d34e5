/*
 * Runs one Qt test on a simulated small screen. main() writes an offscreen-platform screen
 * description of 1600 by 1000 device pixels and sets a scale factor of 2, which leaves 500 logical
 * pixels of height. The test opens the main window, checks that its frame fits the available area,
 * and checks that the progress bar can be scrolled into view. It then adds a message, clicks
 * export, and checks that the preview window fits too.
 */
#include "fakes.h"
#include "app/window/mainwindow.h"
#include "render/pagescheme.h"
#include "list/messagelistmodel.h"
#include "ui/previewwindow.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QtTest>

// The windows on a screen 1000 pixels high at twice the scale: 500 of the program's pixels,
// less than the main window's designed height.
class TestSmallScreen : public QObject {
    Q_OBJECT
private slots:
    void bothWindowsOpenWhollyOnTheScreen();
};

void TestSmallScreen::bothWindowsOpenWhollyOnTheScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // 500 logical pixels times a ratio of 2 gives 1000; any other value means the screen settings
    // from main() did not apply.
    QCOMPARE(screen->geometry().height() * screen->devicePixelRatio(), 1000.0);
    const QRect free = screen->availableGeometry();
    TestServices env;
    env.setProvider(QStringLiteral("127.0.0.1"));
    MainWindow window(env.services());
    window.load();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // QTRY_ retries because the window may still resize after it is first exposed. On failure it
    // prints the frame height against the free height.
    QTRY_VERIFY2(free.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1 on %2").arg(window.frameGeometry().height()).arg(free.height())));
    // The last controls are reached by scrolling.
    auto *bar = window.findChild<QProgressBar *>("progressBar");
    // Scrolls the window's scroll area until the bar lies inside its viewport.
    window.findChild<QScrollArea *>()->ensureWidgetVisible(bar);
    QVERIFY(!bar->visibleRegion().isEmpty());

    MessageRecord message;
    message.subject = QStringLiteral("Fits");
    message.content.plainTextBody = QStringLiteral("A message.");
    // Adds a row so the export button has a message to act on.
    window.rows().appendMessage(message, true);
    window.findChild<QPushButton *>("exportButton")->click();
    PreviewWindow *preview = window.previewWindow();
    QVERIFY(preview);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QTRY_VERIFY2(free.contains(preview->frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(preview->width()).arg(preview->height())));
    delete preview;
}

int main(int argc, char *argv[])
{
    QTemporaryDir config;
    QFile screens(config.filePath(QStringLiteral("screens.json")));
    if (!screens.open(QIODevice::WriteOnly))
        return 2;
    screens.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1600, "height": 1000,
                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.close();
    // Set before the QApplication is constructed, because the platform and scale are read when it
    // starts.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("VOSTRELLE_DESIGN_MODE", "1");
    PageSchemeHandler::prepareEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vostrelle"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    TestSmallScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_smallscreen.moc"
