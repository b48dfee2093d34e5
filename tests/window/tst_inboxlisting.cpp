/*
 * Drives the main window's fetch buttons, range dialog, list and filter against a real mail server
 * started once for the whole test case. The server has three accounts: one seeded with the eight
 * fixtures and two empty. Each test gets fresh fake services and a new window already filled in to
 * sign in as user. Cleanup checks that the seeded mailbox's content is unchanged, so no test may
 * alter the server's copy. Message boxes go to a fake that records them, so tests read their texts
 * instead of answering dialogs, and press() starts a run and waits for InboxListing::runFinished.
 */
#include "compose/bodymarkup.h"
#include "mime/mimeparser.h"
#include "fakes.h"
#include "scriptedpop3server.h"
#include "testmailserver.h"
#include "testmain.h"
#include "app/window/mainwindow.h"
#include "list/messagelistmodel.h"
#include "ui/previewwindow.h"
#include "ui/rangedialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>

class TestInboxListing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void getAllListsEveryMessage();
    void secondFetchSeesNewMail();
    void headerClickSortsAndTicksTravel();
    void filterIsCaseSensitive();
    void emptyMailboxKeepsEarlierRows();
    void refusedPasswordShowsInvalidLoginAndKeepsRows();
    void untrustedServerShowsTheReason();
    void stopKeepsTheRowsSoFar();
    void signInFromTheKeyboard_data();
    void signInFromTheKeyboard();
    void closingDuringAFetchAsksFirst_data();
    void closingDuringAFetchAsksFirst();
    void ticksFromTheKeyboard();
    void stopDuringASilentSignInEndsAtOnce();
    void getSomeFetchesTheRange();
    void getSomeFirstAfterLastFetchesNothing();
    void getSomeClosedDialogChangesNothing();
    void aMailboxFileIsListedLikeAnInbox();

private:
    void signIn(const QString &user, const QString &password);
    QPushButton *button(const char *name) { return m_window->findChild<QPushButton *>(name); }
    // The caption as it reads, without its access key's mark.
    QString caption(const char *name) { return button(name)->text().remove(QLatin1Char('&')); }
    // Clicks a fetch button and waits until the run it starts is over.
    void press(const char *name);
    // Answers the range dialog when it opens; empty texts close it by its frame.
    void answerRangeDialog(const QString &first, const QString &last);
    // Subjects from column 3 of rows(), the source model, so they stay in arrival order even after
    // a header sort.
    QStringList subjects();

    // Shared by every test; created in initTestCase and not restarted by any test.
    std::unique_ptr<TestMailServer> m_server;
    // Sorted content hashes of the seeded account, taken at start; cleanup compares against them
    // after each test.
    QStringList m_before;
    // Declared before m_window, so even without the explicit resets the window would be destroyed
    // first.
    std::unique_ptr<TestServices> m_env;
    std::unique_ptr<MainWindow> m_window;
};

void TestInboxListing::initTestCase()
{
    // The two accounts seeded with "-" start empty, for the empty-inbox and new-mail tests.
    m_server = std::make_unique<TestMailServer>(QList<TestMailServer::Account> {
        {QStringLiteral("user@tarvel.com"), QStringLiteral("secret"), TestMailServer::fixtureDir()},
        {QStringLiteral("empty@tarvel.com"), QStringLiteral("secret"), QStringLiteral("-")},
        {QStringLiteral("news@tarvel.com"), QStringLiteral("secret"), QStringLiteral("-")}});
    QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    m_before = m_server->mailboxFiles(QStringLiteral("user@tarvel.com"));
    // One hash per fixture file; 8 is also the row count every full fetch expects.
    QCOMPARE(m_before.size(), 8);
}

