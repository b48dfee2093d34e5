/*
 * Fills the dialog from a preset and reads it back. OK is enabled only while the trimmed host has
 * text, the port switches between 995 and 110 with the security choice, and a picker that does not
 * block writes a chosen certificate file into its field. server() builds a new preset from the
 * fields on each call.
 */
#include "otherserverdialog.h"
#include "ui_otherserverdialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

OtherServerDialog::OtherServerDialog(const ProviderPreset &server, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::OtherServerDialog>())
{
    ui->setupUi(this);
    ui->hostEdit->setText(server.host);
    ui->portSpin->setValue(server.port);
    ui->securityCombo->setCurrentIndex(server.startTls ? 1 : 0);
    ui->caFileEdit->setText(server.caFile);
    QPushButton *ok = ui->buttons->button(QDialogButtonBox::Ok);
    auto check = [this, ok] { ok->setEnabled(!ui->hostEdit->text().trimmed().isEmpty()); };
    connect(ui->hostEdit, &QLineEdit::textChanged, this, check);
    // Run once here so that a preset with an empty host opens with OK already disabled.
    check();
    // The usual port follows the kind of encryption unless another was typed.
    connect(ui->securityCombo, &QComboBox::currentIndexChanged, this, [this](int stls) {
        // Only the two standard ports are switched, so a typed 2110 stays. Index 1 (STARTTLS)
        // gives 110, index 0 gives 995.
        if (ui->portSpin->value() == 995 || ui->portSpin->value() == 110)
            ui->portSpin->setValue(stls ? 110 : 995);
    });
    connect(ui->caBrowseButton, &QPushButton::clicked, this, &OtherServerDialog::browseForCaFile);
    connect(ui->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

OtherServerDialog::~OtherServerDialog() = default;

void OtherServerDialog::browseForCaFile()
{
    // Opened without waiting: the dialog's own window stays responsive behind it.
    auto *picker = new QFileDialog(this, tr("Certificates to trust"), QFileInfo(ui->caFileEdit->text()).absolutePath(),
                                   tr("Certificates (*.pem *.crt *.cer);;All files (*)"));
    // open() returns at once, so the picker deletes itself when closed. A cancel leaves the field
    // as it was.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFile);
    connect(picker, &QFileDialog::fileSelected, ui->caFileEdit, &QLineEdit::setText);
    picker->open();
}

ProviderPreset OtherServerDialog::server() const
{
    ProviderPreset p;
    // The key is always "other", whatever key the given preset had.
    p.key = QStringLiteral("other");
    p.name = tr("Other server…");
    p.host = ui->hostEdit->text().trimmed();
    p.port = ui->portSpin->value();
    p.startTls = ui->securityCombo->currentIndex() == 1;
    p.caFile = ui->caFileEdit->text().trimmed();
    return p;
}
