#include "mainwindow.h"
#include "app/signin/oauthaccess.h"
#include "ui_mainwindow.h"
#include "app/window/locations.h"
#include "pdf/pdfnaming.h"
#include "pdf/pdfwriter.h"
#include "mail/mailrun.h"
#include "list/messagelistmodel.h"
#include "platform/onlinecheck.h"
#include "platform/providerpresets.h"
#include "platform/errortrap.h"
#include "platform/settingsstore.h"
#include "ui/folderpicker.h"
#include "ui/messagelistview.h"
#include "ui/sourcechoices.h"
#include "ui/previewwindow.h"
#include "ui/printers.h"
#include "ui/rangedialog.h"
#include "ui/splashwindow.h"
#include "ui/windowhelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QShortcut>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QTimer>

namespace {
QString withoutAt(const QString &domain) { return domain.startsWith(QLatin1Char('@')) ? domain.mid(1) : domain; }
} // namespace

MainWindow::MainWindow(const Services &services, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                  | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::MainWindow>()), m_services(services), m_settings(*services.settings),
      m_profile(ProviderProfile::load(*services.settings)), m_passwords(*services.settings),
      m_mailThread(std::make_unique<MailThread>()), m_rows(std::make_unique<MessageListModel>()),
      m_pageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter)
{
    showFormScrolling();
    m_choices = new SourceChoices(*ui->domainCombo, m_settings, m_profile, this);
    m_list = new MessageListView({ui->messageList, ui->listFilterRow, ui->listFilterEdit, ui->listFilterCount}, *m_rows,
                                 this);
    ui->progressBar->setRange(0, 100);
    ui->domainCombo->setEditable(false);
    ui->passwordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*", as designed
    ui->accountEdit->setPlaceholderText(tr("your ID, e.g. ann"));
    ui->passwordEdit->setPlaceholderText(tr("password"));
    m_listing = std::make_unique<InboxListing>(*this, *m_rows, *m_mailThread, *services.messageBox);
    connect(m_listing.get(), &InboxListing::runFinished, this, [this] {
        closeIfAsked();
        if (!m_closeAgreed)
            askPendingQuestions();
    });
    m_listing->setProfile(m_profile);
    m_passwords.setFileAllowed([this](std::function<void(bool)> answer) { askPasswordFile(std::move(answer)); });

    connectControls();
}

MainWindow::~MainWindow() = default;

void MainWindow::showFormScrolling()
{
    // The designed form scrolls inside the window when a screen is too small for it (a high
    // scale factor on a small screen); otherwise the two are the same size.
    m_form = new QWidget;
    ui->setupUi(m_form);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_form);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    setFont(m_form->font());
    // The designed size is the first and the smallest; the list takes any growth.
    resize(536, 598);
    setMinimumSize(536, 598);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Button, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    m_form->setAutoFillBackground(true);
    // The list and its tick boxes keep the style's own contrast: on the white window palette
    // an unticked box was a faint grey outline.
    ui->listArea->setPalette(QApplication::palette());

    const auto buttons = findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        QFont f = b->font();
        f.setPointSizeF(11.25);
        b->setFont(f);
        b->installEventFilter(this);
        b->setMouseTracking(true);
    }
    for (QWidget *w : {static_cast<QWidget *>(this), m_form, static_cast<QWidget *>(ui->printOptionsBox),
                       static_cast<QWidget *>(ui->folderBox), static_cast<QWidget *>(ui->filterBox),
                       static_cast<QWidget *>(ui->loginBox), ui->messageList->viewport(),
                       static_cast<QWidget *>(ui->accountEdit), static_cast<QWidget *>(ui->passwordEdit)}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
}

void MainWindow::signInAccepted()
{
    // Signed in through the browser: the remembered password stays as it is.
    const QString password = ui->passwordEdit->text();
    if (password.isEmpty() || !ui->rememberPasswordBox->isChecked())
        return;
    m_passwords.write(password);
}

