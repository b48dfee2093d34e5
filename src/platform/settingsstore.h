#pragma once
#include <QObject>
#include <QString>
#include <map>
#include <memory>

class QSettings;

// Per-user text values addressed by application, section and key: one INI file per
// application in the user's config folder, readable by the user alone (it holds the password).
class SettingsStore : public QObject {
    Q_OBJECT
public:
    explicit SettingsStore(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SettingsStore() override;

    static QString defaultFolder();
    QString filePath(const QString &application) const;

    QString read(const QString &application, const QString &section, const QString &key,
                 const QString &defaultValue = QString()) const;
    // Returns false when the value could not be stored; the first such failure is also
    // announced through writeFailed, so the user hears of it once and can keep working.
    bool write(const QString &application, const QString &section, const QString &key, const QString &value);

    void remove(const QString &application, const QString &section, const QString &key);

signals:
    void writeFailed(const QString &message);
    void valueWritten(const QString &application, const QString &section, const QString &key, const QString &value);

private:
    QSettings &settingsFor(const QString &application) const;

    QString m_folder;
    mutable std::map<QString, std::unique_ptr<QSettings>> m_files;
    bool m_failureReported = false;
};
