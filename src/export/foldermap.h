#pragma once
#include <QHash>
#include <QString>

// Which local folder holds which server folder or label, kept in the output folder, so that
// each is put in one place run after run, whatever else the server lists: a folder's levels
// as safe names, and where two names clean to one path, the later one numbered ("Q_ 1 (2)").
class FolderMap {
public:
    static QString fileName() { return QStringLiteral(".vostrelle-folders.tsv"); }
    explicit FolderMap(QString out) : m_out(std::move(out)) { }

    // The local folder of `path` (its levels separated by "/"), under the output folder. A new
    // one is recorded; `unrecorded` is set when it could not be (this run still keeps it).
    QString localFolderFor(const QString &path, bool *unrecorded);

private:
    void load();
    bool record(const QString &path, const QString &local);

    QString m_out;
    bool m_loaded = false;
    QHash<QString, QString> m_localOf; // server folder or label -> local path, relative
    QHash<QString, QString> m_holder; // local path, relative -> its server folder or label
};