void MainWindow::askPasswordFile(std::function<void(bool)> answer)
{
    // Without a keyring the password would lie in the settings file unencrypted: only once
    // the user agreed to that. Asked once the listing is over, so the question holds up no
    // work; a No keeps the password typed for this session, unstored.
    if (m_settings.get(Setting::PasswordInFile))
        return answer(true);
    if (m_passwordFileRefused)
        return answer(false);
    m_passwordFileAnswer = std::move(answer);
    if (!m_listing->running())
        askPendingQuestions();
}

void MainWindow::askPendingQuestions()
{
    if (!m_passwordFileAnswer)
        return;
    m_services.messageBox->askLater(
        tr("No keyring answers on this desktop. Remember the password in Vostrelle's settings file? "
           "Only you can read the file, but the password is not encrypted there."),
        [window = QPointer<MainWindow>(this)](bool yes) {
            if (!window)
                return;
            if (yes)
                window->m_settings.set(Setting::PasswordInFile, true);
            window->m_passwordFileRefused = !yes;
            if (auto answer = std::exchange(window->m_passwordFileAnswer, nullptr))
                answer(yes);
        });
}

void MainWindow::connectControls()
{
    connect(ui->browseButton, &QPushButton::clicked, this, &MainWindow::chooseFolder);
    connect(ui->getSomeButton, &QPushButton::clicked, this, [this] { m_listing->press(FetchButton::GetSome); });
    connect(ui->getAllButton, &QPushButton::clicked, this, [this] { m_listing->press(FetchButton::GetAll); });
    connect(ui->exportButton, &QPushButton::clicked, this, &MainWindow::exportSelected);
    connect(ui->selectAllButton, &QPushButton::clicked, this, &MainWindow::selectAll);
    connect(ui->deselectAllButton, &QPushButton::clicked, this, &MainWindow::deselectAll);
    connect(ui->clearListButton, &QPushButton::clicked, this, &MainWindow::clearList);
    connect(ui->helpButton, &QPushButton::clicked, this, &MainWindow::showHelp);
    connect(ui->accountEdit, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_settings.set(Setting::User, t); });
    connect(ui->domainCombo, &QComboBox::textActivated, this,
            [this](const QString &t) { m_settings.set(Setting::Domain, t); });
    connect(ui->domainCombo, &QComboBox::currentIndexChanged, this, &MainWindow::useChosenProvider);
    connect(m_choices, &SourceChoices::changed, this, &MainWindow::useChosenProvider);
    connect(m_choices, &SourceChoices::mailboxFileChosen, this, [this] {
        if (!m_listing->running())
            m_listing->press(FetchButton::GetAll);
    });
    // Clearing the field forgets the password at once; a new one is kept once it signed in.
    connect(ui->passwordEdit, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (t.isEmpty())
            m_passwords.write(t);
    });
    connect(ui->rememberPasswordBox, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.set(Setting::RememberPassword, on);
        if (!on)
            m_passwords.write(QString()); // forgotten at once, as a cleared field is
    });
    connect(ui->textOnlyRadio, &QRadioButton::toggled, this, [this](bool on) {
        m_settings.set(Setting::ExportMode, on ? QStringLiteral("text") : QStringLiteral("browser"));
    });
    connect(ui->folderEdit, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_settings.set(Setting::BackupPath, t);
        // An open preview writes to the folder the field names when its next export starts.
        if (m_preview && !m_preview->exporting())
            m_preview->pdfFolder = t;
    });
    // Ctrl+F: to the list's filter, wherever the focus is.
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        ui->listFilterRow->show();
        ui->listFilterEdit->setFocus(Qt::ShortcutFocusReason);
        ui->listFilterEdit->selectAll();
    });
    connect(m_services.settings, &SettingsStore::writeFailed, this,
            [this](const QString &message) { m_services.messageBox->show(message, BoxKind::Warning); });

    // Ctrl+A ticks every row, as Select All Items does.
    auto *tickAll = new QShortcut(QKeySequence::SelectAll, ui->messageList);
    connect(tickAll, &QShortcut::activated, this, &MainWindow::selectAll);
    // Enter in either field signs in and lists the whole Inbox.
    for (QLineEdit *field : {ui->accountEdit, ui->passwordEdit})
        connect(field, &QLineEdit::returnPressed, this, [this] { m_listing->press(FetchButton::GetAll); });
}

