#pragma once
#include "app/window/inboxlisting.h"
#include "mime/messagerecord.h"
#include "platform/appsettings.h"
#include "platform/passwordstore.h"
#include "platform/providerpresets.h"
#include "platform/providerprofile.h"
#include "ui/services.h"

#include <QCursor>
#include <QPointer>
#include <QTimer>
#include <QPageLayout>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class MainWindow;
}
struct ExportResult;
class MailThread;
class MessageListModel;
class MessageListView;
class OAuthAccess;
class PreviewWindow;
class QPushButton;
class SourceChoices;
class SplashWindow;

// The main window: sign-in fields, the message list, and the commands around it.
class MainWindow : public QWidget, public FetchView {
    Q_OBJECT
public:
    explicit MainWindow(const Services &services, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The start-up sequence; every step is guarded on its own.
    void load();
    // Shows the window, after the splash when one is up: the window appears when it has gone.
    void showWhenReady();

    void chooseFolder();
    void exportSelected();
    void selectAll();
    void deselectAll();
    void clearList();
    void showHelp();

    static QString helpText(const ProviderProfile &profile);
    // The picked folder with one trailing separator (roots keep theirs).
    static QString folderWithSeparator(const QString &picked);

    MessageListModel &rows() { return *m_rows; }
    InboxListing &listing() { return *m_listing; }
    // The messages the preview holds: the ticked ones of the last export command.
    std::vector<MessageRef> selectedMessages() const;
    PreviewWindow *previewWindow() const;
    QPageLayout &pageLayout() { return m_pageLayout; }
    std::optional<QString> savedDefaultPrinter() const { return m_savedDefaultPrinter; }
    const ProviderProfile &profile() const { return m_profile; }
    bool hasHandCursor() const { return m_handCursor.has_value(); }

    // FetchView
    QString accountUser() const override;
    QString accountPassword() const override;
    QStringList domainChoices() const override;
    QString filterText() const override;
    void setFetchCaption(FetchButton button, const QString &caption) override;
    void setFetchEnabled(FetchButton button, bool enabled) override;
    void setProgress(int value, const QString &text) override;
    void setBusyPointer(bool busy) override;
    void askRange(qint32 maxMessage, std::function<void(std::optional<MessageRange>)> answered) override;
    // Only a password the server accepted is remembered: never a mistyped one, never each keystroke.
    void signInAccepted() override;
    QString chosenFolder() const override;
    void foldersFound(const QList<MailFolder> &folders) override;

signals:
    void progressShown(int value, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Closes once the user agreed, or when the work a close was asked during has ended.
    void closeIfAsked(bool agreed = false);

private:
    // Whether the password may lie in the settings file, asked once when no keyring takes it.
    // Whether the password may lie in the settings file: `answer` gets it once asked.
    void askPasswordFile(std::function<void(bool)> answer);
    // The questions kept until the listing is over.
    void askPendingQuestions();
    // The server, sign-in and hints of the provider the domain box names.
    void useChosenProvider();
    // The window's size and place and the list's columns, kept when it closes, back at load.
    void restoreLayout();
    void keepLayout();
    void showFormScrolling(); // the designed form, its looks and the controls it watches
    // The buttons, fields and keys to what they do.
    void connectControls();
    QPushButton *fetchButton(FetchButton button) const;
    void setAllTicks(const QString &location, bool checked);

    std::unique_ptr<Ui::MainWindow> ui;
    QWidget *m_form; // the designed controls, in a scroll area
    Services m_services;
    AppSettings m_settings;
    ProviderProfile m_profile;
    PasswordStore m_passwords;
    std::unique_ptr<MailThread> m_mailThread; // outlives the listing that uses it
    std::unique_ptr<MessageListModel> m_rows;
    MessageListView *m_list; // the list as shown: sorted, filtered, its columns
    std::unique_ptr<InboxListing> m_listing;
    SourceChoices *m_choices; // the domain box's providers, other server and mailbox file
    std::optional<ProviderPreset> m_provider; // another provider than the default, when chosen
    std::unique_ptr<OAuthAccess> m_oauth; // its OAuth 2.0 sign-in, where it offers one
    QString m_setAsidePassword; // while a provider without passwords is chosen
    QHash<QString, QString> m_folderPaths; // an IMAP folder's name -> its levels, "/" between
    QPageLayout m_pageLayout; // the page setup every preview shares
    SplashWindow *m_splash = nullptr;
    QPointer<PreviewWindow> m_preview;
    std::optional<QCursor> m_handCursor;
    std::optional<QString> m_savedDefaultPrinter;
    bool m_busyPointer = false;
    bool m_closeAgreed = false; // "Stop and close?" answered yes
    bool m_closeAsked = false; // "Stop and close?" waits for its answer
    std::function<void(bool)> m_passwordFileAnswer; // the settings file question, not yet asked or answered
    bool m_passwordFileRefused = false; // for this session
};
