/*
 * Drives the main window and its preview window through export scenarios against a local test mail
 * server, then checks the PDFs in a temporary folder, the message boxes and opened URLs recorded
 * by the fakes, and the stored settings. The mail server is started once for the whole run. Before
 * each test, init builds fresh services, a fresh main window and a fresh output folder, and lists
 * the server's inbox. After each test, cleanup tears these down in order. The helpers openPreview
 * and runExport click the window's buttons and wait on its signals. Later tests bypass the main
 * window and build a PreviewWindow or an ExportPipeline directly, to reach lanes, abandoned jobs
 * and renderer crashes.
 */
#include "compose/bodymarkup.h"
#include "exportprogram.h"
#include "fakes.h"
#include "testmailserver.h"
#include "testmain.h"
#include "app/window/mainwindow.h"
#include "pdf/pdfnaming.h"
#include "pdf/pdfwriter.h"
#include "pdf/pdfpreflight.h"
#include "render/childrenderer.h"
#include "export/exportpipeline.h"
#include "render/messagepage.h"
#include "render/pagescheme.h"
#include "platform/errortrap.h"
#include "list/messagelistmodel.h"
#include "ui/previewwindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QBuffer>
#include <QImage>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <csignal>

// Each private slot is one Qt Test case. initTestCase runs once for the run; init and cleanup run
// around every other slot.
class TestExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tickedRowsInListOrder();
    void exportAllWritesEveryTickedMessage();
    void exportAllIntoOnePdf();
    void exportedBeforeIsPassedOverAndNamesTakeTheMessagesDate();
    void textOnlyUsesThePlainBody();
    void exportShownNeverOverwrites();
    void previousAndNextStopAtTheEnds();
    void previewKeepsTheSizeItWasLeftAt();
    void fullDiskEndsExportAllWithOneSummary();
    void missingFolderIsReportedNotDone_data();
    void missingFolderIsReportedNotDone();
    void largePageAndHangingImage();
    void closingDuringExportAllStopsAfterTheMessageInHand_data();
    void closingDuringExportAllStopsAfterTheMessageInHand();
    void chosenPageLayoutAppliesToLaterPrints();
    void pagesPrintSideBySideAndAreWrittenInOrder();
    void abandonedJobLeavesNoFile();
    void closingDuringAPrintEndsAtOnce();
    void renderingThatFallsCostsOnlyTheMessageInHand_data();
    void renderingThatFallsCostsOnlyTheMessageInHand();
    void pagesInTheHelperWhenItFallsGoAgainAsTheyLook();
    void linksOpenOutsideAndNeverReplaceTheMessage();
    void missingTemplateIsReported();
    void pageThatCannotBeComposedIsNotPrinted();
    void messageWhoseBytesAreGoneIsNotExported();
    void anImapFolderChosenIsListedAndExported();

private:
    // Clicks the main window's export button and returns the preview it opened or reused, or null
    // if none appeared.
    PreviewWindow *openPreview();
    // Runs a toolbar command on the preview and returns the success flag of its exportFinished
    // signal, or false if no signal arrives.
    bool runExport(PreviewWindow *preview, int button);
    // Names of the PDFs in this test's output folder, sorted by name.
    QStringList pdfs() const;

    // Lives for the whole run, so every test logs in against the same port and CA file.
    std::unique_ptr<TestMailServer> m_server;
    // Recreated for each test. It holds the fakes the tests inspect: message boxes, the URL
    // opener, printers, settings and the config directory.
    std::unique_ptr<TestServices> m_env;
    // Built from m_env's services, so it must be destroyed before m_env.
    std::unique_ptr<MainWindow> m_window;
    // A fresh folder per test, so pdfs() sees only the files that test wrote.
    std::unique_ptr<QTemporaryDir> m_out;
};

void TestExport::initTestCase()
{
    // One account whose mailbox is the fixture directory; init expects that mailbox to list 8
    // messages.
    m_server = std::make_unique<TestMailServer>(QList<TestMailServer::Account> {
        {QStringLiteral("user@tarvel.com"), QStringLiteral("secret"), TestMailServer::fixtureDir()}});
    // A failure in initTestCase skips every test, and the server's own error text is printed as
    // the reason.
    QVERIFY2(m_server->running(), qPrintable(m_server->error()));
}

void TestExport::init()
{
    m_out = std::make_unique<QTemporaryDir>();
    m_env = std::make_unique<TestServices>();
    // Points the provider at the local server's port and CA file, so the login needs no outside
    // host.
    m_env->setProvider(QStringLiteral("127.0.0.1"), m_server->port(), m_server->caFile());
    m_window = std::make_unique<MainWindow>(m_env->services());
    m_window->load();
    // The login fields are filled in as a user would; domain index 0 selects the first provider,
    // the one set just above.
    m_window->findChild<QLineEdit *>("accountEdit")->setText(QStringLiteral("user"));
    m_window->findChild<QComboBox *>("domainCombo")->setCurrentIndex(0);
    m_window->findChild<QLineEdit *>("passwordEdit")->setText(QStringLiteral("secret"));
    // The trailing slash matters: later tests compare the preview's folder and the summary texts
    // against path + "/".
    m_window->findChild<QLineEdit *>("folderEdit")->setText(m_out->path() + QStringLiteral("/"));
    // The spy is made before the click, so a runFinished emitted quickly is still caught.
    QSignalSpy listed(&m_window->listing(), &InboxListing::runFinished);
    m_window->findChild<QPushButton *>("getAllButton")->click();
    QVERIFY(listed.wait(30000));
    // Tests index rows 0 to 7 of this listing and assume every row starts ticked.
    QCOMPARE(m_window->rows().rowCount(), 8);
    // Boxes and opened URLs from logging in are dropped, so each test counts only its own.
    m_env->boxes.boxes.clear();
    m_env->opener.opened.clear(); // the start may have opened the home page (a random draw)
}

void TestExport::cleanup()
{
    // The preview is deleted before the main window that hands it out is reset.
    if (m_window && m_window->previewWindow())
        delete m_window->previewWindow();
    // The window goes before m_env because it was built from m_env's services.
    m_window.reset();
    m_env.reset();
}