PreviewWindow *MainWindow::previewWindow() const { return m_preview; }

std::vector<MessageRef> MainWindow::selectedMessages() const
{
    return m_preview ? m_preview->messages() : std::vector<MessageRef>();
}

void MainWindow::load()
{
    ErrorTrap trap(*m_services.messageBox, Location::WindowLoad, SupportLine::EmailOnly);
    trap.step(1, [&] { checkOnline(this, *m_services.messageBox, m_profile.host, m_profile.port); });
    trap.step(2, [&] { applySkinFile(this); });
    trap.step(3, [&] { centerOnScreen(this); });
    trap.step(4, [&] { setWindowTitle(applicationTitle()); });
    trap.step(5, [&] { setWindowIcon(QApplication::windowIcon()); });
    trap.step(6, [&] {
        const QString cursorFile = dataFile(QStringLiteral("HAND-M.CUR"));
        if (fileExists(cursorFile))
            m_handCursor = loadCursorFile(cursorFile);
    });
    trap.step(7, [&] { showHomePageAtRandom(*m_services.urlOpener); });
    trap.step(8, [&] {
        if (!m_splash)
            m_splash = new SplashWindow(*m_services.settings, this);
        m_splash->showSplash();
    });
    trap.step(9, [&] { m_choices->fill(); });
    trap.step(10, [&] { ui->accountEdit->setText(m_settings.get(Setting::User)); });
    trap.step(11, [&] {
        // The keyring answers when it can; what the user typed meanwhile stays.
        m_passwords.read([this](const QString &password) {
            if (!ui->passwordEdit->isModified() && ui->passwordEdit->text().isEmpty())
                ui->passwordEdit->setText(password);
        });
        // Set as they were left: not a choice made now (unticking forgets the password).
        const QSignalBlocker quiet(ui->rememberPasswordBox);
        ui->rememberPasswordBox->setChecked(m_settings.get(Setting::RememberPassword));
        ui->textOnlyRadio->setChecked(m_settings.get(Setting::ExportMode) == QLatin1String("text"));
    });
    trap.step(12, [&] {
        m_rows->setHeaders({QStringLiteral("From"), QStringLiteral("From Name"), QStringLiteral("From Address"),
                            QStringLiteral("Subject"), QStringLiteral("Received Date"), QStringLiteral("\U0001F4CE"),
                            tr("Size")});
    });
    trap.step(13, [&] { m_list->fitColumns(); });
    trap.step(14, [&] { m_rows->clear(); });
    trap.step(15, [&] {
        const QString current = m_services.printers->defaultPrinter();
        for (const QString &printer : m_services.printers->installedPrinters()) {
            if (printer == current)
                m_savedDefaultPrinter = printer;
        }
    });
    trap.step(16, [&] { ui->folderEdit->setText(m_settings.get(Setting::BackupPath, desktopPath())); });
    trap.step(17, [&] { m_services.printers->setDefaultPrinter(pdfWriterName()); });
    restoreLayout();
    fitOnScreen(this); // a size kept on a larger screen, or at a smaller scale
    m_list->addColumnChoices();
}

void MainWindow::showWhenReady()
{
    if (m_splash && m_splash->isVisible())
        connect(m_splash, &SplashWindow::finished, this, &QWidget::show, Qt::SingleShotConnection);
    else
        show();
}

void MainWindow::restoreLayout()
{
    // The size and place the user left the window in, and the list's columns; on a smaller
    // screen the window is brought onto it.
    const QByteArray geometry = m_settings.get(Setting::WindowGeometry);
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    m_list->restoreColumns(m_settings.get(Setting::ListColumns));
}

