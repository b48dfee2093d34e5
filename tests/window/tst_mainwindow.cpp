/*
 * Drives the main window, its range dialog, splash window and message-box service through a fake
 * environment, checking layout, keyboard order, stored settings, list filtering and error
 * reporting. Each test gets a fresh TestServices from init, with the provider on loopback and the
 * XDG config home pointed at that environment's config folder. The splash picture folder is
 * emptied before and after each test so no picture outlives it. makeWindow builds a window on the
 * shared services and loads it, writeSetting stores values beforehand so load picks them up, and
 * the fakes record boxes, questions and folder picks for the tests to read back.
 */
#include "fakes.h"
#include "pdf/pdfwriter.h"
#include "testmain.h"
#include "app/window/mainwindow.h"
#include "list/messagelistmodel.h"
#include "ui/rangedialog.h"
#include "ui/services.h"
#include "ui/splashwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>

// A record with only the sender set, enough for tests that care about row counts and ticks.
static MessageRecord fromOnly(const QString &from)
{
    MessageRecord r;
    r.from = from;
    return r;
}

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startStateAsDesigned();
    void everyControlByKeyboard();
    void listFilterActsAsYouType();
    void theListTakesTheWindowsGrowth();
    void sizeAndColumnsAreRemembered();
    void sizeColumnHoldsItsWidestText();
    void boxesWaitForNothingAndComeInTurn();
    void firstStartWithEmptyStore();
    void startupRemembersAndSwitchesPrinterAndClosingRestoresIt();
    void missingPdfWriterIsReportedOnceAtStart();
    void offlineMessageShownOnce();
    void typingWritesTheIdThePasswordOnlyOnceAccepted_data();
    void typingWritesTheIdThePasswordOnlyOnceAccepted();
    void storedValuesComeBack();
    void folderPicker();
    void folderPickerRootAndWindowsRules();
    void selectAndDeselectAll();
    void helpTextByteForByte();
    void hoverCursorRules();
    void rangeDialogRefusesAndStaysOpen();
    void splashShownOrSuppressed();
    void badShowAgainIsReportedAtLoad();

private:
    std::unique_ptr<TestServices> m_env;
    std::unique_ptr<MainWindow> makeWindow(bool load = true);
    void writeSetting(const char *section, const char *key, const QString &value);
    // init and cleanup remove this folder, so pictures written by one test never reach another.
    QString splashDir() const { return SplashWindow::pictureFolder(); }
};

void TestMainWindow::init()
{
    m_env = std::make_unique<TestServices>();
    m_env->setProvider(QStringLiteral("127.0.0.1"));
    // Set before anything below resolves a path, including splashDir on the next line.
    qputenv("XDG_CONFIG_HOME", m_env->configDir.path().toLocal8Bit());
    QDir(splashDir()).removeRecursively();
}

void TestMainWindow::cleanup()
{
    QDir(splashDir()).removeRecursively();
    // Services go last, after the folder is removed, so the next init starts from nothing.
    m_env.reset();
}

// Every shown caller uses the default, so windows come back already loaded.
std::unique_ptr<MainWindow> TestMainWindow::makeWindow(bool load)
{
    auto w = std::make_unique<MainWindow>(m_env->services());
    if (load)
        w->load();
    return w;
}

void TestMainWindow::writeSetting(const char *section, const char *key, const QString &value)
{
    // Section and key are converted from Latin-1, so only such names survive intact.
    m_env->settings->write(QStringLiteral("Quorvane"), QString::fromLatin1(section), QString::fromLatin1(key), value);
}

