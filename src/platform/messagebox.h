#pragma once
#include <QString>
#include <functional>

// The product name every message box without a title of its own shows.
QString applicationTitle();

// What a box says by its icon: nothing, a warning, or information.
enum class BoxKind { Plain, Warning, Information };

// All message boxes go through this one service so tests can record them.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual void show(const QString &text, BoxKind style, const QString &title) = 0;
    void show(const QString &text, BoxKind style = BoxKind::Plain) { show(text, style, applicationTitle()); }
    // A box whose long part waits behind a button; where there is no such button, it follows the text.
    virtual void showWithDetails(const QString &text, const QString &details, BoxKind style)
    {
        show(text + QStringLiteral("\r\n\r\n") + details, style);
    }
    // A yes-or-no question that waits for nothing: `answered` gets the answer later (true for
    // yes), unless withdrawQuestion() takes the question back first (what it asked about settled
    // itself).
    virtual void askLater(const QString &question, std::function<void(bool)> answered) = 0;
    virtual void withdrawQuestion() { }
};
