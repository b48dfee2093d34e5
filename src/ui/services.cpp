#include "services.h"
#include "folderpicker.h"
#include "printers.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace {
void showBox(const QString &text, BoxKind style, const QString &title, const QString &details)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (style == BoxKind::Warning)
        icon = QMessageBox::Warning;
    else if (style == BoxKind::Information)
        icon = QMessageBox::Information;
    QMessageBox box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setDetailedText(details); // scrolls, however long: the box stays on the screen
    box.exec();
}
} // namespace

void QtMessageBoxService::show(const QString &text, BoxKind style, const QString &title)
{
    showBox(text, style, title, QString());
}

void QtMessageBoxService::showWithDetails(const QString &text, const QString &details, BoxKind style)
{
    showBox(text, style, applicationTitle(), details);
}

bool QtMessageBoxService::ask(const QString &question)
{
    return QMessageBox::question(QApplication::activeWindow(), applicationTitle(), question) == QMessageBox::Yes;
}

void QtMessageBoxService::askLater(const QString &question, std::function<void(bool)> answered)
{
    withdrawQuestion(); // one at a time: the newer question stands
    auto *box = new QMessageBox(QMessageBox::Question, applicationTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
        answered(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
    });
    m_question = box;
    box->open();
}

void QtMessageBoxService::withdrawQuestion()
{
    if (!m_question)
        return;
    QMessageBox *box = std::exchange(m_question, nullptr);
    QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr); // unanswered: no answer is given
    box->close();
}

void DesktopUrlOpener::open(const QString &url) { QDesktopServices::openUrl(QUrl(url)); }

DesktopServices::DesktopServices()
    : m_messageBox(std::make_unique<QtMessageBoxService>()), m_folderPicker(std::make_unique<DialogFolderPicker>()),
      m_printers(std::make_unique<SystemPrinters>()), m_urlOpener(std::make_unique<DesktopUrlOpener>()),
      m_settings(std::make_unique<SettingsStore>())
{
}

DesktopServices::~DesktopServices() = default;

Services DesktopServices::services() const
{
    return {m_messageBox.get(), m_folderPicker.get(), m_printers.get(), m_urlOpener.get(), m_settings.get()};
}