void MainWindow::keepLayout()
{
    m_settings.set(Setting::WindowGeometry, saveGeometry());
    m_settings.set(Setting::ListColumns, m_list->columnState());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Work in hand is not ended by a slip of the hand. The question waits for nothing: the
    // work goes on meanwhile, and when it ends first the question is taken back.
    const bool exporting = m_preview && m_preview->exporting();
    if ((m_listing->running() || exporting) && !m_closeAgreed) {
        event->ignore();
        m_closeAsked = true;
        m_services.messageBox->askLater(exporting ? tr("PDF files are still being written. Stop and close?")
                                                  : tr("Messages are still being downloaded. Stop and close?"),
                                        [window = QPointer<MainWindow>(this)](bool yes) {
                                            if (!window)
                                                return;
                                            window->m_closeAsked = false;
                                            if (yes)
                                                window->closeIfAsked(true);
                                        });
        return;
    }
    if (m_savedDefaultPrinter) {
        try {
            m_services.printers->setDefaultPrinter(*m_savedDefaultPrinter);
        } catch (const AppError &) {
            // The remembered printer is gone; there is nothing to restore.
        }
    }
    keepLayout();
    event->accept();
    // The program ends with this window: stop work in hand and leave.
    m_listing->abandon();
    if (m_preview) {
        m_preview->giveUp(); // nothing in hand may hold the program open
        m_preview->close();
    }
    QCoreApplication::quit();
}

void MainWindow::closeIfAsked(bool agreed)
{
    // The work a close was asked during ended by itself (its question taken back): the window
    // closes as asked.
    if (!agreed && !std::exchange(m_closeAsked, false))
        return;
    m_closeAgreed = true;
    QTimer::singleShot(0, this, &QWidget::close);
}

QString MainWindow::folderWithSeparator(const QString &picked)
{
    const QString sep = QDir::separator();
    QString folder = picked + sep;
    if (!folder.startsWith(QStringLiteral("\\\\"))) {
        folder.replace(QStringLiteral(":") + sep + sep, QStringLiteral(":") + sep);
        if (folder == sep + sep)
            folder = sep;
    }
    return folder;
}

void MainWindow::chooseFolder()
{
    ErrorTrap trap(*m_services.messageBox, Location::ChooseFolder);
    QString folder;
    trap.step(1, [&] {
        folder = m_services.folderPicker->browse(this, QStringLiteral("Please select folder:"), ui->folderEdit->text());
    });
    if (folder.isEmpty())
        return;
    trap.step(2, [&] { ui->folderEdit->setText(folderWithSeparator(folder)); });
}

void MainWindow::setAllTicks(const QString &location, bool checked)
{
    // The rows the list's filter shows: what the user sees is what is ticked.
    ErrorTrap trap(*m_services.messageBox, location);
    QList<int> rows;
    trap.step(1, [&] { rows = m_list->shownRows(); });
    for (const int row : std::as_const(rows))
        trap.step(2, [&] { m_rows->setChecked(row, checked); });
}

void MainWindow::selectAll() { setAllTicks(Location::SelectAll, true); }
void MainWindow::deselectAll() { setAllTicks(Location::DeselectAll, false); }

void MainWindow::clearList()
{
    ErrorTrap trap(*m_services.messageBox, Location::ClearList);
    trap.step(1, [&] { m_rows->clear(); });
}

QString MainWindow::helpText(const ProviderProfile &p)
{
    const QString first = withoutAt(p.domain1);
    const QString second = withoutAt(p.domain2);
    return QStringLiteral("Please make sure you select either ") + second + QStringLiteral(" or ") + first
        + QStringLiteral(" when entering your user name.") + QStringLiteral("\r\n\r\n")
        + QStringLiteral("This software can only extract from the Inbox. Folders such as Trash, Sent, "
                         "Deleted cannot be examined.")
        + QStringLiteral("\r\r") + QStringLiteral("This software is only inteded to be used with ") + second
        + QStringLiteral(" or ") + first + QStringLiteral(" addresses, not ") + p.countryDomain
        + QStringLiteral(" for example.");
}

void MainWindow::showHelp()
{
    ErrorTrap trap(*m_services.messageBox, Location::Help);
    trap.step(1, [&] { m_services.messageBox->show(helpText(m_profile), BoxKind::Plain); });
}