void TestMainWindow::theListTakesTheWindowsGrowth()
{
    auto w = makeWindow();
    w->show();
    // Rectangle of a named child in window coordinates, so widgets in different nested layouts
    // compare directly.
    auto at = [&](const char *name) {
        QWidget *child = w->findChild<QWidget *>(name);
        return QRect(child->mapTo(w.get(), QPoint(0, 0)), child->size());
    };
    const QSize designed = w->size();
    QCOMPARE(designed, QSize(536, 598));
    QTRY_VERIFY(at("progressBar").bottom() < designed.height()); // nothing cut off at the designed size
    // Rows listed, long ones too: the list scrolls within itself, the window does not.
    for (int i = 0; i < 60; ++i) {
        MessageRecord record;
        record.number = i + 1;
        record.from = QString::fromUtf8("Jürgen Müller ‹juergen.mueller@example.org›");
        record.subject =
            QStringLiteral("A subject long enough to need more room than the column has, number %1").arg(i);
        record.raw = QByteArray(1234567, 'x');
        w->rows().appendMessage(record, true);
    }
    auto *scroll = w->findChild<QScrollArea *>();
    QTRY_VERIFY(at("progressBar").bottom() < designed.height());
    QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible() && !scroll->horizontalScrollBar()->isVisible());
    // From and Subject share the list's width.
    auto *header = w->findChild<QTreeView *>("messageList")->header();
    // Taken at the designed size; after the total growth of 200 px in width, From must have gained
    // more than 140 / 4 = 35 px.
    const int fromWidth = header->sectionSize(MessageListModel::FromColumn);
    // Once every control has its natural size, the list takes all further growth.
    const QSize roomy = designed + QSize(60, 90);
    w->resize(roomy);
    QTRY_COMPARE(w->findChild<QWidget *>("mainForm")->size(), roomy);
    const QStringList names {"listArea",        "progressBar",       "domainCombo",
                             "selectAllButton", "deselectAllButton", "folderBox"};
    QList<QRect> before;
    for (const QString &name : names)
        before << at(qPrintable(name));
    const int dw = 140, dh = 100; // within the 800 x 800 test screen
    w->resize(roomy + QSize(dw, dh));
    auto now = [&](int i) { return at(qPrintable(names[i])); };
    // The list alone takes both the 140 px and the 100 px.
    QTRY_COMPARE(now(0), before[0].adjusted(0, 0, dw, dh));
    QTRY_VERIFY(header->sectionSize(MessageListModel::FromColumn) > fromWidth + dw / 4);
    QCOMPARE(now(1), before[1].translated(0, dh).adjusted(0, 0, dw, 0)); // the bar: bottom, full width
    QCOMPARE(now(2), before[2].translated(dw, 0)); // held to its box's right edge
    // The two buttons split the 140 px in halves of 70 each; the check allows one pixel for an odd
    // split.
    QCOMPARE(now(3).left(), before[3].left()); // a pair of halves, each widening by half
    QCOMPARE(now(4).right(), before[4].right() + dw);
    QVERIFY(qAbs(now(3).width() - now(4).width()) <= 1);
    QCOMPARE(now(5), before[5].translated(0, dh).adjusted(0, 0, dw, 0)); // below the list: moved, not taller
    // Shrinking back must return every rectangle exactly, so growth leaves no drift.
    w->resize(roomy);
    for (int i = 0; i < names.size(); ++i)
        QTRY_COMPARE(now(i), before[i]);
}

void TestMainWindow::boxesWaitForNothingAndComeInTurn()
{
    // The real box service, not the fake, so actual QMessageBox windows appear.
    QtMessageBoxService boxes;
    auto shownBoxes = [] {
        QList<QMessageBox *> shown;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                shown << box;
        return shown;
    };
    auto texts = [&] {
        QStringList t;
        for (QMessageBox *box : shownBoxes())
            t << box->text();
        return t;
    };
    // A box belongs to the window on the screen, also when none is active at that moment: one
    // without a parent may open behind it.
    QWidget owner;
    owner.show();
    // No active window, so the service has to find its parent another way; owner is the only shown
    // top-level widget.
    QApplication::setActiveWindow(nullptr);
    // Both calls return at once; the second box waits its turn until the first is accepted.
    boxes.show(QStringLiteral("first")); // returns at once: no loop of its own runs meanwhile
    boxes.show(QStringLiteral("second"), BoxKind::Warning);
    QTRY_COMPARE(texts(), QStringList {QStringLiteral("first")});
    QCOMPARE(shownBoxes().first()->parentWidget(), &owner);
    shownBoxes().first()->accept();
    QTRY_COMPARE(texts(), QStringList {QStringLiteral("second")});
    shownBoxes().first()->accept();
    QTRY_VERIFY(texts().isEmpty());
}

void TestMainWindow::sizeColumnHoldsItsWidestText()
{
    auto w = makeWindow();
    auto *list = w->findChild<QTreeView *>("messageList");
    // Width of 720 bytes formatted with no decimals in the current locale.
    const int text = list->fontMetrics().horizontalAdvance(QLocale().formattedDataSize(720, 0)); // "720 bytes"
    QVERIFY(list->header()->sectionSize(MessageListModel::SizeColumn) >= text + 12); // its margins too
}

