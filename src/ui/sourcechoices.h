#pragma once
#include "platform/appsettings.h"
#include "platform/providerpresets.h"
#include "platform/providerprofile.h"

#include <QObject>
#include <optional>

class QComboBox;
class QWidget;

// The domain box's entries below the default provider's two domains: the providers the presets
// know, "Other server…" and "Mailbox file on this computer…", with the dialogs that ask for the
// last two. Each entry's text is what the settings keep as the domain picked last.
class SourceChoices : public QObject {
    Q_OBJECT
public:
    SourceChoices(QComboBox &box, AppSettings &settings, const ProviderProfile &defaultProvider, QWidget *dialogParent);

    // Fills the box and picks the entry picked last; the first on first start.
    void fill();
    // The provider the box names; nothing for the default provider's domains.
    std::optional<ProviderPreset> chosenProvider() const;
    // The mailbox file the box names, or empty.
    QString chosenMailboxFile() const;

signals:
    // A dialog the box opened has ended: what it names may have changed.
    void changed();
    // A mailbox file was just picked: it is there to be listed.
    void mailboxFileChosen();

private:
    void addProviders();
    ProviderPreset otherServer() const;
    QString otherServerCaption() const; // which server, once one was given
    QString mailboxFileCaption() const; // which file, once one was given
    void askForOtherServer();
    void askForMailboxFile();
    // After a dialog: the entry names what was given; with nothing given, back to the default.
    void settle(const QString &key, const QString &caption, bool given);

    QComboBox &m_box;
    AppSettings &m_settings;
    ProviderProfile m_default;
    QWidget *m_dialogParent;
};