QStringList TestExport::pdfs() const
{
    // Name order makes results stable; for example, the unsuffixed copy of a name sorts before its
    // " (2)" and " (3)" copies.
    return QDir(m_out->path()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

PreviewWindow *TestExport::openPreview()
{
    m_window->findChild<QPushButton *>("exportButton")->click();
    PreviewWindow *preview = m_window->previewWindow();
    // The wait's result is ignored: a preview still loading after 20 s is returned anyway, and the
    // test's own checks then fail.
    if (preview)
        (void)QTest::qWaitFor([preview] { return !preview->browserBusy(); }, 20000);
    return preview;
}

bool TestExport::runExport(PreviewWindow *preview, int button)
{
    // The spy must exist before runCommand, because some runs finish inside the call.
    QSignalSpy finished(preview, &PreviewWindow::exportFinished);
    preview->runCommand(button);
    // A run refused at once has already emitted by now; waiting on it again would only time out,
    // so the isEmpty check returns its result directly.
    if (finished.isEmpty() && !finished.wait(120000))
        return false;
    // The first argument of the first emission is the run's overall success.
    return finished.first().first().toBool();
}

void TestExport::tickedRowsInListOrder()
{
    MessageListModel &rows = m_window->rows();
    // Starting from nothing ticked, row 4 is ticked before row 1. The expected order 1 then 4
    // shows that the selection follows the list, not the order of ticking.
    m_window->deselectAll();
    rows.setChecked(4, true);
    rows.setChecked(1, true);
    PreviewWindow *preview = openPreview();
    QVERIFY(preview);
    const auto selected = m_window->selectedMessages();
    QCOMPARE(selected.size(), size_t(2));
    QCOMPARE(selected[0]->subject, QStringLiteral("Invoice <b>x</b> & y"));
    QCOMPARE(selected[1]->subject, QStringLiteral("Message without a date"));
    // The preview shares the list's records; it keeps no copies of its own.
    QCOMPARE(selected[0].get(), &rows.record(1));
    QCOMPARE(preview->messageCount(), 2);
    // Indexes are 1-based: with 2 messages the first is 1, as "Message 8 of 8" shows in a later
    // test.
    QCOMPARE(preview->currentIndex(), 1);
    QVERIFY(preview->printAsHtml);
    QCOMPARE(preview->pdfFolder, m_out->path() + QStringLiteral("/"));
    QCOMPARE(preview->windowTitle(), QStringLiteral("Mail Preview"));
    // Shown again with another choice, it stays where the user put it.
    preview->move(40, 30);
    rows.setChecked(4, false);
    // exportSelected reuses the open preview and refills it with the one message still ticked.
    m_window->exportSelected();
    QCOMPARE(preview->messageCount(), 1);
    QCOMPARE(preview->pos(), QPoint(40, 30));
}

void TestExport::exportAllWritesEveryTickedMessage()
{
    // All 8 rows are ticked by default, so 7 PDFs are expected.
    m_window->rows().setChecked(5, false); // "Malformed header test" stays out
    PreviewWindow *preview = openPreview();
    QVERIFY(preview);
    // Moving to message 2 first shows that Export All leaves the shown message where it was (index
    // 2 afterwards).
    preview->runCommand(PreviewWindow::Next);
    QVERIFY(runExport(preview, PreviewWindow::ExportAll));
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done!")});
    QCOMPARE(m_env->boxes.boxes[0].style, BoxKind::Information);
    QCOMPARE(preview->findChild<QProgressBar *>("progressBar")->value(), 100);
    QCOMPARE(preview->currentIndex(), 2);

    const QStringList files = pdfs();
    QCOMPARE(files.size(), 7);
    // Every name must end in a day-month-year stamp with hours and minutes separated by a dot, for
    // example "... 03-07-2024 14.05.pdf".
    const QString stamp = QStringLiteral(R"(\d\d-\d\d-\d{4} \d\d\.\d\d\.pdf$)");
    // Returns the full path of the first file whose name starts with the given prefix, or an empty
    // string if none does.
    auto fileFor = [&](const QString &subjectStart) {
        for (const QString &f : files)
            if (f.startsWith(subjectStart))
                return m_out->path() + QLatin1Char('/') + f;
        return QString();
    };
    for (const QString &f : files) {
        // Each file's name is checked, and readArchive must report no failures for it.
        QVERIFY2(QRegularExpression(stamp).match(f).hasMatch(), qPrintable(f));
        // Archival, as the batch program's are.
        const QStringList failures = readArchive(m_out->filePath(f)).failures;
        QVERIFY2(failures.isEmpty(), qPrintable(f + QLatin1Char('\n') + failures.join(QLatin1Char('\n'))));
    }
    QVERIFY(fileFor(QStringLiteral("Malformed")).isEmpty());
    // The folder's ledger names them, as the batch program's would: the folder verifies whole.
    QProcess verify;
    // The separate export program's --verify mode reads the folder's ledger. It must exit 0 and
    // count all 7 files as whole.
    verify.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), {QStringLiteral("--verify"), m_out->path()});
    QVERIFY(verify.waitForFinished(60000));
    const QString verdict = QString::fromUtf8(verify.readAllStandardOutput());
    QVERIFY2(verify.exitCode() == 0 && verdict.contains(QStringLiteral("7 whole, 0 missing"))
                 && !verdict.contains(QStringLiteral("no ledger")),
             qPrintable(verdict));

    // A non-ASCII subject must survive into the file name; the HTML version's marker text shows
    // which body was printed.
    const QString greeting = pdfText(fileFor(QString::fromUtf8("Grüße aus Köln")));
    QVERIFY2(greeting.contains(QStringLiteral("(HTML-Fassung)")), qPrintable(greeting));
    QVERIFY(greeting.contains(QString::fromUtf8("Jürgen Müller")));

    // The file name shows how the subject is cleaned: each '<', '>' and '/' of "Invoice <b>x</b> &
    // y" becomes a space, giving "Invoice  b x  b  & y". The page itself keeps the subject as
    // literal text.
    const QString invoice = pdfText(fileFor(QStringLiteral("Invoice  b x  b  & y")));
    QVERIFY2(invoice.contains(QStringLiteral("Invoice <b>x</b> & y")), qPrintable(invoice));
    QVERIFY(invoice.contains(QStringLiteral("Invoice 4711")));
    // Text that only a script would produce must be absent from the PDF.
    QVERIFY(!invoice.contains(QStringLiteral("SCRIPTRAN")));

    // The HTML body's absence falls back to the plain body.
    const QString cafe = pdfText(fileFor(QString::fromUtf8("Café crème")));
    QVERIFY(cafe.contains(QString::fromUtf8("le café crème est prêt")));

    // Cyrillic and CJK text must both reach the PDF's text layer.
    const QString russian = pdfText(fileFor(QString::fromUtf8("Привет")));
    QVERIFY2(russian.contains(QString::fromUtf8("Здравствуйте")), qPrintable(russian));
    QVERIFY(russian.contains(QString::fromUtf8("你好世界")));

    // The window's PDFs carry the message's files and the message itself, as the batch program's do.
    const QString report = fileFor(QStringLiteral("Quarterly report"));
    // The embedded files must include the attachment and a .eml copy of the message that shares
    // the PDF's base name.
    const QStringList carried = pdfEmbeddedFiles(report).keys();
    QVERIFY2(carried.contains(QStringLiteral("report.bin"))
                 && carried.contains(QFileInfo(report).completeBaseName() + QStringLiteral(".eml")),
             qPrintable(carried.join(QStringLiteral(", "))));

    const QString logo = fileFor(QStringLiteral("Logo draft"));
    QVERIFY(pdfText(logo).contains(QStringLiteral("Marmalade colour")));
    QProcess images;
    // pdfimages -list prints a header line and a rule, then one line per image, so the third line
    // is the first image.
    images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), logo});
    images.waitForFinished(30000);
    const QStringList imageLines =
        QString::fromUtf8(images.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(imageLines.size() >= 3, qPrintable(imageLines.join('\n'))); // header, rule, at least one image
    QVERIFY(imageLines.at(2).contains(QStringLiteral("image")));
}

void TestExport::exportAllIntoOnePdf()
{
    m_window->rows().setChecked(5, false);
    PreviewWindow *preview = openPreview();
    QVERIFY(preview);
    // ExportBundle writes a single PDF for all ticked messages instead of one per message.
    QVERIFY(runExport(preview, PreviewWindow::ExportBundle));
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done!")});
    const QStringList files = pdfs();
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().startsWith(QStringLiteral("E-mail ")), qPrintable(files.first()));
    const QString words = pdfText(m_out->filePath(files.first()));
    // The bundle opens with a contents page that counts the 7 ticked messages; the unticked row
    // must not appear.
    QVERIFY(words.startsWith(QStringLiteral("Contents\n7 messages")));
    QVERIFY(words.contains(QStringLiteral("Albatross")) && !words.contains(QStringLiteral("Malformed header test")));
    QProcess verify;
    verify.start(QStringLiteral(VOSTRELLE_EXPORT_PROGRAM), {QStringLiteral("--verify"), m_out->path()});
    QVERIFY(verify.waitForFinished(60000));
    const QString verdict = QString::fromUtf8(verify.readAllStandardOutput());
    // The ledger counts the one bundle as a single whole file.
    QVERIFY2(verify.exitCode() == 0 && verdict.contains(QStringLiteral("1 whole, 0 missing")), qPrintable(verdict));
}