void TestMainWindow::sizeAndColumnsAreRemembered()
{
    {
        auto w = makeWindow();
        w->show();
        // 760 x 598 still fits the 800 x 600 test screen, so nothing clamps the size that is
        // saved.
        w->resize(760, 598); // the test screen is 800 x 600
        QHeaderView *header = w->findChild<QTreeView *>("messageList")->header();
        header->resizeSection(0, 222);
        // The first header action shows section 1, which is hidden at start.
        header->actions().at(0)->trigger(); // "From Name" shown from the header's menu
        // Closing is what saves the size and columns; the second window on the same services reads
        // them back.
        w->close();
    }
    auto again = makeWindow();
    again->show();
    QCOMPARE(again->size(), QSize(760, 598));
    QHeaderView *header = again->findChild<QTreeView *>("messageList")->header();
    QCOMPARE(header->sectionSize(0), 222);
    QVERIFY(!header->isSectionHidden(1));
    QVERIFY(header->actions().at(0)->isChecked());
}

void TestMainWindow::startStateAsDesigned()
{
    auto w = makeWindow();
    QCOMPARE(w->size(), QSize(536, 598));
    // Minimum equals the designed size, so the window cannot be shrunk below it.
    QCOMPARE(w->minimumSize(), QSize(536, 598)); // the designed size is the smallest
    QCOMPARE(w->windowTitle(), QStringLiteral("Vostrelle"));
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w->font().family(), QStringLiteral("Arial"));
    auto *password = w->findChild<QLineEdit *>("passwordEdit");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), int('*'));
    QVERIFY(!w->findChild<QComboBox *>("domainCombo")->isEditable());
    QCOMPARE(w->findChild<QComboBox *>("domainCombo")->currentText(),
             QStringLiteral("@tarvel.com")); // the first on first start
    // The two domains first; other providers come below them, then "Other server…" and a mailbox file.
    auto *domains = w->findChild<QComboBox *>("domainCombo");
    QCOMPARE(domains->itemText(1), QStringLiteral("@tarvelmail.com"));
    // The last two entries are fixed whatever the count: with N items they sit at N - 2 and N - 1.
    QCOMPARE(domains->itemText(domains->count() - 2), QStringLiteral("Other server…"));
    QCOMPARE(domains->itemText(domains->count() - 1), QStringLiteral("Mailbox file on this computer…"));
    QVERIFY(w->findChild<QRadioButton *>("browserLookRadio")->isChecked());
    QCOMPARE(w->findChild<QProgressBar *>("progressBar")->format(), QStringLiteral("Progress Bar"));
    auto *list = w->findChild<QTreeView *>("messageList");
    QCOMPARE(list->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Received Date"));
    // From shows name and address once; the columns repeating them wait in the header's menu.
    QVERIFY(list->header()->isSectionHidden(1) && list->header()->isSectionHidden(2));
    QVERIFY(!list->header()->isSectionHidden(5) && !list->header()->isSectionHidden(6));
    // The filter row stays hidden while the list is empty.
    QVERIFY(w->findChild<QWidget *>("listFilterRow")->isHidden()); // nothing to filter yet
}

void TestMainWindow::everyControlByKeyboard()
{
    auto w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Tab walks the window from top to bottom, row by row, and comes back round.
    auto *first = w->findChild<QWidget *>("accountEdit");
    QWidget *at = first;
    QList<QWidget *> visited;
    // Walks the focus chain from accountEdit until it comes back round, keeping only visible,
    // enabled, tab-focusable widgets of this window.
    do {
        if (at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus) && at->window() == w.get())
            visited << at;
        at = at->nextInFocusChain();
    } while (at != first);
    QVERIFY(visited.size() >= 15);
    for (int i = 1; i < visited.size(); ++i) {
        const QRect before(visited[i - 1]->mapTo(w.get(), QPoint()), visited[i - 1]->size());
        const QRect now(visited[i]->mapTo(w.get(), QPoint()), visited[i]->size());
        // Rows overlap vertically: with tops 10 and 12 and bottoms 30 and 32 the two share a row,
        // so the later one must lie further right; otherwise it must start at or below the earlier
        // one's bottom.
        const bool sameRow = now.top() < before.bottom() && before.top() < now.bottom();
        QVERIFY2(sameRow ? now.left() > before.left() : now.top() >= before.bottom(),
                 qPrintable(visited[i - 1]->objectName() + " before " + visited[i]->objectName()));
    }
    // Every button and box has an access key, and no two share one.
    QSet<QChar> keys;
    // Buttons of other windows, the browse button and buttons inside line edits are skipped.
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
        if (b->window() != w.get() || b->objectName() == QStringLiteral("browseButton")
            || qobject_cast<QLineEdit *>(b->parentWidget()))
            continue; // "..." is reached by Tab after its folder, a field's clear button with the field
        // The access key is the character after the first ampersand, lowercased, so "&Save" and
        // "&select" clash.
        const int amp = int(b->text().indexOf(QLatin1Char('&')));
        QVERIFY2(amp >= 0, qPrintable(b->objectName()));
        QVERIFY2(!keys.contains(b->text()[amp + 1].toLower()), qPrintable(b->text()));
        keys.insert(b->text()[amp + 1].toLower());
    }
    // Group box keys are checked against the buttons' keys only; they are not added to the set.
    for (QGroupBox *box : w->findChildren<QGroupBox *>())
        if (box->title().contains(QLatin1Char('&')))
            QVERIFY(!keys.contains(box->title()[box->title().indexOf(QLatin1Char('&')) + 1].toLower()));
}

