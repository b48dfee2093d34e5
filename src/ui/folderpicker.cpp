/*
 * Asks for a folder through the system dialog, starting at home when start is not a folder.
 */
#include "folderpicker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QString DialogFolderPicker::browse(QWidget *owner, const QString &title, const QString &start)
{
    const QString from = QFileInfo(start).isDir() ? start : QDir::homePath();
    const QString folder = QFileDialog::getExistingDirectory(owner, title, from);
    // A cancelled dialog's empty result stays empty.
    return QDir::toNativeSeparators(folder);
}