void MainWindow::exportSelected()
{
    ErrorTrap trap(*m_services.messageBox, Location::ExportSelected);
    if (m_rows->rowCount() == 0)
        return;
    // The ticked rows the list shows, in its order: rows its filter hides are not exported.
    std::vector<MessageRef> picked;
    trap.step(1, [&] {
        for (const int row : m_list->shownRows())
            if (m_rows->isChecked(row))
                picked.push_back(m_rows->message(row));
    });
    if (picked.empty()) {
        trap.step(2, [&] {
            m_services.messageBox->show(QStringLiteral("Please select at least 1 message!"), BoxKind::Warning);
        });
        return;
    }
    trap.step(7, [&] {
        if (!m_preview) {
            m_preview = new PreviewWindow(m_services, m_pageLayout, nullptr);
            connect(m_preview, &PreviewWindow::exportFinished, this, [this] { closeIfAsked(); });
        }
        m_preview->setAttribute(Qt::WA_DeleteOnClose);
        m_preview->printAsHtml = ui->browserLookRadio->isChecked();
        m_preview->pdfFolder = ui->folderEdit->text();
        // An IMAP folder other than the Inbox goes into its subfolder, as the batch program puts it.
        const QString listed = m_listing->listedFolder();
        m_preview->mailFolderPath = listed.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0
            ? QString()
            : m_folderPaths.value(listed, listed);
    });
    if (!m_preview)
        return; // the failure to make it is reported; there is nothing to show
    trap.step(8, [&] {
        // A preview still open shows the new selection, unless it is busy exporting.
        if (!m_preview->exporting())
            m_preview->showMessages(picked);
        m_preview->show();
        m_preview->raise();
    });
}

QString MainWindow::accountUser() const
{
    // A whole address typed in is taken as it is: never "ann@tarvel.com@tarvel.com". Another
    // provider's mailbox is named by the whole address.
    const QString typed = ui->accountEdit->text().trimmed();
    if (typed.isEmpty() || typed.contains(QLatin1Char('@')) || m_provider)
        return typed;
    return typed + ui->domainCombo->currentText();
}

void MainWindow::useChosenProvider()
{
    m_provider = m_choices->chosenProvider();
    ProviderProfile server = m_profile;
    server.mailboxPath = m_choices->chosenMailboxFile();
    if (m_provider) {
        server.host = m_provider->host;
        server.port = m_provider->port;
        server.startTls = m_provider->startTls;
        server.imap = m_provider->imap;
        server.caFile = m_provider->caFile;
    }
    m_listing->setProfile(server);
    m_listing->setTokenSource(nullptr);
    // An IMAP account's folders can be chosen once a listing has named them.
    const bool folders = server.imap && server.mailboxPath.isEmpty();
    ui->mailFolderLabel->setVisible(folders);
    ui->mailFolderCombo->setVisible(folders);
    if (ui->mailFolderCombo->count() == 0)
        ui->mailFolderCombo->addItem(QStringLiteral("INBOX"), QStringLiteral("INBOX"));
    m_oauth.reset();
    const bool oauth = m_provider && m_provider->oauth;
    const bool password = !m_provider || m_provider->password;
    if (oauth) {
        const QString clientId = m_provider->clientId.isEmpty() ? m_profile.clientId : m_provider->clientId;
        m_oauth = std::make_unique<OAuthAccess>(oauthProviderOf(*m_provider, clientId), m_provider->key,
                                                *m_services.settings, *m_services.urlOpener);
        m_listing->setTokenSource(m_oauth.get());
    }
    ui->accountEdit->setPlaceholderText(!server.mailboxPath.isEmpty() ? tr("not needed for a mailbox file")
                                            : m_provider              ? tr("your address, e.g. ann@example.com")
                                                                      : tr("your ID, e.g. ann"));
    // A provider that takes no password signs in through the browser alone; the password typed
    // for the others is set aside, not forgotten.
    if (ui->passwordEdit->isEnabled() != password) {
        const QSignalBlocker quiet(ui->passwordEdit);
        ui->passwordEdit->setText(std::exchange(m_setAsidePassword, ui->passwordEdit->text()));
        ui->passwordEdit->setEnabled(password);
    }
    ui->passwordEdit->setPlaceholderText(!oauth         ? tr("password")
                                             : password ? tr("app password, or empty: sign in in the browser")
                                                        : tr("signs in through your browser"));
}
QString MainWindow::accountPassword() const { return ui->passwordEdit->text(); }

