#include "rangedialog.h"
#include "ui_rangedialog.h"
#include "windowhelpers.h"
#include "platform/environment.h"
#include "platform/errortrap.h"
#include "platform/eventpump.h"
#include "platform/messagebox.h"

namespace {
const QString kContinueLocation = QStringLiteral("in Kestrumb11/7/2013.Form3.PushButton1_Click ");
}

RangeDialog::RangeDialog(MessageBoxService &boxes, qint32 maxMessage, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::RangeDialog>()), m_boxes(boxes), m_maxMessage(maxMessage)
{
    ui->setupUi(this);
    QFont buttonFont = ui->PushButton1->font();
    buttonFont.setPointSizeF(11.25);
    ui->PushButton1->setFont(buttonFont);
    connect(ui->PushButton1, &QPushButton::clicked, this, &RangeDialog::PushButton1_Click);

    SetStandardColors(this);
    setWindowIcon(parent ? parent->windowIcon() : QIcon());
    CenterForm(this);
    const QString cursorFile = dataFile(QStringLiteral("HAND-M.CUR"));
    if (FileExists(cursorFile)) {
        try {
            ui->PushButton1->setCursor(loadCursorFile(cursorFile));
        } catch (const AppError &) {
            // the designed pointer stays
        }
    }
    ui->Text1_1->setText(QString::number(maxMessage));
    ui->Label1_1->setText(QStringLiteral("To (Max of %1)").arg(maxMessage));
    setTabOrder(ui->Text1_1, ui->Text1_0);
    setTabOrder(ui->Text1_0, ui->PushButton1);
    ui->Text1_1->setFocus();
    ui->Text1_1->selectAll();
}

RangeDialog::~RangeDialog() = default;

void RangeDialog::PushButton1_Click()
{
    ErrorTrap trap(m_boxes, kContinueLocation);
    RangeCheck check;
    trap.step(1, [&] { check = checkRange(ui->Text1_0->text(), ui->Text1_1->text(), m_maxMessage); });
    if (!check.accepted) {
        trap.step(2, [&] { m_boxes.show(check.refusal, BoxExclamation); });
        return;
    }
    trap.step(3, [&] { pumpEvents(); });
    trap.step(4, [&] {
        m_range = {check.first, check.last};
        m_chosen = true;
    });
    trap.step(5, [&] { accept(); });
}

std::optional<MessageRange> RangeDialog::ask(MessageBoxService &boxes, qint32 maxMessage, QWidget *owner)
{
    RangeDialog dialog(boxes, maxMessage, owner);
    dialog.exec();
    if (!dialog.bRangeChosen())
        return std::nullopt;
    return dialog.range();
}
