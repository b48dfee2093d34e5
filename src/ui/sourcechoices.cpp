/*
 * Fills the domain combo box with the default provider's two domains, the other preset providers,
 * and entries for another server and a local mailbox file, and reads the choice back as a provider
 * preset. The other server's details and the file path live in AppSettings. The two dialogs write
 * them there, and settle renames the entry from them and stores its caption as the chosen domain.
 * fill must run first, because the captions and chosenProvider depend on the entries and their
 * data keys.
 */
#include "sourcechoices.h"
#include "otherserverdialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>

namespace {
const QString kOtherKey = QStringLiteral("other");
const QString kMailboxFileKey = QStringLiteral("mailbox-file");
} // namespace

SourceChoices::SourceChoices(QComboBox &box, AppSettings &settings, const ProviderProfile &defaultProvider,
                             QWidget *dialogParent)
    : QObject(dialogParent), m_box(box), m_settings(settings), m_default(defaultProvider), m_dialogParent(dialogParent)
{
    // Picking one of these asks again, also when something was given before.
    connect(&m_box, &QComboBox::activated, this, [this] {
        // activated fires on every pick by the user, even of the entry already current, so the
        // dialogs open again.
        const QString key = m_box.currentData().toString();
        if (key == kOtherKey)
            askForOtherServer();
        else if (key == kMailboxFileKey)
            askForMailboxFile();
    });
}

void SourceChoices::fill()
{
    m_box.addItem(m_default.domain1);
    m_box.addItem(m_default.domain2);
    addProviders();
    const QString picked = m_settings.get(Setting::Domain);
    int index = m_box.findText(picked);
    // The stored caption may name a host or file that differs from the entry's text now; the
    // prefix still finds the entry, and with no match at all qMax picks the first entry.
    if (index < 0 && picked.startsWith(tr("Other server"))) // named another host then
        index = m_box.findData(kOtherKey);
    if (index < 0 && picked.startsWith(tr("Mailbox file")))
        index = m_box.findData(kMailboxFileKey);
    m_box.setCurrentIndex(qMax(0, index));
}

void SourceChoices::addProviders()
{
    // After a line: the other providers the presets know. Their names are the box's text, so
    // the one picked last comes back like a domain.
    bool first = true;
    for (const ProviderPreset &preset : providerPresets()) {
        if (preset.host.compare(m_default.host, Qt::CaseInsensitive) == 0 && preset.port == m_default.port)
            continue; // the default provider: its domains stand above
        // exchange returns true only on the first pass, so one separator goes in, and only when
        // some other provider follows.
        if (std::exchange(first, false))
            m_box.insertSeparator(m_box.count());
        m_box.addItem(preset.name, preset.key);
    }
    m_box.addItem(otherServerCaption(), kOtherKey);
    m_box.addItem(mailboxFileCaption(), kMailboxFileKey);
}

std::optional<ProviderPreset> SourceChoices::chosenProvider() const
{
    const QString key = m_box.currentData().toString();
    // The default provider's domains were added without data, so an empty key means one of them.
    if (key.isEmpty())
        return std::nullopt;
    if (key == kOtherKey)
        return otherServer();
    if (key == kMailboxFileKey) {
        ProviderPreset file;
        file.key = key;
        file.password = false; // nothing to sign in to
        return file;
    }
    return providerPreset(key);
}

QString SourceChoices::chosenMailboxFile() const
{
    return m_box.currentData().toString() == kMailboxFileKey ? m_settings.get(Setting::MailboxFile) : QString();
}

ProviderPreset SourceChoices::otherServer() const
{
    ProviderPreset p;
    p.key = kOtherKey;
    p.host = m_settings.get(Setting::OtherHost);
    const int port = m_settings.get(Setting::OtherPort).toInt();
    // toInt gives 0 for text that is no number, so a missing or bad port becomes 995, while "143"
    // stays 143; any security value other than "stls" leaves startTls off.
    p.port = port > 0 ? port : 995;
    p.startTls = m_settings.get(Setting::OtherSecurity) == QLatin1String("stls");
    p.caFile = m_settings.get(Setting::OtherCaFile);
    return p;
}

QString SourceChoices::otherServerCaption() const
{
    const QString host = otherServer().host;
    return host.isEmpty() ? tr("Other server…") : tr("Other server: %1").arg(host);
}

QString SourceChoices::mailboxFileCaption() const
{
    const QString file = m_settings.get(Setting::MailboxFile);
    return file.isEmpty() ? tr("Mailbox file on this computer…")
                          : tr("Mailbox file: %1").arg(QFileInfo(file).fileName());
}

void SourceChoices::askForOtherServer()
{
    auto *dialog = new OtherServerDialog(otherServer(), m_dialogParent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted) {
            const ProviderPreset p = dialog->server();
            m_settings.set(Setting::OtherHost, p.host);
            m_settings.set(Setting::OtherPort, QString::number(p.port));
            m_settings.set(Setting::OtherSecurity, p.startTls ? QStringLiteral("stls") : QStringLiteral("tls"));
            m_settings.set(Setting::OtherCaFile, p.caFile);
        }
        // This also runs on cancel: a host kept from before leaves the entry chosen, and with no
        // host settle goes back to the first entry.
        settle(kOtherKey, otherServerCaption(), !otherServer().host.isEmpty());
    });
    dialog->open();
}

void SourceChoices::askForMailboxFile()
{
    const QString last = m_settings.get(Setting::MailboxFile);
    auto *picker = new QFileDialog(m_dialogParent, tr("Mailbox file"), QFileInfo(last).absolutePath(),
                                   tr("Mailbox files (*.mbox *.mbx *.eml);;All files (*)"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFile);
    connect(picker, &QFileDialog::fileSelected, this,
            [this](const QString &file) { m_settings.set(Setting::MailboxFile, file); });
    // QFileDialog emits fileSelected before finished, so the setting read here already holds the
    // new file; a cancel keeps the old one, and only an accept emits mailboxFileChosen.
    connect(picker, &QDialog::finished, this, [this](int result) {
        settle(kMailboxFileKey, mailboxFileCaption(), !m_settings.get(Setting::MailboxFile).isEmpty());
        if (result == QDialog::Accepted)
            emit mailboxFileChosen();
    });
    picker->open();
}

void SourceChoices::settle(const QString &key, const QString &caption, bool given)
{
    const int entry = m_box.findData(key);
    m_box.setItemText(entry, caption);
    // With nothing given the box goes back to the first entry; otherwise the caption is stored as
    // the domain only while this entry is current, so fill finds it by its text next time.
    if (!given)
        m_box.setCurrentIndex(0);
    else if (m_box.currentIndex() == entry)
        m_settings.set(Setting::Domain, caption);
    emit changed();
}