void TestExport::exportedBeforeIsPassedOverAndNamesTakeTheMessagesDate()
{
    MessageListModel &rows = m_window->rows();
    m_window->deselectAll();
    // Only rows 0 and 1 are ticked, so the first run writes 2 files.
    rows.setChecked(0, true);
    rows.setChecked(1, true);
    PreviewWindow *preview = openPreview();
    QVERIFY(runExport(preview, PreviewWindow::ExportAll));
    QCOMPARE(pdfs().size(), 2);
    QAction *openFolder = preview->findChild<QAction *>(QStringLiteral("openFolderAction"));
    // The open-folder action appears only after a run has written files; it hands the folder's
    // file URL to the opener fake.
    QVERIFY(openFolder->isVisible());
    openFolder->trigger();
    QCOMPARE(m_env->opener.opened, QStringList {QUrl::fromLocalFile(m_out->path()).toString()});
    // The choices in the preview's toolbar, kept for the next time.
    preview->findChild<QAction *>(QStringLiteral("skipExportedAction"))->trigger();
    preview->findChild<QAction *>(QStringLiteral("nameDateAction"))->trigger();
    SettingsStore kept(m_env->configDir.path());
    QCOMPARE(kept.read("Quorvane", "Vostrelle", "Skip Exported"), QStringLiteral("1"));
    QCOMPARE(kept.read("Quorvane", "Vostrelle", "Name By Message Date"), QStringLiteral("1"));
    // Row 2 is added and exportSelected refreshes the open preview with 3 messages, 2 of them
    // already exported.
    rows.setChecked(2, true);
    m_window->exportSelected();
    m_env->boxes.boxes.clear();
    // The boxes are cleared first, so only this run's "Done!" is counted.
    QVERIFY(runExport(preview, PreviewWindow::ExportAll));
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done!")});
    QCOMPARE(
        preview->findChild<QProgressBar *>("progressBar")->format(),
        QStringLiteral("1 of 1 PDF files were written to %1/; 2 exported before were passed over").arg(m_out->path()));
    const QStringList files = pdfs();
    QCOMPARE(files.size(), 3);
    // With naming by message date on, the stamp comes from the message's own date in local time,
    // not from the time of export.
    const QString stamp = dateStamp(rows.record(2).date.toLocalTime());
    QCOMPARE(files.filter(stamp).size(), 1);
    // The cleaned subject is compared only on its first 10 characters.
    QVERIFY(files.filter(stamp).first().startsWith(cleanSubject(rows.record(2).subject).left(10)));
    // Nothing left to write: said, never a "Done!".
    m_env->boxes.boxes.clear();
    // A third run finds all 3 exported before and writes nothing. This is reported in a single
    // box, and no "Done!" is shown.
    QVERIFY(runExport(preview, PreviewWindow::ExportAll));
    QCOMPARE(m_env->boxes.texts(),
             QStringList {QStringLiteral("All 3 messages were exported to %1/ before; nothing "
                                         "was written.")
                              .arg(m_out->path())});
    QCOMPARE(pdfs().size(), 3);
}

void TestExport::textOnlyUsesThePlainBody()
{
    // The text-only choice in the main window reaches the preview as printAsHtml being false.
    m_window->findChild<QRadioButton *>("textOnlyRadio")->setChecked(true);
    m_window->deselectAll();
    m_window->rows().setChecked(0, true);
    PreviewWindow *preview = openPreview();
    QVERIFY(!preview->printAsHtml);
    QVERIFY(runExport(preview, PreviewWindow::ExportOne));
    // A single export ends with "Done." (full stop), while Export All ends with "Done!".
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done.")});
    // A single export leaves the progress bar at 0.
    QCOMPARE(preview->findChild<QProgressBar *>("progressBar")->value(), 0);
    QCOMPARE(pdfs().size(), 1);
    const QString text = pdfText(m_out->path() + QLatin1Char('/') + pdfs().first());
    QVERIFY(text.contains(QStringLiteral("Zweite Zeile bleibt eine eigene Zeile.")));
    // The HTML version's marker must be absent, which proves the plain body was printed.
    QVERIFY(!text.contains(QStringLiteral("HTML-Fassung")));
    // The plain body keeps its line breaks.
    QVERIFY(text.contains(QString::fromUtf8("für das Fest.\nZweite Zeile")));
}

void TestExport::exportShownNeverOverwrites()
{
    m_window->deselectAll();
    // Only row 6 is ticked, so every run prints the same message under the same chosen name.
    m_window->rows().setChecked(6, true);
    PreviewWindow *preview = openPreview();
    QVERIFY(runExport(preview, PreviewWindow::ExportOne));
    // Three runs on one message give three files: the name, then " (2)" and " (3)". No run
    // overwrites an earlier file.
    QVERIFY(runExport(preview, PreviewWindow::ExportOne));
    QVERIFY(runExport(preview, PreviewWindow::ExportAll));
    QStringList files = pdfs();
    QCOMPARE(files.size(), 3);
    QVERIFY(files[0].startsWith(QStringLiteral("Quarterly report ")));
    // Exactly two of the three names carry a number suffix.
    QCOMPARE(files.filter(QStringLiteral(" (2).pdf")).size() + files.filter(QStringLiteral(" (3).pdf")).size(), 2);
    for (const QString &f : files)
        QVERIFY(pdfText(m_out->path() + QLatin1Char('/') + f).contains(QStringLiteral("Albatross")));
    // Another program takes the chosen name between the choice and the writing: the next
    // free name serves, the other program's file stays as it was.
    QString taken;
    // The chosen output path is written to the settings under the key "OutputFile" before the PDF
    // is written. Hooking that write lets the test create the file in between, and only on the
    // first such write, since taken is set then.
    connect(m_env->settings.get(), &SettingsStore::valueWritten, this,
            [&](const QString &, const QString &, const QString &key, const QString &value) {
                if (key != QStringLiteral("OutputFile") || !taken.isEmpty())
                    return;
                taken = value;
                QFile other(value);
                other.open(QIODevice::WriteOnly);
                other.write("someone else's");
            });
    // This run's chosen name is taken by the file the hook created, so the export must pick
    // another free name.
    QVERIFY(runExport(preview, PreviewWindow::ExportOne));
    QVERIFY(!taken.isEmpty());
    QFile other(taken);
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("someone else's"));
    // Five files: the three earlier PDFs, the other program's file, and the new PDF under the next
    // free name.
    QCOMPARE(pdfs().size(), 5);
    QVERIFY(pdfText(preview->lastPdfPath()).contains(QStringLiteral("Albatross")));
    QVERIFY(preview->lastPdfPath() != taken);
}

