#include "services.h"
#include "folderpicker.h"
#include "printers.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace {
// The window a box belongs to: the active one, else the one the user was last in, else one on
// the screen. A box without a parent may open behind the window that asked.
QWidget *boxParent()
{
    static QPointer<QWidget> lastActive;
    static const bool tracking = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget *, QWidget *now) {
            if (now && !qobject_cast<QMessageBox *>(now->window()))
                lastActive = now->window();
        });
        return true;
    }();
    Q_UNUSED(tracking)
    if (QWidget *active = QApplication::activeWindow(); active && !qobject_cast<QMessageBox *>(active))
        return active;
    if (lastActive && lastActive->isVisible())
        return lastActive;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (window->isVisible() && !qobject_cast<QDialog *>(window) && window->windowType() != Qt::SplashScreen)
            return window;
    return nullptr;
}
} // namespace

void QtMessageBoxService::show(const QString &text, BoxKind style, const QString &title)
{
    enqueue({text, style, title, QString()});
}

void QtMessageBoxService::showWithDetails(const QString &text, const QString &details, BoxKind style)
{
    enqueue({text, style, applicationTitle(), details});
}

void QtMessageBoxService::enqueue(Box box)
{
    // Nothing waits for a box: it is opened, and the next one follows when it is closed, so
    // several reports in a row come one after another, in order.
    m_waiting.push_back(std::move(box));
    if (!m_shown)
        showNext();
}

void QtMessageBoxService::showNext()
{
    if (m_waiting.empty())
        return;
    const Box next = std::move(m_waiting.front());
    m_waiting.pop_front();
    const QMessageBox::Icon icon = next.style == BoxKind::Warning ? QMessageBox::Warning
        : next.style == BoxKind::Information                      ? QMessageBox::Information
                                                                  : QMessageBox::NoIcon;
    auto *box = new QMessageBox(icon, next.title, next.text, QMessageBox::Ok, boxParent());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setDetailedText(next.details); // scrolls, however long: the box stays on the screen
    QObject::connect(box, &QMessageBox::finished, box, [this] {
        m_shown = nullptr;
        showNext();
    });
    m_shown = box;
    box->open();
}

void QtMessageBoxService::askLater(const QString &question, std::function<void(bool)> answered)
{
    withdrawQuestion(); // one at a time: the newer question stands
    auto *box = new QMessageBox(QMessageBox::Question, applicationTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                boxParent());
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
