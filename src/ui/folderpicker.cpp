#include "folderpicker.h"

#include <QDir>
#include <QFileDialog>

QString DialogFolderPicker::browse(QWidget *owner, const QString &title)
{
    const QString folder = QFileDialog::getExistingDirectory(owner, title, QDir::homePath());
    return QDir::toNativeSeparators(folder);
}