void TestExport::previousAndNextStopAtTheEnds()
{
    PreviewWindow *preview = openPreview();
    QSignalSpy beeps(preview, &PreviewWindow::beeped);
    // The preview opens on message 1, so Previous beeps once and stays there instead of wrapping
    // around.
    preview->runCommand(PreviewWindow::Previous);
    QCOMPARE(beeps.size(), 1);
    QCOMPARE(preview->currentIndex(), 1);
    // Six Next commands reach message 7.
    for (int i = 0; i < 6; ++i)
        preview->runCommand(PreviewWindow::Next);
    preview->show();
    // The window is shown and made active so that the key click below reaches it.
    QApplication::setActiveWindow(preview);
    // Page Down does the same as Next, which takes the preview to the last of the 8 messages.
    QTest::keyClick(preview, Qt::Key_PageDown);
    QCOMPARE(preview->currentIndex(), 8);
    QCOMPARE(preview->findChild<QProgressBar *>("progressBar")->format(), QStringLiteral("Message 8 of 8"));
    QCOMPARE(beeps.size(), 1);
    // Next at the last message beeps a second time and stays there.
    preview->runCommand(PreviewWindow::Next);
    QCOMPARE(beeps.size(), 2);
    QCOMPARE(preview->currentIndex(), 8);
    preview->runCommand(4); // the separator does nothing
    QCOMPARE(preview->currentIndex(), 8);
    // No message box is shown at either end; the beep is the only signal.
    QVERIFY(m_env->boxes.boxes.isEmpty());
}

void TestExport::previewKeepsTheSizeItWasLeftAt()
{
    PreviewWindow *preview = openPreview();
    QVERIFY(preview->isVisible());
    // The window system may apply the resize later, hence the retrying comparison.
    preview->resize(610, 420);
    QTRY_COMPARE(preview->size(), QSize(610, 420));
    preview->close(); // and gone: it is deleted on close
    QTRY_VERIFY(!m_window->previewWindow());
    // The reopened preview is a new window, so the size can only come from what the closed one
    // stored.
    QCOMPARE(openPreview()->size(), QSize(610, 420));
}

void TestExport::fullDiskEndsExportAllWithOneSummary()
{
    // A file system of 48 KB: room for a PDF or two, not for eight.
    const SmallFileSystem small(QStringLiteral("48k"));
    // When mounting is not allowed, the test is skipped rather than failed.
    if (!small.mounted())
        QSKIP("a small file system needs mount rights (root)");
    // The field is changed before the preview opens, so the preview takes the small file system as
    // its folder.
    m_window->findChild<QLineEdit *>("folderEdit")->setText(small.path() + QLatin1Char('/'));
    const bool allWritten = runExport(openPreview(), PreviewWindow::ExportAll);
    const qsizetype written = small.pdfs().size();
    QVERIFY(!allWritten);
    QVERIFY(written < 8);
    // A full disk must produce a single summary box, not one box per failed file.
    QCOMPARE(m_env->boxes.boxes.size(), 1); // one summary, no "Done!"
    const QString summary = m_env->boxes.boxes.first().text;
    QVERIFY2(summary.contains(QStringLiteral("the disk is full")), qPrintable(summary));
    // Only the pages already printing fail with it: the rest are not rendered to fail alike.
    const QRegularExpressionMatch failed = QRegularExpression(QStringLiteral("; (\\d+) failed:")).match(summary);
    QVERIFY2(failed.hasMatch(), qPrintable(summary));
    // At most the number of pipeline lanes plus one may fail: the pages already in progress when
    // the disk filled.
    QVERIFY2(failed.captured(1).toInt() <= ExportPipeline::defaultLanes() + 1, qPrintable(summary));
    // Written plus failed stays under 8, so at least one message was never tried.
    QVERIFY(written + failed.captured(1).toInt() < 8);
}

void TestExport::missingFolderIsReportedNotDone_data()
{
    // Both Export All and single export must refuse a missing folder in the same way.
    QTest::addColumn<int>("command");
    QTest::newRow("Export All") << int(PreviewWindow::ExportAll);
    QTest::newRow("Export To PDF") << int(PreviewWindow::ExportOne);
}

void TestExport::missingFolderIsReportedNotDone()
{
    QFETCH(int, command);
    m_window->deselectAll();
    m_window->rows().setChecked(0, true);
    m_window->rows().setChecked(2, true);
    PreviewWindow *preview = openPreview();
    // The folder is mended in the main window while the preview is open: the preview's next
    // export takes the folder the field names now.
    auto *folder = m_window->findChild<QLineEdit *>("folderEdit");
    // The field is changed after the preview opened; the preview must read the field again for
    // each export.
    folder->setText(m_out->path() + QStringLiteral("/missing/"));
    QSignalSpy finished(preview, &PreviewWindow::exportFinished);
    preview->runCommand(command);
    // No wait is used: the refusal is emitted inside runCommand, before anything is rendered.
    QCOMPARE(finished.size(), 1); // refused before anything is rendered
    QCOMPARE(finished[0][0].toBool(), false);
    QCOMPARE(m_env->boxes.count(QStringLiteral("Done!")), 0);
    QCOMPARE(m_env->boxes.boxes.size(), 1);
    // A missing folder is shown as a warning that names the folder, never as a "Done!".
    QCOMPARE(m_env->boxes.boxes[0].style, BoxKind::Warning);
    QVERIFY(m_env->boxes.boxes[0].text.contains(m_out->path() + QStringLiteral("/missing/")));
    QVERIFY(m_env->boxes.boxes[0].text.contains(QStringLiteral("does not exist")));
    QVERIFY(pdfs().isEmpty());
    // Once the folder exists, the same preview and command succeed and write into it.
    QVERIFY(QDir().mkpath(m_out->filePath(QStringLiteral("missing"))));
    QVERIFY(runExport(preview, command));
    QVERIFY(!QDir(m_out->filePath(QStringLiteral("missing"))).isEmpty());
}

void TestExport::largePageAndHangingImage()
{
    // A picture of noise: its data: address alone makes the page larger than 2 MB.
    QImage noise(900, 900, QImage::Format_RGB32);
    // Random pixels keep the PNG from compressing. The 900 by 900 pixels at 4 bytes each are about
    // 3.2 MB of raw data, which grows further when base64-encoded.
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, QRandomGenerator::global()->generate());
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    noise.save(&png, "PNG");
    MessageRecord large;
    large.subject = QStringLiteral("Large page");
    large.date = QDateTime::currentDateTime();
    large.content.shownParts = {ShownPart::html(QStringLiteral("<p>START-OF-PAGE</p><img src=\"data:image/png;base64,")
                                                + QString::fromLatin1(png.data().toBase64())
                                                + QStringLiteral("\" width=\"300\"><p>END-OF-PAGE</p>"))};
    // Checks that the composed body really passes the 2 MB threshold the test is about.
    QVERIFY(bodyHtml(large.content.shownParts).size() > 2 * 1024 * 1024);

    // A server that takes the connection and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    int connections = 0;
    QList<QTcpSocket *> held;
    // Every incoming socket is counted and kept open in held, so a fetch would hang instead of
    // failing quickly. The sockets are freed at the end of the test.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection()) {
            ++connections;
            held << s;
        }
    });
    // The copy keeps the subject's date; only the subject and the body change.
    MessageRecord hanging = large;
    hanging.subject = QStringLiteral("Hanging image");
    hanging.content.shownParts = {
        ShownPart::html(QStringLiteral("<p>BEFORE-HANG</p><img src=\"http://127.0.0.1:%1/hang.png\"><p>AFTER-HANG</p>")
                            .arg(silent.serverPort()))};

    // The current printer is set to the PDF writer, since this preview is built directly and not
    // opened from the main window.
    m_env->printers.current = pdfWriterName();
    PreviewWindow preview(m_env->services(), m_window->pageLayout());
    preview.pdfFolder = m_out->path();
    // A short load limit, so the page with the image that never arrives cannot hold up the run for
    // long.
    preview.setLoadLimit(1500);
    preview.showMessages(
        {std::make_shared<const MessageRecord>(large), std::make_shared<const MessageRecord>(hanging)});
    QVERIFY(runExport(&preview, PreviewWindow::ExportAll));
    QCOMPARE(m_env->boxes.texts(), QStringList {QStringLiteral("Done!")});
    // Zero connections shows the remote image was blocked outright, not merely timed out.
    QCOMPARE(connections, 0); // a message page fetches nothing from the network
    const QStringList files = pdfs();
    QCOMPARE(files.size(), 2);
    const QString largeText = pdfText(m_out->filePath(files.filter(QStringLiteral("Large page")).value(0)));
    QVERIFY(largeText.contains(QStringLiteral("START-OF-PAGE")) && largeText.contains(QStringLiteral("END-OF-PAGE")));
    const QString hangText = pdfText(m_out->filePath(files.filter(QStringLiteral("Hanging image")).value(0)));
    // Text on both sides of the blocked image is still printed.
    QVERIFY(hangText.contains(QStringLiteral("BEFORE-HANG")) && hangText.contains(QStringLiteral("AFTER-HANG")));
    qDeleteAll(held);
}

