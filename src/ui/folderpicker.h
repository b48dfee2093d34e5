#pragma once
#include <QString>

class QWidget;

// Asks the user for a folder; an empty text when cancelled or when the choice has no
// file-system path.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Opens at `start` when that folder exists.
    virtual QString browse(QWidget *owner, const QString &title, const QString &start) = 0;
};

class DialogFolderPicker : public FolderPicker {
public:
    QString browse(QWidget *owner, const QString &title, const QString &start) override;
};