void TestMainWindow::listFilterActsAsYouType()
{
    auto w = makeWindow();
    w->show();
    MessageListModel &rows = w->rows();
    const QStringList from {"Ann <ann@example.com>", "Shop <invoices@shop.example>", "Bob <bob@example.com>"};
    const QStringList subject {"Invoice 42", "Your receipt", "Lunch?"};
    // Three rows stamped 23:58:37 so the date column's format can be checked.
    for (int i = 0; i < 3; ++i) {
        MessageRecord r = fromOnly(from[i]);
        r.subject = subject[i];
        r.date = QDateTime(QDate(2026, 12, 28), QTime(23, 58, 37));
        // Every body contains the word, yet only two rows may match, so the filter looks at sender
        // and subject alone.
        r.content.plainTextBody = QStringLiteral("invoice"); // the body is the fetch filter's, not the list's
        rows.appendMessage(r, false);
    }
    auto *list = w->findChild<QTreeView *>("messageList");
    auto *filter = w->findChild<QLineEdit *>("listFilterEdit");
    QVERIFY(filter->isVisible());
    QTest::keyClicks(filter, QStringLiteral("INVOICE"));
    // "INVOICE" matches row 0 by subject and row 1 by sender address, ignoring case; row 2 matches
    // neither.
    QCOMPARE(list->model()->rowCount(), 2); // Subject in one, From in the other, whatever the case
    const QString date = list->model()->index(0, MessageListModel::DateColumn).data().toString();
    // The date shows minutes but not seconds.
    QVERIFY2(date.contains(QStringLiteral("58")) && !date.contains(QStringLiteral("37")), qPrintable(date));
    QCOMPARE(w->findChild<QLabel *>("listFilterCount")->text(), QStringLiteral("2 of 3"));
    // Only the two rows the filter shows get ticked.
    w->selectAll(); // ticks what the list shows
    QVERIFY(rows.isChecked(0) && rows.isChecked(1) && !rows.isChecked(2));
    filter->setText(QStringLiteral("zzz"));
    QCOMPARE(list->model()->rowCount(), 0);
    QCOMPARE(w->findChild<QLabel *>("listFilterCount")->text(), QStringLiteral("nothing matches"));
    // With "zzz" both ticked rows are hidden, so export finds nothing and warns.
    w->exportSelected(); // the ticked rows are hidden: nothing to export
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Please select at least 1 message!")});
    filter->clear();
    QCOMPARE(list->model()->rowCount(), 3);
}

void TestMainWindow::firstStartWithEmptyStore()
{
    auto w = makeWindow();
    QCOMPARE(w->findChild<QLineEdit *>("accountEdit")->text(), QString());
    QCOMPARE(w->findChild<QLineEdit *>("passwordEdit")->text(), QString());
    const QString desktop = w->findChild<QLineEdit *>("folderEdit")->text();
    // The default folder ends in exactly one slash.
    QVERIFY(desktop.endsWith(QStringLiteral("/")) && !desktop.endsWith(QStringLiteral("//")));
    SettingsStore reread(m_env->configDir.path());
    // Load writes that default to the store at once.
    QCOMPARE(reread.read("Quorvane", "Vostrelle", "Backup Path"), desktop);
    QVERIFY(m_env->boxes.boxes.isEmpty());
    QVERIFY(w->hasHandCursor());
}

void TestMainWindow::startupRemembersAndSwitchesPrinterAndClosingRestoresIt()
{
    auto w = makeWindow();
    // Load records the system default printer and switches the current one to the PDF writer;
    // closing switches it back.
    QCOMPARE(w->savedDefaultPrinter().value_or(QString()), QStringLiteral("Hall Inkjet"));
    QCOMPARE(m_env->printers.current, pdfWriterName());
    w->close();
    QCOMPARE(m_env->printers.current, QStringLiteral("Hall Inkjet"));
}

