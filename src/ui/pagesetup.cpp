#include "pagesetup.h"

#include <QPageSetupDialog>
#include <QPrinter>

bool askPageSetup(QWidget *parent, QPageLayout &layout)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageLayout(layout);
    QPageSetupDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    layout = printer.pageLayout();
    return true;
}