void TestExport::closingDuringExportAllStopsAfterTheMessageInHand_data()
{
    // The same stop path is taken either by closing the window or by pressing Stop.
    QTest::addColumn<bool>("close");
    QTest::newRow("window closed") << true;
    QTest::newRow("Stop") << false;
}

void TestExport::closingDuringExportAllStopsAfterTheMessageInHand()
{
    QFETCH(bool, close);
    bool stoppingShown = false;
    // QPointer, because a closed preview may delete itself while the test still holds it.
    QPointer<PreviewWindow> preview = openPreview();
    QSignalSpy finished(preview.data(), &PreviewWindow::exportFinished);
    // Close the window, or press Stop, as soon as the first PDF is written.
    connect(preview->findChild<ExportPipeline *>(), &ExportPipeline::exported, preview.data(), [&] {
        if (preview && preview->isVisible() && close)
            preview->close();
        else if (preview && preview->findChild<QAction *>(QStringLiteral("stopAction"))->isVisible()) {
            preview->findChild<QAction *>(QStringLiteral("stopAction"))->trigger();
            // The "Stopping…" text must show while the stop waits for the messages already in
            // progress.
            stoppingShown = preview->findChild<QProgressBar *>("progressBar")->format().startsWith("Stopping…");
        }
    });
    preview->show();
    preview->runCommand(PreviewWindow::ExportAll);
    // The Stop action is visible only while a run is going on.
    QVERIFY(preview->findChild<QAction *>(QStringLiteral("stopAction"))->isVisible());
    QVERIFY(finished.wait(60000));
    // A stopped run reports failure even though some files were written.
    QCOMPARE(finished.first().first().toBool(), false);
    if (close) {
        QTRY_VERIFY(!preview || !preview->isVisible());
        // The preview deletes itself on close, but only after the run it was doing has ended.
        QTRY_VERIFY(!preview); // deleted on close once the run had ended
    } else {
        QVERIFY(preview->isVisible());
        QVERIFY(!preview->findChild<QAction *>(QStringLiteral("stopAction"))->isVisible());
        QVERIFY(stoppingShown);
    }
    // The first message, and those in hand beside it when the window closed (printing in a lane,
    // or printed and waiting to be written while the next page loads there); never all of them.
    const qsizetype written = pdfs().size();
    // At least the first PDF was written, and the run stopped short of all 8 listed rows.
    QVERIFY2(written >= 1 && written < m_window->rows().rowCount(), qPrintable(pdfs().join(QLatin1Char(','))));
    QCOMPARE(m_env->boxes.count(QStringLiteral("Done!")), 0);
    // What the stop left untried is said.
    QCOMPARE(m_env->boxes.texts().size(), 1);
    // The one summary gives the number written, out of 8, and the number never tried, which must
    // be between 1 and 7.
    QVERIFY2(m_env->boxes.texts().first().contains(QRegularExpression(
                 QStringLiteral("^Export stopped: %1 of 8 PDF files were written to %2/; [1-7] were not tried\\.$")
                     .arg(written)
                     .arg(QRegularExpression::escape(m_out->path())))),
             qPrintable(m_env->boxes.texts().first()));
}

void TestExport::chosenPageLayoutAppliesToLaterPrints()
{
    // Reads the "Page size:" line of pdfinfo's output, for example "595.28 x 841.89 pts (A4)", and
    // returns the text after the label.
    auto pageSize = [](const QString &pdf) {
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        info.waitForFinished(30000);
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        return out.section(QStringLiteral("Page size:"), 1, 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    };
    m_window->deselectAll();
    m_window->rows().setChecked(6, true);
    PreviewWindow *preview = openPreview();
    QVERIFY(runExport(preview, PreviewWindow::ExportOne));
    // Before any Page Setup, the layout is A4.
    QVERIFY(pageSize(m_out->filePath(pdfs().value(0))).contains(QStringLiteral("(A4)")));
    // What Page Setup hands over: A5 across.
    m_window->pageLayout() = QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10));
    QVERIFY(runExport(preview, PreviewWindow::ExportOne));
    // The second print of the same message gets the " (2)" name.
    const QString second = pdfs().filter(QStringLiteral(" (2).pdf")).value(0);
    QVERIFY(!second.isEmpty());
    // A5 across is 595.3 x 419.5 points; the engine rounds to whole device pixels.
    const QString size = pageSize(m_out->filePath(second));
    // In "W x H pts", the width is the first space-separated field and the height is the third.
    const double width = size.section(QLatin1Char(' '), 0, 0).toDouble();
    const double height = size.section(QLatin1Char(' '), 2, 2).toDouble();
    QVERIFY2(qAbs(width - 595.3) < 2 && qAbs(height - 419.5) < 2, qPrintable(size));
}

// A pipeline of its own, each page in a view of the test's.
struct TestPipeline {
    // Every page of the pipeline is created in this profile, and the profile must outlive them.
    QWebEngineProfile profile;
    // One view per page handed over by the pipeline, so each page has a widget to live in.
    std::vector<std::unique_ptr<QWebEngineView>> views;
    QWebEnginePage *page = nullptr; // the first lane's
    std::unique_ptr<ExportPipeline> pipeline;
    // `helper`: the pages render in the render helper's process.
    explicit TestPipeline(int lanes = 1, bool helper = false)
    {
        // Receives each page the renderer or the pipeline creates. It records the first page and
        // gives every page a view of its own.
        auto host = [this](QWebEnginePage *p) {
            page = page ? page : p;
            views.push_back(std::make_unique<QWebEngineView>());
            views.back()->setPage(p);
        };
        PageRenderer *renderer = nullptr;
        // In helper mode, rendering happens in a separate program with the given number of lanes;
        // otherwise it happens in this process, on pages of the test's profile.
        if (helper)
            renderer = new ChildRenderer(ChildRenderer::helperProgram(), lanes);
        else
            renderer = new LocalRenderer(&profile, lanes, host);
        // The pipeline shares the profile and the host callback with the renderer.
        pipeline = std::make_unique<ExportPipeline>(&profile, renderer, host);
    }
    ~TestPipeline() { pipeline.reset(); } // its pages go before the profile
    // `body`: HTML, or plain text when the pipeline prints text.
    void add(const QString &body, const QString &target, bool plain = false)
    {
        auto message = std::make_shared<MessageRecord>();
        // The subject is the target's base name, for example "fell" for "fell.pdf".
        message->subject = QFileInfo(target).completeBaseName();
        message->date = QDateTime::currentDateTime();
        if (plain)
            message->content.plainTextBody = body;
        else
            message->content.shownParts = {ShownPart::html(body)};
        // Each job carries its message and a function that returns its target path.
        pipeline->add({message, [target] { return target; }});
    }
};