void TestMainWindow::missingPdfWriterIsReportedOnceAtStart()
{
    // Without the PDF writer, load reports one error box and leaves the current printer alone.
    m_env->printers.installed.removeAll(pdfWriterName());
    m_env->printers.current = QStringLiteral("Office Laser");
    auto w = makeWindow();
    QCOMPARE(m_env->boxes.boxes.size(), 1);
    QCOMPARE(m_env->boxes.boxes[0].title, QStringLiteral("Application Error"));
    QVERIFY(m_env->boxes.boxes[0].text.contains(
        QStringLiteral("Form1.Form_Load at line 17\r\rPlease email support@quorvane.com")));
    QCOMPARE(m_env->printers.current, QStringLiteral("Office Laser"));
    // With no printers at all, no default is saved.
    m_env->printers.installed.clear();
    m_env->printers.current.clear();
    auto none = makeWindow();
    QVERIFY(!none->savedDefaultPrinter().has_value());
}

void TestMainWindow::offlineMessageShownOnce()
{
    // The .invalid top-level domain never resolves, so the online check fails.
    m_env->setProvider(QStringLiteral("no-such-host.invalid"));
    QElapsedTimer clock;
    clock.start();
    auto w = makeWindow();
    // Building and loading take under a second, so the check runs without holding up the window.
    QVERIFY(clock.elapsed() < 1000); // the check does not hold the window up
    QTRY_COMPARE_WITH_TIMEOUT(m_env->boxes.texts(),
                              QStringList {QStringLiteral("You must be online to use this software accurately.")},
                              5000);
    QCOMPARE(w->windowTitle(), QStringLiteral("Vostrelle"));
}

void TestMainWindow::typingWritesTheIdThePasswordOnlyOnceAccepted_data()
{
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("agreeToFile");
    QTest::addColumn<bool>("stored");
    // The password reaches the file only when it is remembered and the user agrees to the file.
    QTest::newRow("remembered, the file agreed to") << true << true << true;
    QTest::newRow("remembered, the file refused") << true << false << false;
    QTest::newRow("not remembered") << false << true << false;
}

void TestMainWindow::typingWritesTheIdThePasswordOnlyOnceAccepted()
{
    QFETCH(bool, remember);
    QFETCH(bool, agreeToFile);
    QFETCH(bool, stored);
    auto w = makeWindow();
    // Arguments 2 and 3 of each written signal are the key and the value.
    QSignalSpy writes(m_env->settings.get(), &SettingsStore::valueWritten);
    auto *user = w->findChild<QLineEdit *>("accountEdit");
    QTest::keyClicks(user, QStringLiteral("alice"));
    QStringList userWrites;
    for (const auto &args : writes)
        if (args[2].toString() == QStringLiteral("User"))
            userWrites << args[3].toString();
    // Each keystroke writes the account name, five writes for five letters.
    QCOMPARE(userWrites, (QStringList {"a", "al", "ali", "alic", "alice"}));

    // No keyring answers here: the password goes to the settings file only once the user
    // agreed, and the file is made private first even when an earlier version left it
    // readable by others.
    const QString file = m_env->settings->filePath(QStringLiteral("Quorvane"));
    // Makes the file group- and other-readable first, so the test sees whether writing the
    // password takes those bits away.
    QVERIFY(QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ReadOther | QFileDevice::ReadGroup));
    QFileDevice::Permissions whenWritten;
    // Permissions are read at the moment the password key is written.
    connect(m_env->settings.get(), &SettingsStore::valueWritten, this,
            [&](const QString &, const QString &, const QString &key) {
                if (key == QStringLiteral("Password"))
                    whenWritten = QFile::permissions(file);
            });
    auto *rememberBox = w->findChild<QCheckBox *>("rememberPasswordBox");
    QVERIFY(rememberBox->isChecked()); // remembered unless the user says otherwise
    rememberBox->setChecked(remember);
    // The fake's answer to the question about keeping the password in the file.
    m_env->boxes.answer = agreeToFile;
    auto *password = w->findChild<QLineEdit *>("passwordEdit");
    password->setText(QStringLiteral("secret"));
    const auto storedPassword = [this] {
        return SettingsStore(m_env->configDir.path()).read("Quorvane", "Vostrelle", "Password", "missing");
    };
    // Before acceptance a remembered password is absent, so the read returns "missing"; an
    // unremembered one is already written as empty.
    QTRY_COMPARE(storedPassword(), remember ? QStringLiteral("missing") : QString()); // not yet accepted
    w->signInAccepted();
    // Two acceptances still ask at most once.
    w->signInAccepted(); // asked once, not at every sign-in
    QTRY_COMPARE(m_env->boxes.asked.size(), remember ? 1 : 0);
    // A No keeps the password typed, and the box as the user left it, for this session.
    QTRY_COMPARE(storedPassword() == QStringLiteral("secret"), stored);
    QCOMPARE(rememberBox->isChecked(), remember);
    QCOMPARE(password->text(), QStringLiteral("secret"));
    if (!stored)
        return;
    // Group and other read bits were gone when the password was written.
    QVERIFY(!(whenWritten & (QFileDevice::ReadOther | QFileDevice::ReadGroup)));
    // Clearing the field writes an empty password, while the account name stays stored.
    password->clear();
    QTRY_COMPARE(storedPassword(), QString());
    QCOMPARE(SettingsStore(m_env->configDir.path()).read("Quorvane", "Vostrelle", "User"), QStringLiteral("alice"));
}

