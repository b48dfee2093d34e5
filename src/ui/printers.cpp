/*
 * Lists the system's printers plus the PDF writer, and keeps a default printer of the program's
 * own that starts as the system default and accepts only listed names.
 */
#include "printers.h"
#include "pdf/pdfnaming.h"
#include "pdf/pdfwriter.h"
#include "platform/errortrap.h"

#include <QPrinterInfo>

SystemPrinters::SystemPrinters() : m_default(QPrinterInfo::defaultPrinterName()) { }

QStringList SystemPrinters::installedPrinters() const
{
    QStringList names = QPrinterInfo::availablePrinterNames();
    names.append(pdfWriterName());
    return names;
}

void SystemPrinters::setDefaultPrinter(const QString &name)
{
    if (!installedPrinters().contains(name))
        throw AppError(QStringLiteral("The printer name is invalid: %1").arg(name));
    m_default = name;
}