void TestExport::pagesPrintSideBySideAndAreWrittenInOrder()
{
    // The first page takes longer to print than the second, which waits to be written.
    TestPipeline two(2);
    QSignalSpy exported(two.pipeline.get(), &ExportPipeline::exported);
    const QString target = m_out->filePath(QStringLiteral("Same name.pdf"));
    // 20000 repeated lines make the first page slow to print, so the second finishes printing
    // first.
    two.add(QStringLiteral("<p>FIRST</p>") + QStringLiteral("<p>a line to lay out</p>").repeated(20000), target);
    // Both jobs target the same name. Written in order, the first takes the bare name and the
    // second takes " (2)".
    two.add(QStringLiteral("<p>SECOND</p>"), target);
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 2, 90000);
    QVERIFY(pdfText(target).contains(QStringLiteral("FIRST")));
    QVERIFY(pdfText(m_out->filePath(QStringLiteral("Same name (2).pdf"))).contains(QStringLiteral("SECOND")));
}

void TestExport::abandonedJobLeavesNoFile()
{
    TestPipeline lane;
    QSignalSpy exported(lane.pipeline.get(), &ExportPipeline::exported);
    const QString given = m_out->filePath(QStringLiteral("given up.pdf"));
    // Given up while it prints: what the engine delivers afterwards is dropped.
    connect(
        lane.page, &QWebEnginePage::loadFinished, this, [&] { lane.pipeline->abandon(); }, Qt::SingleShotConnection);
    lane.add(QStringLiteral("<p>ABANDONED</p>"), given);
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 1, 20000);
    // The abandoned job reports a single failed result.
    QCOMPARE(exported.first().at(1).value<ExportResult>().ok, false);
    // The extra wait shows that whatever the engine delivers later is neither reported nor
    // written.
    QTest::qWait(3000);
    QCOMPARE(exported.size(), 1);
    QVERIFY(!QFile::exists(given));

    const QString kept = m_out->filePath(QStringLiteral("kept.pdf"));
    // The pipeline keeps working after an abandon; the next job is written at its own path.
    lane.add(QStringLiteral("<p>KEPT</p>"), kept);
    QVERIFY(exported.wait(20000));
    const ExportResult written = exported.last().at(1).value<ExportResult>();
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(written.path, kept);
    QVERIFY(pdfText(kept).contains(QStringLiteral("KEPT")));
}

void TestExport::closingDuringAPrintEndsAtOnce()
{
    MessageRecord longText;
    longText.subject = QStringLiteral("Eleven hundred pages");
    longText.date = QDateTime::currentDateTime();
    // 60000 lines of plain text make a print that lasts long enough to be interrupted.
    longText.content.plainTextBody = QStringLiteral("A line of a very long message.\n").repeated(60000);
    m_env->printers.current = pdfWriterName();
    QPointer<PreviewWindow> preview = new PreviewWindow(m_env->services(), m_window->pageLayout());
    // With WA_DeleteOnClose, closing the window also deletes it; the QPointer detects that.
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->pdfFolder = m_out->path();
    // Printing as text, so the long plain body is what gets printed.
    preview->printAsHtml = false;
    preview->showMessages({std::make_shared<const MessageRecord>(longText)});
    QVERIFY(QTest::qWaitFor([&] { return !preview->browserBusy(); }, 60000));
    QSignalSpy finished(preview.data(), &PreviewWindow::exportFinished);
    QElapsedTimer sinceClose;
    // The window is closed 500 ms into the print, and the closing time is recorded.
    QTimer::singleShot(500, preview.data(), [&] {
        sinceClose.start();
        preview->close();
    });
    preview->runCommand(PreviewWindow::ExportOne);
    QVERIFY(finished.wait(30000));
    // The run must report its end within 1 s of the close, without waiting for the print to
    // finish.
    QVERIFY2(sinceClose.isValid() && sinceClose.elapsed() < 1000, qPrintable(QString::number(sinceClose.elapsed())));
    QCOMPARE(finished.first().first().toBool(), false);
    QTRY_VERIFY(!preview);
    // Waits past the point where the engine could still deliver the PDF, to show the abandoned
    // file never appears.
    QTest::qWait(3000);
    QCOMPARE(pdfs(), QStringList()); // the job given up never writes its file
    QCOMPARE(m_env->boxes.count(QStringLiteral("Done.")), 0);
}

void TestExport::renderingThatFallsCostsOnlyTheMessageInHand_data()
{
    // Each row sets where rendering happens, which signal is sent, and the reason expected in the
    // text fallback.
    QTest::addColumn<bool>("helper"); // the pages render in the helper, else in this process
    QTest::addColumn<int>("signal"); // to the helper, else to the page's renderer
    QTest::addColumn<QString>("reason"); // empty: printed as text to begin with
    QTest::newRow("renderer killed") << false << int(SIGKILL) << QStringLiteral("its renderer stopped");
    QTest::newRow("helper trapped") << true << int(SIGTRAP) << QStringLiteral("its rendering process stopped");
    QTest::newRow("helper killed") << true << int(SIGKILL) << QStringLiteral("its rendering process stopped");
    // SIGSTOP freezes the helper without ending it, so only the time limits can catch it.
    QTest::newRow("helper hung") << true << int(SIGSTOP) << QStringLiteral("it did not print in time");
    // In plain rows, printAsHtml is off, so the failed message goes out as text with no reason
    // recorded.
    QTest::newRow("helper killed printing text") << true << int(SIGKILL) << QString();
    QTest::newRow("helper hung printing text") << true << int(SIGSTOP) << QString();
}

void TestExport::renderingThatFallsCostsOnlyTheMessageInHand()
{
    QFETCH(bool, helper);
    QFETCH(int, signal);
    QFETCH(QString, reason);
    TestPipeline lane(1, helper);
    PageRenderer *renderer = lane.pipeline->renderer();
    if (helper)
        qobject_cast<ChildRenderer *>(renderer)->setAllowance(10000);
    lane.pipeline->setPrintLimit(10000);
    // An empty reason means the row prints plain text from the start.
    lane.pipeline->setPrintAsHtml(!reason.isEmpty());
    QSignalSpy exported(lane.pipeline.get(), &ExportPipeline::exported);
    // Eleven hundred pages keep the renderer printing for seconds: it falls meanwhile.
    connect(
        renderer, &PageRenderer::loaded, this,
        [&] {
            // 300 ms after the first page loads, the signal goes to the helper's process or to the
            // in-process page's renderer process, while the long print is still running.
            QTimer::singleShot(300, renderer, [&] {
                ::kill(pid_t(helper ? qobject_cast<ChildRenderer *>(renderer)->processId()
                                    : lane.page->renderProcessPid()),
                       signal);
            });
        },
        Qt::SingleShotConnection);
    const bool plain = reason.isEmpty();
    lane.add(plain ? QStringLiteral("A line of a long message.\n").repeated(20000)
                   : QStringLiteral("<p>A line of a long message.</p>").repeated(60000),
             m_out->filePath(QStringLiteral("fell.pdf")), plain);
    lane.add(plain ? QStringLiteral("THE NEXT MESSAGE") : QStringLiteral("<p>THE NEXT MESSAGE</p>"),
             m_out->filePath(QStringLiteral("next.pdf")), plain);
    // Both jobs must end, the fallen one included, before the results are read.
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 2, 120000);
    // The message in hand is written as text, saying why; the next one as it looks.
    const ExportResult fell = exported.first().at(1).value<ExportResult>();
    QVERIFY2(fell.ok, qPrintable(fell.error));
    // asText holds the reason the message fell back to text; it stays empty when text was the
    // chosen format.
    QCOMPARE(fell.asText, reason);
    const QString text = pdfText(fell.path).simplified();
    // A fallback page carries a note giving the reason, while a plain page carries the body
    // itself.
    QVERIFY2(text.contains(reason.isEmpty() ? QStringLiteral("A line of a long message.")
                                            : QStringLiteral("could not be printed (%1).").arg(reason)),
             qPrintable(text.left(400)));
    const ExportResult next = exported.last().at(1).value<ExportResult>();
    // The next message is printed normally, so only the message in progress paid for the crash.
    QVERIFY2(next.ok && next.asText.isEmpty(), qPrintable(next.error + next.asText));
    QVERIFY(pdfText(next.path).contains(QStringLiteral("THE NEXT MESSAGE")));
}