void TestMainWindow::storedValuesComeBack()
{
    writeSetting("Vostrelle", "User", QStringLiteral("bob"));
    writeSetting("Vostrelle", "Password", QStringLiteral("p@ss"));
    writeSetting("Vostrelle", "Backup Path", QStringLiteral("/srv/pdf/"));
    writeSetting("Vostrelle", "Export Mode", QStringLiteral("text"));
    // "0" unticks the remember box on load.
    writeSetting("Vostrelle", "Remember Password", QStringLiteral("0"));
    auto w = makeWindow();
    QVERIFY(w->findChild<QRadioButton *>("textOnlyRadio")->isChecked());
    QVERIFY(!w->findChild<QCheckBox *>("rememberPasswordBox")->isChecked());
    QCOMPARE(w->findChild<QLineEdit *>("accountEdit")->text(), QStringLiteral("bob"));
    // QTRY because the password arrives asynchronously.
    QTRY_COMPARE(w->findChild<QLineEdit *>("passwordEdit")->text(),
                 QStringLiteral("p@ss")); // the keyring answers first
    QCOMPARE(w->findChild<QLineEdit *>("folderEdit")->text(), QStringLiteral("/srv/pdf/"));
    // The domain picked comes back too; never picked, the first one is.
    auto *domain = w->findChild<QComboBox *>("domainCombo");
    // Index 0 when nothing was picked before.
    QCOMPARE(domain->currentIndex(), 0);
    domain->setFocus();
    // The arrow key picks index 1, which is stored at once: a second window loads with it.
    QTest::keyClick(domain, Qt::Key_Down);
    QCOMPARE(domain->currentIndex(), 1);
    QCOMPARE(makeWindow()->findChild<QComboBox *>("domainCombo")->currentText(), QStringLiteral("@tarvelmail.com"));
    // The focus selects the whole text, so typing replaces it.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    auto *password = w->findChild<QLineEdit *>("passwordEdit");
    // Tab focus selects the whole text, so typing replaces it.
    password->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(password->selectedText(), QStringLiteral("p@ss"));
    QTest::keyClicks(password, QStringLiteral("x"));
    QCOMPARE(password->text(), QStringLiteral("x"));
}

void TestMainWindow::folderPicker()
{
    writeSetting("Vostrelle", "Backup Path", QStringLiteral("/before/"));
    auto w = makeWindow();
    auto *path = w->findChild<QLineEdit *>("folderEdit");
    // An empty answer acts as cancel: the path stays as it was.
    m_env->picker.answer.clear();
    w->chooseFolder();
    QCOMPARE(path->text(), QStringLiteral("/before/"));
    QCOMPARE(m_env->picker.lastTitle, QStringLiteral("Please select folder:"));
    m_env->picker.answer = QStringLiteral("/home/user/Mail PDFs");
    w->chooseFolder();
    // A separator is appended to the chosen folder and stored.
    QCOMPARE(path->text(), QStringLiteral("/home/user/Mail PDFs/"));
    SettingsStore reread(m_env->configDir.path());
    QCOMPARE(reread.read("Quorvane", "Vostrelle", "Backup Path"), QStringLiteral("/home/user/Mail PDFs/"));
    // The root keeps its single slash, and the picker opens at the folder currently in use.
    m_env->picker.answer = QStringLiteral("/");
    w->chooseFolder();
    QCOMPARE(m_env->picker.lastStart, QStringLiteral("/home/user/Mail PDFs/")); // opens where the PDFs go now
    QCOMPARE(path->text(), QStringLiteral("/"));
    QVERIFY(m_env->boxes.boxes.isEmpty());
}

