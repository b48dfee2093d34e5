#pragma once
#include "mail/messagerange.h"
#include "list/rangecheck.h"

#include <QDialog>
#include <functional>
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

    // Opens the dialog, modal, and returns at once; `answered` gets the range, or nothing when
    // the dialog is closed without a valid one.
    static void ask(MessageBoxService &boxes, qint32 maxMessage, QWidget *owner,
                    const std::function<void(std::optional<MessageRange>)> &answered);

private:
    std::unique_ptr<Ui::RangeDialog> ui;
    MessageBoxService &m_boxes;
    qint32 m_maxMessage;
    bool m_chosen = false;
    MessageRange m_range;
};
