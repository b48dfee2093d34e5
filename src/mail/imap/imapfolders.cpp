#include "imapfolders.h"

#include <QUrl>

#include <algorithm>

// A junk or trash folder by its name, for servers that mark neither (no SPECIAL-USE): the
// names mail programs give them in English, German, French and Spanish, also under INBOX.
bool junkOrTrashByName(const QString &path)
{
    static const QStringList names {QStringLiteral("junk"),
                                    QStringLiteral("junk e-mail"),
                                    QStringLiteral("junk email"),
                                    QStringLiteral("spam"),
                                    QStringLiteral("trash"),
                                    QStringLiteral("deleted items"),
                                    QStringLiteral("deleted messages"),
                                    QStringLiteral("bin"),
                                    QStringLiteral("papierkorb"),
                                    QStringLiteral("gelöschte elemente"),
                                    QStringLiteral("junk-e-mail"),
                                    QStringLiteral("corbeille"),
                                    QStringLiteral("courrier indésirable"),
                                    QStringLiteral("pourriel"),
                                    QStringLiteral("éléments supprimés"),
                                    QStringLiteral("papelera"),
                                    QStringLiteral("correo no deseado"),
                                    QStringLiteral("elementos eliminados")};
    const QStringList levels = path.split(QLatin1Char('/'));
    const bool top = levels.size() == 1
        || (levels.size() == 2 && levels.first().compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0);
    return top && names.contains(levels.last().toLower());
}

// The folders named, each as the server lists it (its levels split at the server's separator,
// as every folder's are); one it does not list keeps its name, and fails when it is opened.
QList<MailFolder> wantedAmong(const QList<MailFolder> &listed, const QStringList &wanted)
{
    QList<MailFolder> folders;
    for (const QString &name : wanted) {
        const auto found = std::find_if(listed.cbegin(), listed.cend(), [&](const MailFolder &f) {
            return f.name == name
                || (name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0
                    && f.name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0);
        });
        folders.append(found != listed.cend() ? *found : MailFolder {name, name});
    }
    return folders;
}

namespace {
QString encodedFolder(const QString &folder) { return QString::fromLatin1(QUrl::toPercentEncoding(folder)); }

// "UIDVALIDITY.UID.folder" without its UID.
QString scopeOf(const QString &id)
{
    const qsizetype first = id.indexOf(QLatin1Char('.'));
    const qsizetype second = first < 0 ? -1 : id.indexOf(QLatin1Char('.'), first + 1);
    return second < 0 ? QString() : id.left(first) + id.mid(second);
}
} // namespace

QString imapMessageId(const QString &uidValidity, qint64 uid, const QString &folder)
{
    return QStringLiteral("%1.%2.%3").arg(uidValidity).arg(uid).arg(encodedFolder(folder));
}

QString imapIdScope(const QString &uidValidity, const QString &folder)
{
    return uidValidity + QLatin1Char('.') + encodedFolder(folder);
}

QSet<QString> expungedIds(const QStringList &recorded, const QStringList &listed, const QString &scope)
{
    const QSet<QString> present(listed.cbegin(), listed.cend());
    QSet<QString> gone;
    for (const QString &id : recorded)
        if (!scope.isEmpty() && !present.contains(id) && scopeOf(id) == scope)
            gone.insert(id);
    return gone;
}
