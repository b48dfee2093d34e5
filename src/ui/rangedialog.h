#pragma once
#include "mail/messagerange.h"
#include "mail/rangecheck.h"

#include <QDialog>
#include <memory>
#include <optional>

namespace Ui {
class RangeDialog;
}
class MessageBoxService;

// "Get Some Emails": asks for the first and the last message number.
class RangeDialog : public QDialog {
    Q_OBJECT
public:
    RangeDialog(MessageBoxService &boxes, qint32 maxMessage, QWidget *parent = nullptr);
    ~RangeDialog() override;

    qint32 MaxMessage() const { return m_maxMessage; }
    bool rangeChosen() const { return m_chosen; }
    MessageRange range() const { return m_range; }
    void acceptRange();

    // Shows the dialog modally; nothing when it is closed without a valid range.
    static std::optional<MessageRange> ask(MessageBoxService &boxes, qint32 maxMessage, QWidget *owner);

private:
    std::unique_ptr<Ui::RangeDialog> ui;
    MessageBoxService &m_boxes;
    qint32 m_maxMessage;
    bool m_chosen = false;
    MessageRange m_range;
};