void TestExport::pagesInTheHelperWhenItFallsGoAgainAsTheyLook()
{
    // Two long pages print side by side when the helper is killed, while a short third one,
    // printed, waits for them to be written: which of the two brought the helper down is not
    // known, so each goes again alone, and neither did. The third holds no page in the engine
    // (waiting for it hung the run).
    TestPipeline three(3, true);
    auto *helper = qobject_cast<ChildRenderer *>(three.pipeline->renderer());
    QSignalSpy exported(three.pipeline.get(), &ExportPipeline::exported);
    QSignalSpy loaded(helper, &PageRenderer::loaded);
    QSignalSpy printed(helper, &PageRenderer::printed);
    // Loaded signals carry the job index, so indexes 0 and 1 are the two long pages. The helper is
    // killed only when both have loaded and the short job, index 2, is the single one printed.
    auto killWhenAllAreIn = [&] {
        const bool longOnesIn =
            std::count_if(loaded.begin(), loaded.end(), [](const QList<QVariant> &l) { return l.first().toInt() < 2; })
            == 2;
        if (longOnesIn && printed.size() == 1 && printed.first().first().toInt() == 2)
            ::kill(pid_t(helper->processId()), SIGKILL);
    };
    // Connected to both signals, so the check runs on whichever event completes the condition.
    connect(helper, &PageRenderer::loaded, this, killWhenAllAreIn);
    connect(helper, &PageRenderer::printed, this, killWhenAllAreIn);
    for (const QString &name : {QStringLiteral("one.pdf"), QStringLiteral("two.pdf")})
        three.add(QStringLiteral("<p>A line of a long message.</p>").repeated(15000), m_out->filePath(name));
    three.add(QStringLiteral("<p>SHORT</p>"), m_out->filePath(QStringLiteral("three.pdf")));
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 3, 120000);
    // Three first loads, plus at least a second load for each of the two long pages.
    QVERIFY(loaded.size() >= 5); // loaded again
    for (const QList<QVariant> &each : exported) {
        const ExportResult result = each.at(1).value<ExportResult>();
        // Every result is a normal print. Neither long page fell back to text, since neither
        // caused the crash.
        QVERIFY2(result.ok && result.asText.isEmpty(), qPrintable(result.error + result.asText));
    }
}

void TestExport::linksOpenOutsideAndNeverReplaceTheMessage()
{
    MessageRecord links;
    links.subject = QStringLiteral("Links");
    links.date = QDateTime::currentDateTime();
    // The meta refresh would send the page away at once, and the link offers a second way out.
    links.content.shownParts = {
        ShownPart::html(QStringLiteral("<meta http-equiv=\"refresh\" content=\"0; url=https://example.org/away\">"
                                       "<p>MESSAGE-TEXT</p><a href=\"https://example.org/x\">a link</a>"))};
    m_env->printers.current = pdfWriterName();
    PreviewWindow preview(m_env->services(), m_window->pageLayout());
    preview.pdfFolder = m_out->path();
    preview.showMessages({std::make_shared<const MessageRecord>(links)});
    QVERIFY(QTest::qWaitFor([&] { return !preview.browserBusy(); }, 20000));
    QTest::qWait(1500); // time for the refresh to try
    // After the refresh had time to fire, the browser is still on the message page's own scheme.
    QCOMPARE(preview.browser()->url().scheme(), QString::fromLatin1(PageSchemeHandler::schemeName()));
    auto *page = qobject_cast<MessagePage *>(preview.browser()->page());
    QVERIFY(page);
    // A clicked link of any scheme is refused inside the view. Only the https and mailto links
    // reach the opener; the javascript and file URLs are dropped without being opened.
    for (const char *url :
         {"https://example.org/x", "mailto:a@example.org", "javascript:alert(1)", "file:///etc/passwd"})
        QVERIFY(!page->acceptNavigationRequest(QUrl(QString::fromLatin1(url)),
                                               QWebEnginePage::NavigationTypeLinkClicked, true));
    QCOMPARE(m_env->opener.opened, (QStringList {"https://example.org/x", "mailto:a@example.org"}));
    // Refusing navigation does not stop the page from printing.
    QVERIFY(runExport(&preview, PreviewWindow::ExportOne));
    QCOMPARE(pdfs().size(), 1);
    QVERIFY(pdfText(m_out->filePath(pdfs().first())).contains(QStringLiteral("MESSAGE-TEXT")));
}

void TestExport::missingTemplateIsReported()
{
    PreviewWindow preview(m_env->services(), m_window->pageLayout());
    // The composer's template path does not exist.
    preview.setComposer(std::make_shared<PageComposer>(m_out->filePath(QStringLiteral("missing.tmp"))));
    preview.showMessages({std::make_shared<const MessageRecord>()});
    // Showing one message gives a single box that names where composing failed.
    QCOMPARE(m_env->boxes.boxes.size(), 1);
    QVERIFY2(m_env->boxes.boxes[0].text.contains(QStringLiteral("frmViewProperties.CreateHTMLFile at line 1")),
             qPrintable(m_env->boxes.boxes[0].text));
    QVERIFY(preview.browser()->url().isEmpty()); // nothing else shown in its place
}

// Fails to compose the page of one message, as a template that cannot be read would.
class FailingComposer : public PageComposer {
public:
    explicit FailingComposer(QString subject) : m_subject(std::move(subject)) { }
    // Throws for the chosen subject only, and composes every other message as the base class does.
    ComposedPage compose(const MessageRecord &record, bool printAsHtml, const PartUrls &urls,
                         bool remote) const override
    {
        if (record.subject == m_subject)
            throw AppError(QStringLiteral("Permission denied"));
        return PageComposer::compose(record, printAsHtml, urls, remote);
    }

private:
    QString m_subject;
};

