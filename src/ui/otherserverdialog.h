#pragma once
#include "platform/providerpresets.h"

#include <QDialog>
#include <memory>

namespace Ui {
class OtherServerDialog;
}

// A POP3 server that no preset names: its address, port and encryption.
class OtherServerDialog : public QDialog {
    Q_OBJECT
public:
    explicit OtherServerDialog(const ProviderPreset &server, QWidget *parent = nullptr);
    ~OtherServerDialog() override;

    ProviderPreset server() const;

private:
    void browseForCaFile();

    std::unique_ptr<Ui::OtherServerDialog> ui;
};