void TestInboxListing::init()
{
    m_env = std::make_unique<TestServices>();
    // Points the window at the server's TLS port and the server's own CA, so the certificate check
    // passes.
    m_env->setProvider(QStringLiteral("127.0.0.1"), m_server->port(), m_server->caFile());
    // No keyring answers here: the accepted password may go to the settings file unasked.
    m_env->settings->write(QStringLiteral("Quorvane"), QStringLiteral("Vostrelle"), QStringLiteral("Password In File"),
                           QStringLiteral("1"));
    m_window = std::make_unique<MainWindow>(m_env->services());
    // Boxes shown while loading are cleared so each test counts only its own; signIn only fills
    // the fields and starts nothing.
    m_window->load();
    m_env->boxes.boxes.clear();
    signIn(QStringLiteral("user"), QStringLiteral("secret"));
}

void TestInboxListing::cleanup()
{
    // Runs after every test, including ones that stop or abandon a run.
    QCOMPARE(m_server->mailboxFiles(QStringLiteral("user@tarvel.com")), m_before);
    // The window goes before the services it was built from.
    m_window.reset();
    m_env.reset();
}

void TestInboxListing::signIn(const QString &user, const QString &password)
{
    m_window->findChild<QLineEdit *>("accountEdit")->setText(user);
    m_window->findChild<QComboBox *>("domainCombo")->setCurrentIndex(0);
    m_window->findChild<QLineEdit *>("passwordEdit")->setText(password);
}

void TestInboxListing::press(const char *name)
{
    // The spy is in place before the click, so a run that ends inside click() is already counted
    // and needs no wait; otherwise it waits up to 30 s.
    QSignalSpy finished(&m_window->listing(), &InboxListing::runFinished);
    button(name)->click();
    if (finished.isEmpty())
        QVERIFY(finished.wait(30000));
}

QStringList TestInboxListing::subjects()
{
    QStringList s;
    for (int r = 0; r < m_window->rows().rowCount(); ++r)
        s << m_window->rows().text(r, 3);
    return s;
}

