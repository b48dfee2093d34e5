#pragma once
#include <QString>

class QWidget;

// Asks the user for a folder; an empty text when cancelled or when the choice has no
// file-system path.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    virtual QString browse(QWidget *owner, const QString &title) = 0;
};

class DialogFolderPicker : public FolderPicker {
public:
    QString browse(QWidget *owner, const QString &title) override;
};