void TestExport::pageThatCannotBeComposedIsNotPrinted()
{
    // Three messages, each with its own marker text, so a page written under the wrong name would
    // be caught.
    std::vector<MessageRef> messages;
    for (const char *subject : {"First", "Second", "Third"}) {
        auto m = std::make_shared<MessageRecord>();
        m->subject = QString::fromLatin1(subject);
        m->date = QDateTime::currentDateTime();
        m->content.shownParts = {ShownPart::html(QStringLiteral("<p>BODY OF %1</p>").arg(m->subject.toUpper()))};
        messages.push_back(m);
    }
    m_env->printers.current = pdfWriterName();
    PreviewWindow preview(m_env->services(), m_window->pageLayout());
    preview.pdfFolder = m_out->path();
    preview.setComposer(std::make_shared<FailingComposer>(QStringLiteral("Second")));
    preview.showMessages(messages);
    // The run reports failure because one message could not be composed, yet the other two are
    // still written.
    QVERIFY(!runExport(&preview, PreviewWindow::ExportAll));
    // The failed message has no file; no other message's page was saved under its name.
    const QStringList files = pdfs();
    QCOMPARE(files.size(), 2);
    QVERIFY(files.filter(QStringLiteral("Second")).isEmpty());
    QVERIFY(pdfText(m_out->filePath(files.filter(QStringLiteral("First")).value(0)))
                .contains(QStringLiteral("BODY OF FIRST")));
    QVERIFY(pdfText(m_out->filePath(files.filter(QStringLiteral("Third")).value(0)))
                .contains(QStringLiteral("BODY OF THIRD")));
    // A single box names the failed subject and the error text the composer threw.
    QCOMPARE(m_env->boxes.boxes.size(), 1);
    QVERIFY2(m_env->boxes.boxes[0].text.contains(QStringLiteral("\"Second\" could not be composed: Permission denied")),
             qPrintable(m_env->boxes.boxes[0].text));
}

void TestExport::messageWhoseBytesAreGoneIsNotExported()
{
    // The list keeps the messages' bytes in its spool folder, not in memory; one that went
    // missing there fails its message rather than give an empty page or a PDF without it.
    MessageListModel &rows = m_window->rows();
    m_window->deselectAll();
    rows.setChecked(0, true);
    rows.setChecked(3, true);
    // The record keeps no raw bytes; it points at a spool file and an offset within it.
    const QString spooled = rows.record(3).spoolFile;
    QVERIFY(rows.record(3).raw.isEmpty() && QFile::exists(spooled));
    // The mask covers the group and other bits of Qt's permission flags, so the spool folder must
    // be readable by its owner only.
    QCOMPARE(int(QFileInfo(QFileInfo(spooled).path()).permissions()) & 0x0077, 0); // private
    // The list's messages lie one after another in one file: cut from message 4 on.
    QVERIFY(QFile(spooled).resize(rows.record(3).spoolOffset + 10));
    PreviewWindow *preview = openPreview();
    m_env->boxes.boxes.clear();
    // The boxes were cleared, so only this run's reports are checked.
    QVERIFY(!runExport(preview, PreviewWindow::ExportAll));
    // Only row 0's PDF is written, because row 3's bytes can no longer be read back.
    QCOMPARE(pdfs().size(), 1);
    QVERIFY(pdfs().first().startsWith(cleanSubject(rows.record(0).subject).left(8)));
    QVERIFY2(m_env->boxes.texts().join(QString()).contains(QStringLiteral("could not be read back")),
             qPrintable(m_env->boxes.texts().join(QString())));
    // Rows cleared from the list take their bytes with them.
    const QString kept = rows.record(0).spoolFile;
    // The preview is deleted before the list is cleared, so no preview still refers to the records
    // being removed.
    delete preview;
    m_window->clearList();
    QVERIFY(!QFile::exists(kept));
}

void TestExport::anImapFolderChosenIsListedAndExported()
{
    // An IMAP server whose Sent folder holds a message of its own, as a provider of the user's.
    QTemporaryDir seed;
    const QDir fixtures(TestMailServer::fixtureDir());
    QVERIFY(QDir(seed.path()).mkpath(QStringLiteral("Sent")));
    QVERIFY(
        QFile::copy(fixtures.filePath(QStringLiteral("01-alternative.eml")), seed.filePath(QStringLiteral("a.eml"))));
    QVERIFY(
        QFile::copy(fixtures.filePath(QStringLiteral("05-no-date.eml")), seed.filePath(QStringLiteral("Sent/b.eml"))));
    const TestMailServer server({{QStringLiteral("folders@tarvel.com"), QStringLiteral("secret"), seed.path()}});
    QVERIFY2(server.running(), qPrintable(server.error()));
    // Points the app's config lookup at the test's config directory, so the providers.ini written
    // below is found.
    qputenv("XDG_CONFIG_HOME", m_env->configDir.path().toLocal8Bit());
    QVERIFY(QDir(m_env->configDir.path()).mkpath(QStringLiteral("vostrelle")));
    QFile presets(m_env->configDir.filePath(QStringLiteral("vostrelle/providers.ini")));
    QVERIFY(presets.open(QIODevice::WriteOnly));
    // A provider preset listed as "Here", reaching the IMAP port and CA file of this test's
    // server.
    presets.write(QStringLiteral("[here]\nName=Here\nHost=127.0.0.1\nPort=%1\nProtocol=imap\nCaFile=%2\n")
                      .arg(server.imapPort())
                      .arg(server.caFile())
                      .toUtf8());
    presets.close();
    // Replaces the window built by init, because the presets are read when a window is created.
    m_window = std::make_unique<MainWindow>(m_env->services());
    m_window->load();
    auto *domain = m_window->findChild<QComboBox *>("domainCombo");
    // The preset is chosen by its display name, since its index in the combo is not fixed.
    domain->setCurrentIndex(domain->findText(QStringLiteral("Here")));
    m_window->findChild<QLineEdit *>("accountEdit")->setText(QStringLiteral("folders@tarvel.com"));
    m_window->findChild<QLineEdit *>("passwordEdit")->setText(QStringLiteral("secret"));
    m_window->findChild<QLineEdit *>("folderEdit")->setText(m_out->path() + QStringLiteral("/"));
    QSignalSpy listed(&m_window->listing(), &InboxListing::runFinished);
    m_window->findChild<QPushButton *>("getAllButton")->click();
    QVERIFY(listed.wait(30000));
    auto *folders = m_window->findChild<QComboBox *>("mailFolderCombo");
    // The folder combo appears once an IMAP account has been listed, with INBOX selected first.
    QVERIFY(folders->isVisibleTo(m_window.get()));
    QCOMPARE(folders->currentText(), QStringLiteral("INBOX"));
    // An index above 0 shows that Sent is listed after INBOX; on failure, the recorded boxes are
    // printed.
    QVERIFY2(folders->findText(QStringLiteral("Sent")) > 0, qPrintable(m_env->boxes.texts().join(',')));
    folders->setCurrentIndex(folders->findText(QStringLiteral("Sent")));
    // Listing again with Sent selected lists only that folder's one message.
    m_window->findChild<QPushButton *>("getAllButton")->click();
    QVERIFY(listed.wait(30000));
    QCOMPARE(m_window->rows().rowCount(), 1);
    // Its PDF goes into the folder's subfolder, as the batch program puts it.
    PreviewWindow *preview = openPreview();
    QVERIFY(preview && runExport(preview, PreviewWindow::ExportAll));
    // The PDF must land in a subfolder named after the mail folder, not at the top of the output
    // folder.
    const QDir sent(m_out->filePath(QStringLiteral("Sent")));
    const QStringList written = sent.entryList({QStringLiteral("*.pdf")});
    QCOMPARE(written.size(), 1);
    QVERIFY(pdfText(sent.filePath(written[0])).contains(QStringLiteral("Message without a date")));
}

VOSTRELLE_GUI_TEST_MAIN(TestExport)
#include "tst_export.moc"
