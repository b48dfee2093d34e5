/*
 * Checks how a failure becomes a warning box: the exact report text built from a description, a
 * place and a step number, and how an ErrorTrap runs numbered steps, reports each thrown AppError
 * through a RecordingMessageBox and carries on with the next step. Each test builds its own
 * recording box and trap, so no state passes between tests.
 */
#include "fakes.h"
#include "app/window/locations.h"
#include "platform/errortrap.h"

#include <QtTest>

class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void reportTextByteForByte();
    void emptyDescriptionStartsWithLineEnd();
    void twoFailuresGiveTwoBoxesInOrderAndTheHandlerGoesOn();
    void failureInCalledProcedureIsReportedAtCallersStep();
};

void TestErrorReport::reportTextByteForByte()
{
    // The report is the description, CR LF, the place followed by "at line" and the step, then CR
    // CR and the support line chosen by the SupportLine value; the expected strings spell out
    // every byte.
    const QString text =
        errorReportText(QStringLiteral("File not found"), Location::ExportSelected, 12, SupportLine::Screenshot);
    QCOMPARE(text,
             QStringLiteral("File not found\r\nin Kestrumb11/7/2013.Form1.PushButton4_Click at line 12\r\r"
                            "Please email screenshot of this message to support@quorvane.com"));
    // EmailOnly drops the screenshot request and keeps only the address line.
    const QString load = errorReportText(QStringLiteral("x"), Location::WindowLoad, 7, SupportLine::EmailOnly);
    QCOMPARE(
        load,
        QStringLiteral("x\r\nin Kestrumb11/7/2013.Form1.Form_Load at line 7\r\rPlease email support@quorvane.com"));
}

void TestErrorReport::emptyDescriptionStartsWithLineEnd()
{
    RecordingMessageBox boxes;
    // An empty QString description still leaves the CR LF, so the text opens with the line end;
    // the place is passed as text ending in a space, which is what separates it from "at line".
    showApplicationError(boxes, QStringLiteral("in Kestrumb11/7/2013.frmViewProperties.Toolbar1_ButtonClick "),
                         SupportLine::Screenshot, QString(), 3);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes[0].text.startsWith(
        QStringLiteral("\r\nin Kestrumb11/7/2013.frmViewProperties.Toolbar1_ButtonClick at line 3")));
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Application Error"));
    QCOMPARE(boxes.boxes[0].style, BoxKind::Warning);
}

void TestErrorReport::twoFailuresGiveTwoBoxesInOrderAndTheHandlerGoesOn()
{
    RecordingMessageBox boxes;
    ErrorTrap trap(boxes, Location::ClearList);
    QStringList ran;
    // Each step runs its lambda inside the trap; a throw ends only that lambda, so the code after
    // the throw in step 2 never runs, yet step 3 still does.
    trap.step(1, [&] { ran << "1"; });
    trap.step(2, [&] {
        throw AppError(QStringLiteral("first"));
        ran << "2";
    });
    trap.step(3, [&] { ran << "3"; });
    trap.step(4, [&] { throw AppError(QStringLiteral("second")); });
    bool condition = true; // a failed test of a condition enters the block it guards
    // The throw comes before the assignment, so condition keeps its true value and step 6 runs.
    trap.step(5, [&] { condition = []() -> bool { throw AppError(QStringLiteral("third")); }(); });
    if (condition)
        trap.step(6, [&] { ran << "6"; });
    QCOMPARE(ran, (QStringList {"1", "3", "6"}));
    QCOMPARE(boxes.boxes.size(), 3);
    QVERIFY(boxes.boxes[0].text.startsWith(QStringLiteral("first\r\n")));
    // Each box names the step that failed, after the place that ClearList stands for.
    QVERIFY(boxes.boxes[0].text.contains(QStringLiteral("PushButton7_Click at line 2\r\r")));
    QVERIFY(boxes.boxes[1].text.startsWith(QStringLiteral("second\r\n")));
    QVERIFY(boxes.boxes[1].text.contains(QStringLiteral("at line 4\r\r")));
    QVERIFY(boxes.boxes[2].text.contains(QStringLiteral("at line 5\r\r")));
    // failures() counts reported steps: three throws give three.
    QCOMPARE(trap.failures(), 3);
}

namespace {
// A procedure without a trap of its own: its failure stops it at once.
void calledProcedure(QStringList &trace)
{
    trace << "before";
    throw AppError(QStringLiteral("inner failure"));
}
} // namespace

void TestErrorReport::failureInCalledProcedureIsReportedAtCallersStep()
{
    RecordingMessageBox boxes;
    ErrorTrap trap(boxes, Location::ChooseFolder);
    QStringList trace;
    // The throw from calledProcedure unwinds through this lambda, so "after call" is skipped and
    // the report names the caller's step 10, not a place inside the procedure.
    trap.step(10, [&] {
        calledProcedure(trace);
        trace << "after call";
    });
    trap.step(11, [&] { trace << "next"; });
    QCOMPARE(trace, (QStringList {"before", "next"}));
    QCOMPARE(boxes.boxes.size(), 1);
    // A trap built without a SupportLine reports here with the screenshot line.
    QCOMPARE(boxes.boxes[0].text,
             QStringLiteral("inner failure\r\nin Kestrumb11/7/2013.Form1.PushButton1_Click at line 10\r\r"
                            "Please email screenshot of this message to support@quorvane.com"));
}

QTEST_GUILESS_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
