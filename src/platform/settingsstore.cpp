#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>

namespace {
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// QSettings writes a space in a key as "%20" and reads a plain space as well: the program's
// lines are written with the spaces, as the user writes keys by hand.
// The line QSettings writes for one value (its quoting and escapes, which it reads back),
// with the key's spaces as the user writes them. A plain value is written as it is; any other
// goes through QSettings in a scratch file beside the settings (never in a shared folder: the
// value may be the password).
QByteArray settingsLine(const QString &folder, const QString &section, const QString &key, const QString &value)
{
    const bool plain = !value.startsWith(QLatin1Char('@')) && !value.startsWith(QLatin1Char(' '))
        && !value.endsWith(QLatin1Char(' ')) && std::all_of(value.cbegin(), value.cend(), [](QChar c) {
               return c.unicode() >= 0x20 && c.unicode() < 0x7f && !QStringView(u"\"\\;,=").contains(c);
           });
    if (plain)
        return key.toUtf8() + '=' + value.toUtf8();
    QTemporaryFile scratch(folder + QStringLiteral("/.settings-XXXXXX"));
    if (!scratch.open())
        return {};
    scratch.close();
    {
        QSettings one(scratch.fileName(), QSettings::IniFormat);
        one.setValue(section + QLatin1Char('/') + key, value);
        one.sync();
    }
    QFile in(scratch.fileName());
    if (!in.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : in.readAll().split('\n'))
        if (line.contains('=') && !line.startsWith('['))
            return key.toUtf8() + line.mid(line.indexOf('='));
    return {};
}

// Where a key's line is among the file's lines (-1 when it is not), and where its section's
// last line that is not blank ends (-1 when the section is not there either).
std::pair<qsizetype, qsizetype> findLine(const QList<QByteArray> &lines, const QString &section, const QString &key)
{
    const QByteArray header = '[' + section.toUtf8() + ']';
    const QByteArray wanted = key.toUtf8();
    bool inSection = false;
    qsizetype sectionEnd = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray trimmed = lines[i].trimmed();
        if (trimmed.startsWith('[')) {
            inSection = trimmed == header;
            if (inSection)
                sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        if (!trimmed.isEmpty())
            sectionEnd = i + 1;
        const qsizetype equals = trimmed.indexOf('=');
        if (equals > 0 && QByteArray(trimmed.left(equals).trimmed()).replace("%20", " ") == wanted)
            return {i, sectionEnd};
    }
    return {-1, sectionEnd};
}

// The file's text with one key's line replaced (or added at the end of its section, or in a new
// section at the end), or taken out when `line` is empty. Every other line stays as the user
// wrote it: comments, order, blank lines, values QSettings would read differently.
QByteArray withLine(const QByteArray &text, const QString &section, const QString &key, const QByteArray &line)
{
    QList<QByteArray> lines = text.isEmpty() ? QList<QByteArray>() : text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line end
    const auto [at, sectionEnd] = findLine(lines, section, key);
    if (at >= 0) {
        if (line.isEmpty())
            lines.removeAt(at);
        else
            lines[at] = line;
        return lines.join('\n') + '\n';
    }
    if (line.isEmpty())
        return text;
    if (sectionEnd < 0)
        lines << QByteArray() << '[' + section.toUtf8() + ']' << line;
    else
        lines.insert(sectionEnd, line);
    if (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    return lines.join('\n') + '\n';
}

// Changes one line of the file in place of QSettings' rewriting of all of it, under the lock
// QSettings takes for the file.
bool rewriteLine(const QString &path, const QString &section, const QString &key, const QByteArray &line)
{
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.lock())
        return false;
    QFile in(path);
    const QByteArray before = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    in.close();
    const QByteArray after = withLine(before, section, key, line);
    if (after == before)
        return true;
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(after) == after.size() && out.commit();
}

} // namespace

SettingsStore::SettingsStore(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder)) { }

SettingsStore::~SettingsStore() = default;

QString SettingsStore::defaultFolder()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString SettingsStore::filePath(const QString &application) const
{
    return m_folder + QLatin1Char('/') + application + QStringLiteral(".ini");
}

QSettings &SettingsStore::settingsFor(const QString &application) const
{
    auto it = m_files.find(application);
    if (it == m_files.end()) {
        auto settings = std::make_unique<QSettings>(filePath(application), QSettings::IniFormat);
        it = m_files.emplace(application, std::move(settings)).first;
    }
    return *it->second;
}

QString SettingsStore::read(const QString &application, const QString &section, const QString &key,
                            const QString &defaultValue) const
{
    const QString value = settingsFor(application).value(section + QLatin1Char('/') + key, defaultValue).toString();
    // QSettings takes a semicolon for the start of a comment; a path written by hand may hold
    // one ("private ca;2024.pem"): such a value is read as it stands in the file.
    QFile file(filePath(application));
    if (!file.open(QIODevice::ReadOnly))
        return value;
    const QList<QByteArray> lines = file.readAll().split('\n');
    const qsizetype at = findLine(lines, section, key).first;
    if (at < 0)
        return value;
    const QByteArray raw = lines[at].mid(lines[at].indexOf('=') + 1).trimmed();
    return raw.contains(';') && !raw.startsWith('"') && !raw.startsWith('@') ? QString::fromUtf8(raw) : value;
}

void SettingsStore::remove(const QString &application, const QString &section, const QString &key)
{
    rewriteLine(filePath(application), section, key, {});
    m_files.erase(application); // read afresh
}

bool SettingsStore::write(const QString &application, const QString &section, const QString &key, const QString &value)
{
    const QString path = filePath(application);
    QString reason;
    if (!QDir().mkpath(m_folder)) {
        reason = QStringLiteral("the folder %1 cannot be created").arg(m_folder);
    } else {
        // Create the file private before the first value goes in, so the password is
        // never readable by others, not even for a moment.
        if (!QFileInfo::exists(path)) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.setPermissions(kOwnerOnly);
        } else {
            QFile::setPermissions(path, kOwnerOnly); // one an earlier version left open to others
        }
        const QByteArray line = settingsLine(m_folder, section, key, value);
        if (line.isEmpty() || !rewriteLine(path, section, key, line))
            reason = QStringLiteral("the file cannot be written");
        m_files.erase(application); // read afresh
        QFile::setPermissions(path, kOwnerOnly);
    }
    if (reason.isEmpty()) {
        emit valueWritten(application, section, key, value);
        return true;
    }
    if (!m_failureReported) {
        m_failureReported = true;
        emit writeFailed(QStringLiteral("Your settings cannot be saved to %1: %2. "
                                        "The program keeps working, but changes will be "
                                        "forgotten when it closes.")
                             .arg(path, reason));
    }
    return false;
}
