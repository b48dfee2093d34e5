/*
 * Edits a page layout through a dialog that works on a PDF printer, and hands the printer's layout
 * back once the user accepts.
 */
#include "pagesetup.h"

#include <QPageSetupDialog>
#include <QPrinter>
#include <memory>

void askPageSetup(QWidget *parent, const QPageLayout &layout, std::function<void(const QPageLayout &)> accepted)
{
    // Shared so that the lambdas below keep the printer alive after this function returns.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setPageLayout(layout);
    auto *dialog = new QPageSetupDialog(printer.get(), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [printer, accepted = std::move(accepted)] { accepted(printer->pageLayout()); });
    // The printer lives as long as the dialog that edits it.
    QObject::connect(dialog, &QObject::destroyed, [printer] {});
    dialog->open();
}