void TestInboxListing::answerRangeDialog(const QString &first, const QString &last)
{
    // The dialog is modal, so press() blocks inside its event loop. The timer, parented to the
    // window, polls every 20 ms from there and stops and deletes itself the first time it finds
    // the dialog, so it answers only once.
    auto *timer = new QTimer(m_window.get());
    timer->setInterval(20);
    // Captures by value, since the lambda runs after this function has returned.
    connect(timer, &QTimer::timeout, this, [=] {
        auto *dialog = qobject_cast<RangeDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        if (first.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit *>("firstEdit")->setText(first);
        dialog->findChild<QLineEdit *>("lastEdit")->setText(last);
        QTest::keyClick(dialog->findChild<QLineEdit *>("lastEdit"), Qt::Key_Return); // Enter presses Continue
    });
    timer->start();
}

void TestInboxListing::getAllListsEveryMessage()
{
    QStringList progressTexts;
    // Collected in order, so first() and last() below are the run's first and last progress texts.
    connect(m_window.get(), &MainWindow::progressShown, this, [&](int, const QString &t) { progressTexts << t; });
    press("getAllButton");
    MessageListModel &rows = m_window->rows();
    QCOMPARE(rows.rowCount(), 8);
    QCOMPARE(rows.text(0, 1), QString::fromUtf8("Jürgen Müller"));
    QCOMPARE(rows.text(0, 2), QStringLiteral("juergen@example.org"));
    QCOMPARE(rows.text(0, 3), QString::fromUtf8("Grüße aus Köln"));
    QVERIFY(rows.text(0, 0).contains(QStringLiteral("juergen@example.org")));
    QCOMPARE(rows.record(0).date, QDateTime(QDate(2026, 11, 3), QTime(14, 5), Qt::UTC));
    QCOMPARE(rows.text(3, 3), QString::fromUtf8("Café crème"));
    QCOMPARE(rows.text(7, 3), QString::fromUtf8("Привет из Moskvy 北京"));
    for (int r = 0; r < 8; ++r)
        QVERIFY(rows.isChecked(r));
    QVERIFY(bodyHtml(withContent(rows.record(1)).content.shownParts).contains(QStringLiteral("Invoice 4711")));
    // Checks the model's structure now and on any change while the tester lives.
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done.")});
    QVERIFY(progressTexts.contains(QStringLiteral("Downloading mail.. 1 of 8")));
    QVERIFY(progressTexts.contains(QStringLiteral("Downloading mail.. 8 of 8")));
    QCOMPARE(progressTexts.first(), QStringLiteral("Signing in…"));
    QCOMPARE(progressTexts.last(), QStringLiteral("Done"));
    // After the run the caption, the other button, the bar and the cursor are all back to idle.
    QCOMPARE(caption("getAllButton"), QStringLiteral("1a. Get All Emails"));
    QVERIFY(button("getSomeButton")->isEnabled());
    QCOMPARE(m_window->findChild<QProgressBar *>("progressBar")->value(), 0);
    QVERIFY(!QApplication::overrideCursor());
}

void TestInboxListing::secondFetchSeesNewMail()
{
    // This account starts empty, so the first fetch reports an empty inbox.
    signIn(QStringLiteral("news"), QStringLiteral("secret"));
    press("getAllButton");
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Your inbox does not have any message!")});
    QVERIFY(m_server->deliver(QStringLiteral("news@tarvel.com"),
                              "From: late@example.org\r\nSubject: Arrived between two fetches\r\n\r\nNew.\r\n"));
    press("getAllButton");
    QCOMPARE(subjects(), QStringList {QStringLiteral("Arrived between two fetches")});
    // A tick taken off stays off through the next fetch; new mail comes ticked.
    m_window->rows().setChecked(0, false);
    QVERIFY(m_server->deliver(QStringLiteral("news@tarvel.com"),
                              "From: late@example.org\r\nSubject: Later still\r\n\r\nNew.\r\n"));
    press("getAllButton");
    QCOMPARE(subjects().size(), 2);
    // Compares each row's tick with whether it is the new message, so row order doesn't matter:
    // only Later still may be ticked.
    for (int row = 0; row < 2; ++row)
        QCOMPARE(m_window->rows().isChecked(row), subjects().at(row) == QStringLiteral("Later still"));
}

void TestInboxListing::headerClickSortsAndTicksTravel()
{
    press("getAllButton");
    auto *view = m_window->findChild<QTreeView *>("messageList");
    // The view's model: its row order follows the header sort, while subjects() keeps the source
    // order.
    QAbstractItemModel *shown = view->model();
    auto shownSubjects = [&] {
        QStringList s;
        for (int r = 0; r < shown->rowCount(); ++r)
            s << shown->index(r, 3).data().toString();
        return s;
    };
    const QStringList arrival = shownSubjects();
    QCOMPARE(arrival, subjects()); // arrival order until a header is clicked
    // Every cell can be read whole, and the date column holds a date with its time.
    QCOMPARE(shown->index(0, 3).data(Qt::ToolTipRole).toString(), arrival.first());
    // Column 4 is the date column; its width must fit the first row's text.
    QVERIFY(view->columnWidth(4) >= view->fontMetrics().horizontalAdvance(shown->index(0, 4).data().toString()));
    m_window->rows().setChecked(0, false); // "Grüße aus Köln"
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Clicks 5 pixels into the Subject section, halfway down the header, to sort by that column.
    QTest::mouseClick(view->header()->viewport(), Qt::LeftButton, {},
                      QPoint(view->header()->sectionViewportPosition(3) + 5, view->header()->height() / 2));
    QStringList sorted = arrival;
    // The expected order ignores case, so upper- and lower-case subjects interleave.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QCOMPARE(shownSubjects(), sorted);
    // Where the unticked message lands after sorting, to check that its tick went with it.
    const int unticked = int(sorted.indexOf(QString::fromUtf8("Grüße aus Köln")));
    QCOMPARE(shown->index(unticked, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // The export takes the ticked messages in the order shown.
    m_window->exportSelected();
    QStringList exported;
    for (const MessageRef &m : m_window->selectedMessages())
        exported << m->subject;
    // With the unticked message removed, the rest in sorted order is what the export must give.
    sorted.removeAt(unticked);
    QCOMPARE(exported, sorted);
    // Deletes the window previewWindow() returns, so it doesn't outlive this test.
    delete m_window->previewWindow();
}

void TestInboxListing::filterIsCaseSensitive()
{
    auto *filter = m_window->findChild<QLineEdit *>("filterEdit");
    filter->setText(QStringLiteral("Pumpernickel")); // message 4 has it in small letters only
    press("getAllButton");
    QCOMPARE(subjects(), QStringList {QString::fromUtf8("Grüße aus Köln")});
    filter->setText(QStringLiteral("Quarterly")); // subject
    press("getAllButton");
    QCOMPARE(subjects(), QStringList {QStringLiteral("Quarterly report")});
    filter->setText(QStringLiteral("renee@")); // From text
    press("getAllButton");
    QCOMPARE(subjects(), QStringList {QString::fromUtf8("Café crème")});
    filter->setText(QStringLiteral("Lindenhof")); // plain text made from an HTML-only body
    press("getAllButton");
    QCOMPARE(subjects(), QStringList {QStringLiteral("Invoice <b>x</b> & y")});
    filter->setText(QStringLiteral("no message holds this"));
    press("getAllButton");
    QCOMPARE(subjects(), QStringList());
    // Five fetches, four of them with a match: each match gives Done., and the fifth gives the
    // no-match text instead.
    QCOMPARE(m_env->boxes.count(QStringLiteral("Done.")), 4);
    QCOMPARE(m_env->boxes.texts().last(), QStringLiteral("Nothing matched the filter."));
}

void TestInboxListing::emptyMailboxKeepsEarlierRows()
{
    press("getAllButton");
    // Cleared so only the second run's box is counted.
    m_env->boxes.boxes.clear();
    signIn(QStringLiteral("empty"), QStringLiteral("secret"));
    press("getAllButton");
    // An empty mailbox leaves the eight rows of the earlier fetch in place.
    QCOMPARE(m_window->rows().rowCount(), 8);
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Your inbox does not have any message!")});
    QCOMPARE(m_env->boxes.boxes[0].style, BoxKind::Information);
    QCOMPARE(m_env->boxes.boxes[0].title, QStringLiteral("Vostrelle"));
}

void TestInboxListing::refusedPasswordShowsInvalidLoginAndKeepsRows()
{
    press("getAllButton");
    m_env->boxes.boxes.clear();
    // Another ID typed: the rows kept are still the first mailbox's, and say so to the export.
    signIn(QStringLiteral("dates"), QStringLiteral("wrong"));
    press("getAllButton");
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Invalid login.")});
    QCOMPARE(m_window->rows().rowCount(), 8);
    for (int row = 0; row < 8; ++row)
        QCOMPARE(m_window->rows().message(row)->account, QStringLiteral("user@tarvel.com"));
    m_env->boxes.boxes.clear();
    // Get Some meets the same refusal and ends with its caption back.
    press("getSomeButton");
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Invalid login.")});
    QCOMPARE(caption("getSomeButton"), QStringLiteral("1b. Get Some Emails"));
}

void TestInboxListing::untrustedServerShowsTheReason()
{
    // A separate window is built with the other CA, because m_window was loaded with the server's
    // own CA.
    m_env->setProvider(QStringLiteral("127.0.0.1"), m_server->port(), m_server->otherCaFile());
    auto w = std::make_unique<MainWindow>(m_env->services());
    w->load();
    m_env->boxes.boxes.clear();
    w->findChild<QLineEdit *>("accountEdit")->setText(QStringLiteral("user"));
    w->findChild<QComboBox *>("domainCombo")->setCurrentIndex(0);
    w->findChild<QLineEdit *>("passwordEdit")->setText(QStringLiteral("secret"));
    QSignalSpy finished(&w->listing(), &InboxListing::runFinished);
    w->findChild<QPushButton *>("getAllButton")->click();
    QVERIFY(finished.wait(30000));
    QCOMPARE(m_env->boxes.boxes.size(), 1);
    QCOMPARE(m_env->boxes.boxes[0].style, BoxKind::Warning);
    QVERIFY(m_env->boxes.boxes[0].text.contains(QStringLiteral("certificate")));
    // The failed sign-in adds no rows.
    QCOMPARE(w->rows().rowCount(), 0);
}

void TestInboxListing::signInFromTheKeyboard_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("rows");
    QTest::newRow("Enter after the password") << "user"
                                              << "secret" << 8;
    QTest::newRow("the whole address typed, a domain chosen") << "user@tarvel.com"
                                                              << "secret" << 8;
    // With no password there is no run to wait for, so the checks below happen at once.
    QTest::newRow("no password: asked for, nothing sent") << "user"
                                                          << "" << 0;
}

void TestInboxListing::signInFromTheKeyboard()
{
    QFETCH(QString, id);
    QFETCH(QString, password);
    QFETCH(int, rows);
    signIn(id, password);
    QSignalSpy finished(&m_window->listing(), &InboxListing::runFinished);
    // Return in the password field starts a fetch, like the Get All button.
    QTest::keyClick(m_window->findChild<QLineEdit *>("passwordEdit"), Qt::Key_Return);
    if (rows > 0)
        QVERIFY(finished.wait(30000));
    QCOMPARE(m_window->rows().rowCount(), rows);
    QCOMPARE(
        m_env->boxes.texts(),
        QStringList {rows > 0 ? QStringLiteral("Done.") : QStringLiteral("Type your ID and your password first.")});
}

void TestInboxListing::closingDuringAFetchAsksFirst_data()
{
    QTest::addColumn<bool>("held"); // the question is still up when the run ends
    QTest::addColumn<bool>("yes");
    QTest::newRow("no: the run goes on") << false << false;
    QTest::newRow("unanswered: taken back when the run ends, and closed as asked") << true << false;
    QTest::newRow("yes: stopped and closed") << false << true;
}

void TestInboxListing::closingDuringAFetchAsksFirst()
{
    QFETCH(bool, held);
    QFETCH(bool, yes);
    // answer is the fake's reply to the close question; holdQuestions keeps the question open as
    // if nobody had answered.
    m_env->boxes.answer = yes;
    m_env->boxes.holdQuestions = held;
    m_window->show();
    // Closes once, at the third message; the asked check keeps later progress texts from closing
    // again.
    connect(m_window.get(), &MainWindow::progressShown, this, [this](int, const QString &text) {
        if (text == QStringLiteral("Downloading mail.. 3 of 8") && m_env->boxes.asked.isEmpty())
            m_window->close();
    });
    QSignalSpy finished(&m_window->listing(), &InboxListing::runFinished);
    button("getAllButton")->click();
    // Waits for either outcome: the run finishing or the window going away.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1 || !m_window->isVisible(), 30000);
    QCOMPARE(m_env->boxes.asked, QStringList {QStringLiteral("Messages are still being downloaded. Stop and close?")});
    if (yes || held) {
        QTRY_VERIFY(!m_window->isVisible());
        // Only a held question is withdrawn, once, when the run ends; a yes leaves nothing to
        // withdraw.
        QCOMPARE(m_env->boxes.withdrawn, held ? 1 : 0);
        QVERIFY(!m_window->listing().running()); // nothing left running behind the closed window
        QVERIFY(!QApplication::overrideCursor());
        return;
    }
    QVERIFY(m_window->isVisible());
    // A no lets the run go on to all eight rows.
    QCOMPARE(m_window->rows().rowCount(), 8);
    // "Done." stands alone: the question about the finished run was taken back first.
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done.")});
    QVERIFY(!m_env->boxes.boxes.first().overQuestion);
    m_window->close(); // nothing in hand: no question
    QCOMPARE(m_env->boxes.asked.size(), 1);
}

void TestInboxListing::ticksFromTheKeyboard()
{
    press("getAllButton");
    auto *list = m_window->findChild<QTreeView *>("messageList");
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    list->setFocus();
    list->setCurrentIndex(list->model()->index(2, 3)); // the Subject cell
    QTest::keyClick(list, Qt::Key_Space);
    QVERIFY(!m_window->rows().isChecked(2));
    QVERIFY(m_window->rows().isChecked(1));
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(m_window->rows().isChecked(2));
}

void TestInboxListing::stopKeepsTheRowsSoFar()
{
    // Pressing the same button, which now reads Stop, stops the run from inside its own progress
    // signal; the outer press() then sees the single runFinished.
    connect(m_window.get(), &MainWindow::progressShown, this, [this](int, const QString &text) {
        if (text == QStringLiteral("Downloading mail.. 3 of 8") && caption("getAllButton") == QStringLiteral("Stop")) {
            QVERIFY(!button("getSomeButton")->isEnabled());
            press("getAllButton");
        }
    });
    press("getAllButton");
    // The stop came at the third message, so the two before it are listed, both ticked.
    QCOMPARE(m_window->rows().rowCount(), 2);
    QVERIFY(m_window->rows().isChecked(0) && m_window->rows().isChecked(1));
    QCOMPARE(m_env->boxes.texts(), QStringList()); // a stopped run is not done
    QCOMPARE(m_window->findChild<QProgressBar *>("progressBar")->format(),
             QStringLiteral("Stopped: 2 messages listed"));
    QCOMPARE(caption("getAllButton"), QStringLiteral("1a. Get All Emails"));
    QVERIFY(button("getSomeButton")->isEnabled());
    // Stop and the wrap-up both clear the hourglass; it is undone exactly once.
    QVERIFY(!QApplication::overrideCursor());
    // A cursor set before the run must still be there after it: the run undoes only its own.
    QApplication::setOverrideCursor(Qt::WaitCursor); // someone else's, e.g. an export
    press("getAllButton");
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QApplication::restoreOverrideCursor();
    QVERIFY(!QApplication::overrideCursor());
}

void TestInboxListing::stopDuringASilentSignInEndsAtOnce()
{
    // A scripted server with no script and muted accepts connections but never answers.
    ScriptedPop3Server silent({});
    silent.setMute(true);
    m_env->setProvider(QStringLiteral("127.0.0.1"), silent.serverPort(), silent.caFile());
    // A new window, because init's window was built against the real server.
    m_window = std::make_unique<MainWindow>(m_env->services());
    m_window->load();
    m_env->boxes.boxes.clear();
    signIn(QStringLiteral("user"), QStringLiteral("secret"));
    QTRY_COMPARE(silent.connections(), 1); // the start-up check knocks once, off the window's thread
    // The start-up check's single connection is the base for the count at the end.
    const int startupProbes = silent.connections();
    // The window keeps working while the server says nothing.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(20);
    QSignalSpy finished(&m_window->listing(), &InboxListing::runFinished);
    button("getAllButton")->click();
    // In 500 ms a 20 ms timer can tick about 25 times; 10 or more shows the window's thread wasn't
    // blocked by the silent sign-in.
    QTest::qWait(500);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QCOMPARE(caption("getAllButton"), QStringLiteral("Stop"));
    QElapsedTimer clock;
    clock.start();
    button("getAllButton")->click();
    // No wait: the stop ends the run within the click itself, in under a second.
    QCOMPARE(finished.size(), 1);
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(caption("getAllButton"), QStringLiteral("1a. Get All Emails"));
    QVERIFY(button("getSomeButton")->isEnabled());
    QVERIFY(m_env->boxes.boxes.isEmpty()); // no "Done." for a run that never signed in
    QVERIFY(!QApplication::overrideCursor());
    // Exactly one more connection: the run's sign-in, with no new one after the stop.
    QTRY_COMPARE(silent.connections(), startupProbes + 1); // signed in once, never again
}

void TestInboxListing::getSomeFetchesTheRange()
{
    QStringList progressTexts;
    QList<int> fills;
    connect(m_window.get(), &MainWindow::progressShown, this, [&](int fill, const QString &t) {
        progressTexts << t;
        fills << fill;
    });
    answerRangeDialog(QStringLiteral("3"), QStringLiteral("5"));
    press("getSomeButton");
    // Messages 3 to 5 of the eight, in message order.
    QCOMPARE(subjects(),
             (QStringList {QStringLiteral("Logo draft with inline image"), QString::fromUtf8("Café crème"),
                           QStringLiteral("Message without a date")}));
    QVERIFY(progressTexts.contains(QStringLiteral("Downloading mail.. 3 of 5")));
    QVERIFY(!progressTexts.contains(QStringLiteral("Downloading mail.. 1 of 5")));
    // The bar fills over the range: its first message starts it empty, not 60 % full.
    QCOMPARE(fills.value(progressTexts.indexOf(QStringLiteral("Downloading mail.. 3 of 5"))), 0);
    // Rows and records stay in step.
    QCOMPARE(m_window->rows().record(0).number, 3);
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done.")});
    QCOMPARE(caption("getSomeButton"), QStringLiteral("1b. Get Some Emails"));
}

void TestInboxListing::getSomeFirstAfterLastFetchesNothing()
{
    // A first of 7 after a last of 3 passes the range check, as in the number tests, but fetches
    // no messages and still ends with Done.
    answerRangeDialog(QStringLiteral("7"), QStringLiteral("3"));
    press("getSomeButton");
    QCOMPARE(m_window->rows().rowCount(), 0);
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done.")});
}

void TestInboxListing::getSomeClosedDialogChangesNothing()
{
    press("getAllButton");
    m_env->boxes.boxes.clear();
    // Empty texts make the helper reject the dialog.
    answerRangeDialog(QString(), QString());
    press("getSomeButton");
    // The rows from the earlier fetch stay, no box is shown, and the bar says nothing was fetched.
    QCOMPARE(m_window->rows().rowCount(), 8);
    QVERIFY(m_env->boxes.boxes.isEmpty());
    QCOMPARE(m_window->findChild<QProgressBar *>("progressBar")->format(), QStringLiteral("Nothing was fetched"));
    QVERIFY(button("getAllButton")->isEnabled());
}

void TestInboxListing::aMailboxFileIsListedLikeAnInbox()
{
    QTemporaryDir dir;
    QFile mbox(dir.filePath(QStringLiteral("Takeout.mbox")));
    QVERIFY(mbox.open(QIODevice::WriteOnly));
    // Each message starts with an mbox From separator line, then its headers, a blank line and its
    // body.
    for (const char *subject : {"First from the file", "Second from the file"})
        mbox.write(QByteArray("From x@example.org Tue Nov 10 07:00:00 2026\nFrom: x@example.org\nSubject: ") + subject
                   + "\n\nBody.\n\n");
    mbox.close();
    m_env->settings->write(QStringLiteral("Quorvane"), QStringLiteral("Mailbox File"), QStringLiteral("Path"),
                           mbox.fileName());
    // Picked last time: the box names it at the next start, and the password is not asked for.
    m_env->settings->write(QStringLiteral("Quorvane"), QStringLiteral("Vostrelle"), QStringLiteral("Domain"),
                           QStringLiteral("Mailbox file: Takeout.mbox"));
    // A new window, so load() sees the two settings written above.
    m_window = std::make_unique<MainWindow>(m_env->services());
    m_window->load();
    m_env->boxes.boxes.clear();
    QCOMPARE(m_window->findChild<QComboBox *>("domainCombo")->currentText(),
             QStringLiteral("Mailbox file: Takeout.mbox"));
    QVERIFY(!m_window->findChild<QLineEdit *>("passwordEdit")->isEnabled());
    // Cleared to show a file needs no password, even though the disabled field may still hold the
    // text init typed.
    m_window->findChild<QLineEdit *>("passwordEdit")->clear();
    press("getAllButton");
    QCOMPARE(subjects(), QStringList({QStringLiteral("First from the file"), QStringLiteral("Second from the file")}));
    // Records read from a file carry the file's path as their account.
    QCOMPARE(m_window->rows().record(0).account, mbox.fileName());
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done.")});
}

VOSTRELLE_GUI_TEST_MAIN(TestInboxListing)
#include "tst_inboxlisting.moc"
