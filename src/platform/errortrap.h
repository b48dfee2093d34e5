#pragma once
#include <QString>
#include <stdexcept>

class MessageBoxService;

// A failure with the description text the user sees in the error report.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &description);
    QString description() const { return QString::fromUtf8(what()); }
};

// The run-time's error 5, raised by calls with arguments that make no sense.
AppError invalidProcedureCall();

enum class SupportLine { EmailOnly, Screenshot };

QString supportAddress();
QString errorReportText(const QString &description, const QString &location, int line, SupportLine support);
void showApplicationError(MessageBoxService &boxes, const QString &location, SupportLine support,
                          const QString &description, int line);

// Gives a handler the rule "report the failing step and go on with the next one".
// Each step carries the handler's own statement number.
class ErrorTrap {
public:
    ErrorTrap(MessageBoxService &boxes, QString location, SupportLine support = SupportLine::Screenshot);

    template <class F> bool step(int line, F &&statement)
    {
        try {
            statement();
            return true;
        } catch (const std::exception &e) {
            report(line, QString::fromUtf8(e.what()));
        }
        return false;
    }

    int failures() const { return m_failures; }

private:
    void report(int line, const QString &description);

    MessageBoxService &m_boxes;
    QString m_location;
    SupportLine m_support;
    int m_failures = 0;
};
