#include "imapfolders.h"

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
