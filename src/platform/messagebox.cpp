#include "messagebox.h"

#include <QApplication>
#include <QMessageBox>

QString applicationTitle() { return QStringLiteral("Vostrelle"); }

void QtMessageBoxService::show(const QString &text, int style, const QString &title)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (style == BoxExclamation)
        icon = QMessageBox::Warning;
    else if (style == BoxInformation)
        icon = QMessageBox::Information;
    QMessageBox box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