void TestMainWindow::folderPickerRootAndWindowsRules()
{
    // A slash is added unless the text already ends in one; backslashes are kept as given.
    QCOMPARE(MainWindow::folderWithSeparator(QStringLiteral("/data")), QStringLiteral("/data/"));
    QCOMPARE(MainWindow::folderWithSeparator(QStringLiteral("/")), QStringLiteral("/"));
    // A network path keeps what it was given, plus the separator.
    QCOMPARE(MainWindow::folderWithSeparator(QStringLiteral("\\\\server\\share")),
             QStringLiteral("\\\\server\\share/"));
}

void TestMainWindow::selectAndDeselectAll()
{
    auto w = makeWindow();
    // On an empty list both commands show no box.
    w->selectAll();
    w->deselectAll();
    QVERIFY(m_env->boxes.boxes.isEmpty());
    MessageListModel &rows = w->rows();
    for (int i = 0; i < 4; ++i)
        rows.appendMessage(fromOnly(QString::number(i)), i % 2 == 0);
    w->selectAll();
    for (int i = 0; i < 4; ++i)
        QVERIFY(rows.isChecked(i));
    w->deselectAll();
    for (int i = 0; i < 4; ++i)
        QVERIFY(!rows.isChecked(i));
    w->clearList();
    QCOMPARE(rows.rowCount(), 0);
    // An empty list exports silently.
    w->selectAll();
    // The export command on an empty list does nothing at all.
    w->exportSelected();
    QVERIFY(m_env->boxes.boxes.isEmpty());
    // One unticked row makes export warn.
    rows.appendMessage(fromOnly(QStringLiteral("x")), false);
    w->exportSelected();
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Please select at least 1 message!")});
    QCOMPARE(m_env->boxes.boxes[0].style, BoxKind::Warning);
}

void TestMainWindow::helpTextByteForByte()
{
    auto w = makeWindow();
    w->showHelp();
    QCOMPARE(m_env->boxes.boxes.size(), 1);
    QCOMPARE(m_env->boxes.boxes[0].title, QStringLiteral("Vostrelle"));
    QCOMPARE(m_env->boxes.boxes[0].style, BoxKind::Plain);
    // Line breaks are compared exactly, both the \r\n and the bare \r pairs.
    QCOMPARE(m_env->boxes.boxes[0].text,
             QStringLiteral(
                 "Please make sure you select either tarvelmail.com or tarvel.com when entering your user name.\r\n\r\n"
                 "This software can only extract from the Inbox. Folders such as Trash, Sent, Deleted cannot be "
                 "examined.\r\r"
                 "This software is only inteded to be used with tarvelmail.com or tarvel.com addresses, not "
                 "tarvel.co.uk for example."));
}

void TestMainWindow::hoverCursorRules()
{
    auto w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTest::mouseMove(w->findChild<QPushButton *>("selectAllButton"));
    // A bitmap cursor over buttons, the arrow over the list.
    QTRY_COMPARE(w->cursor().shape(), Qt::BitmapCursor); // the hand from HAND-M.CUR
    QTest::mouseMove(w->findChild<QTreeView *>("messageList")->viewport());
    QTRY_COMPARE(w->cursor().shape(), Qt::ArrowCursor);
    // While the hourglass shows, the pointer crossing a button leaves it alone.
    w->setCursor(Qt::WaitCursor);
    QTest::mouseMove(w->findChild<QPushButton *>("helpButton"));
    QTest::qWait(50);
    QCOMPARE(w->cursor().shape(), Qt::WaitCursor);
}

void TestMainWindow::rangeDialogRefusesAndStaysOpen()
{
    // A dialog allowing at most 10 messages.
    RangeDialog dialog(m_env->boxes, 10, nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Get Some Emails"));
    QCOMPARE(dialog.findChild<QLabel *>("lastLabel")->text(), QStringLiteral("To (Max of 10)"));
    QCOMPARE(dialog.findChild<QLineEdit *>("lastEdit")->text(), QStringLiteral("10"));
    QCOMPARE(dialog.size(), QSize(280, 136));
    dialog.show();
    auto *first = dialog.findChild<QLineEdit *>("firstEdit");
    auto *last = dialog.findChild<QLineEdit *>("lastEdit");
    first->setText(QStringLiteral("0"));
    // A first value of 0 brings the "greater than zero" warning.
    dialog.acceptRange();
    last->setText(QStringLiteral("10.4"));
    first->setText(QStringLiteral("2.5"));
    // The typed value is checked against 1 to 10 before rounding, so 10.4 is refused though it
    // would round to 10.
    dialog.acceptRange();
    QCOMPARE(
        m_env->boxes.texts(),
        (QStringList {QStringLiteral("Please input a value greater than zero!"),
                      QStringLiteral("Please input max value greater than zero (0) and less than or equal to 10!")}));
    QCOMPARE(m_env->boxes.boxes[1].style, BoxKind::Warning);
    // After refusals the dialog stays open and keeps what was typed.
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.rangeChosen());
    QCOMPARE(last->text(), QStringLiteral("10.4"));
    last->setText(QStringLiteral("9.6"));
    // Accepted values are rounded, halves to even: 9.6 becomes 10 and 2.5 becomes 2.
    dialog.acceptRange();
    QVERIFY(dialog.rangeChosen());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.range().first, 2);
    QCOMPARE(dialog.range().last, 10);
}

