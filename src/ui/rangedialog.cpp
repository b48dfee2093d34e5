/*
 * A modal dialog asks for a first and a last message number up to a maximum. Continue records the
 * pair only when it checks out. ask opens the dialog without waiting and passes the caller the
 * range, or nothing, once it closes.
 */
#include "rangedialog.h"
#include "ui_rangedialog.h"
#include "windowhelpers.h"
#include "platform/environment.h"
#include "platform/errortrap.h"
#include "platform/messagebox.h"

namespace {
const QString kContinueLocation = QStringLiteral("in Kestrumb11/7/2013.Form3.PushButton1_Click ");
}

RangeDialog::RangeDialog(MessageBoxService &boxes, qint32 maxMessage, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::RangeDialog>()), m_boxes(boxes), m_maxMessage(maxMessage)
{
    ui->setupUi(this);
    QFont buttonFont = ui->continueButton->font();
    buttonFont.setPointSizeF(11.25);
    ui->continueButton->setFont(buttonFont);
    connect(ui->continueButton, &QPushButton::clicked, this, &RangeDialog::acceptRange);
    // Enter presses Continue; Escape cancels, as in any dialog.
    ui->continueButton->setDefault(true);

    useStandardColors(this);
    setWindowIcon(parent ? parent->windowIcon() : QIcon());
    centerOnScreen(this);
    const QString cursorFile = dataFile(QStringLiteral("HAND-M.CUR"));
    if (fileExists(cursorFile)) {
        try {
            ui->continueButton->setCursor(loadCursorFile(cursorFile));
        } catch (const AppError &) {
            // the designed pointer stays
        }
    }
    // The last box starts at the maximum and gets focus with its text selected, so typing replaces
    // it; Tab then goes to the first box and on to Continue.
    ui->lastEdit->setText(QString::number(maxMessage));
    ui->lastLabel->setText(QStringLiteral("To (Max of %1)").arg(maxMessage));
    setTabOrder(ui->lastEdit, ui->firstEdit);
    setTabOrder(ui->firstEdit, ui->continueButton);
    ui->lastEdit->setFocus();
    ui->lastEdit->selectAll();
}

RangeDialog::~RangeDialog() = default;

void RangeDialog::acceptRange()
{
    ErrorTrap trap(m_boxes, kContinueLocation);
    Outcome<CheckedRange> check = failed({});
    trap.step(1, [&] { check = checkRange(ui->firstEdit->text(), ui->lastEdit->text(), m_maxMessage); });
    // An invalid pair shows the warning and leaves the dialog open for another try; nothing is
    // recorded.
    if (!check.ok()) {
        trap.step(2, [&] { m_boxes.show(check.text(), BoxKind::Warning); });
        return;
    }
    // The range and flag are set before accept, because accept emits finished, and the handler in
    // ask reads them there.
    trap.step(4, [&] {
        m_range = {check->first, check->last};
        m_chosen = true;
    });
    trap.step(5, [&] { accept(); });
}

void RangeDialog::ask(MessageBoxService &boxes, qint32 maxMessage, QWidget *owner,
                      const std::function<void(std::optional<MessageRange>)> &answered)
{
    auto *dialog = new RangeDialog(boxes, maxMessage, owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // This runs as the dialog closes, before WA_DeleteOnClose deletes it, so the dialog can still
    // be read; Escape or the close button leave rangeChosen false, which gives nullopt.
    connect(dialog, &QDialog::finished, dialog, [dialog, answered](int) {
        answered(dialog->rangeChosen() ? std::optional(dialog->range()) : std::nullopt);
    });
    dialog->open();
}
