#pragma once
#include <QString>
#include <QStringList>

// Printers as the program sees them. Making a printer the default sets the program's
// own print target; the desktop's default printer is never changed.
class PrinterService {
public:
    virtual ~PrinterService() = default;
    virtual QStringList installedPrinters() const = 0;
    virtual QString defaultPrinter() const = 0;
    // Raises AppError when no installed printer has that name.
    virtual void setDefaultPrinter(const QString &name) = 0;
};

class SystemPrinters : public PrinterService {
public:
    SystemPrinters();
    QStringList installedPrinters() const override;
    QString defaultPrinter() const override { return m_default; }
    void setDefaultPrinter(const QString &name) override;

private:
    QString m_default;
};