void TestMainWindow::splashShownOrSuppressed()
{
    QDir().mkpath(splashDir());
    // A 200 x 120 picture; the splash adds 20 px below it, 200 x 140 in all.
    QImage picture(200, 120, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(splashDir() + QStringLiteral("/welcome.png")));

    SplashWindow shown(*m_env->settings);
    QElapsedTimer clock;
    clock.start();
    QSignalSpy gone(&shown, &SplashWindow::finished);
    // showSplash returns while the splash is still visible; finished follows within 5 s, after at
    // least 390 ms.
    shown.showSplash();
    QVERIFY(shown.shownOnce());
    QVERIFY(shown.isVisible()); // the window's thread waits for nothing meanwhile
    QVERIFY(gone.wait(5000));
    QVERIFY(clock.elapsed() >= 390);
    QVERIFY(!shown.isVisible());
    QCOMPARE(shown.size(), QSize(200, 140));
    // The check box ends one pixel above the window's bottom edge.
    QCOMPARE(shown.findChild<QWidget *>("showAgainBox")->geometry().bottom() + 1, 140 - 1);
    QCOMPARE(shown.findChild<QLabel *>("splashLogo")->pixmap().size(), picture.size());

    // "1" suppresses the splash.
    writeSetting("Vostrelle", "ShowAgain", QStringLiteral("1"));
    SplashWindow hidden(*m_env->settings);
    hidden.showSplash();
    QVERIFY(!hidden.shownOnce());

    writeSetting("Vostrelle", "ShowAgain", QStringLiteral("0"));
    // The developer marker in another section suppresses it even with ShowAgain at "0".
    writeSetting("Name", "Name2", SplashWindow::developerMarker());
    SplashWindow developer(*m_env->settings);
    developer.showSplash();
    QVERIFY(!developer.shownOnce());

    // The tick is stored on every click.
    writeSetting("Name", "Name2", QString());
    SplashWindow clicked(*m_env->settings);
    // Clicks the box after 100 ms, while the splash is up; the click alone must store "1".
    QTimer::singleShot(100, &clicked, [&clicked] { clicked.findChild<QCheckBox *>("showAgainBox")->click(); });
    QSignalSpy clickedGone(&clicked, &SplashWindow::finished);
    clicked.showSplash();
    QVERIFY(clicked.shownOnce());
    QVERIFY(clickedGone.wait(5000));
    QCOMPARE(m_env->settings->read("Quorvane", "Vostrelle", "ShowAgain"), QStringLiteral("1"));
}

void TestMainWindow::badShowAgainIsReportedAtLoad()
{
    QDir().mkpath(splashDir());
    // A .png name holding no image makes load report "Invalid picture".
    QFile notAPicture(splashDir() + QStringLiteral("/a.png"));
    notAPicture.open(QIODevice::WriteOnly);
    notAPicture.write("not a picture");
    notAPicture.close();
    auto w = makeWindow();
    QCOMPARE(m_env->boxes.boxes.size(), 1);
    QVERIFY(m_env->boxes.boxes[0].text.startsWith(
        QStringLiteral("Invalid picture\r\nin Kestrumb11/7/2013.Form1.Form_Load at line 8")));

    m_env->boxes.boxes.clear();
    // A non-numeric ShowAgain makes load report "Type mismatch".
    writeSetting("Vostrelle", "ShowAgain", QStringLiteral("yes please"));
    auto again = makeWindow();
    QCOMPARE(m_env->boxes.boxes.size(), 1);
    QVERIFY(m_env->boxes.boxes[0].text.startsWith(QStringLiteral("Type mismatch\r\n")));
    // Loading went on after the failed step.
    QCOMPARE(again->findChild<QComboBox *>("domainCombo")->itemText(1), QStringLiteral("@tarvelmail.com"));
}

VOSTRELLE_GUI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