QString MainWindow::chosenFolder() const
{
    const QString name = ui->mailFolderCombo->currentData().toString();
    return name.isEmpty() ? QStringLiteral("INBOX") : name;
}

void MainWindow::foldersFound(const QList<MailFolder> &folders)
{
    // INBOX first, then the server's folders as it lists them; the choice stays.
    const QString chosen = chosenFolder();
    const QSignalBlocker quiet(ui->mailFolderCombo);
    ui->mailFolderCombo->clear();
    ui->mailFolderCombo->addItem(QStringLiteral("INBOX"), QStringLiteral("INBOX"));
    m_folderPaths.clear();
    for (const MailFolder &folder : folders) {
        m_folderPaths.insert(folder.name, folder.path);
        if (folder.name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) != 0)
            ui->mailFolderCombo->addItem(folder.path, folder.name);
    }
    ui->mailFolderCombo->setCurrentIndex(qMax(0, ui->mailFolderCombo->findData(chosen)));
}

QStringList MainWindow::domainChoices() const
{
    return m_provider ? QStringList() : QStringList {m_profile.domain1, m_profile.domain2};
}
QString MainWindow::filterText() const { return ui->filterEdit->text(); }

QPushButton *MainWindow::fetchButton(FetchButton button) const
{
    return button == FetchButton::GetAll ? ui->getAllButton : ui->getSomeButton;
}

void MainWindow::setFetchCaption(FetchButton button, const QString &caption)
{
    // The captions with their access keys: Alt+A, Alt+S, and Alt+T for Stop.
    static const QHash<QString, QString> keyed {{fetchCaption(FetchButton::GetAll), tr("1a. Get &All Emails")},
                                                {fetchCaption(FetchButton::GetSome), tr("1b. Get &Some Emails")},
                                                {QStringLiteral("Stop"), tr("S&top")}};
    fetchButton(button)->setText(keyed.value(caption, caption));
}
void MainWindow::setFetchEnabled(FetchButton button, bool enabled) { fetchButton(button)->setEnabled(enabled); }

void MainWindow::setProgress(int value, const QString &text)
{
    ui->progressBar->setValue(qBound(0, value, 100));
    ui->progressBar->setFormat(text);
    ui->progressBar->setAccessibleDescription(text); // its words, not only its number
    emit progressShown(value, text);
}

void MainWindow::setBusyPointer(bool busy)
{
    // Set once and undone once, however the run ends (Stop and the wrap-up both clear it);
    // an hourglass the preview window shows meanwhile is its own.
    if (busy == m_busyPointer)
        return;
    m_busyPointer = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::askRange(qint32 maxMessage, std::function<void(std::optional<MessageRange>)> answered)
{
    RangeDialog::ask(*m_services.messageBox, maxMessage, this, answered);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && (watched == ui->accountEdit || watched == ui->passwordEdit)) {
        auto *field = static_cast<QLineEdit *>(watched);
        // After the click that gave the focus has placed the caret.
        QTimer::singleShot(0, field, [field] { field->setSelection(0, int(field->text().size())); });
    } else if ((event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)
               && cursor().shape() != Qt::WaitCursor) { // the hourglass stays while it shows
        // A move a button ignores reaches the window too: decide by what lies under the pointer.
        QWidget *under = childAt(mapFromGlobal(QCursor::pos()));
        while (under && !qobject_cast<QPushButton *>(under))
            under = under->parentWidget() == this ? nullptr : under->parentWidget();
        if (under)
            setCursor(m_handCursor.value_or(QCursor(Qt::ArrowCursor)));
        else
            setCursor(Qt::ArrowCursor);
    }
    return QWidget::eventFilter(watched, event);
}
