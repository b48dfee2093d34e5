/*
 * Builds the error text a user sees and shows it as a warning box titled "Application Error";
 * ErrorTrap carries the location and support line each report uses and counts how many reports it
 * has shown.
 */
#include "errortrap.h"
#include "messagebox.h"

AppError::AppError(const QString &description) : std::runtime_error(description.toStdString()) { }

AppError invalidProcedureCall() { return AppError(QStringLiteral("Invalid procedure call or argument")); }

QString supportAddress() { return QStringLiteral("support@quorvane.com"); }

QString errorReportText(const QString &description, const QString &location, int line, SupportLine support)
{
    const QString supportText = support == SupportLine::EmailOnly
        ? QStringLiteral("Please email ") + supportAddress()
        : QStringLiteral("Please email screenshot of this message to ") + supportAddress();
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") + QString::number(line)
        + QStringLiteral("\r\r") + supportText;
}

void showApplicationError(MessageBoxService &boxes, const QString &location, SupportLine support,
                          const QString &description, int line)
{
    boxes.show(errorReportText(description, location, line, support), BoxKind::Warning,
               QStringLiteral("Application Error"));
}

ErrorTrap::ErrorTrap(MessageBoxService &boxes, QString location, SupportLine support)
    : m_boxes(boxes), m_location(std::move(location)), m_support(support)
{
}

void ErrorTrap::report(int line, const QString &description)
{
    // The failure is counted even if showing the box throws.
    ++m_failures;
    showApplicationError(m_boxes, m_location, m_support, description, line);
}
