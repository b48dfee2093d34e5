/*
 * Carries a run's choices for each message. openFolder() sets the session for the run's folder or
 * for an IMAP folder's local subfolder. decide() uses that session, or for Gmail labels outside a
 * bundle a cached session per label, then checks the ledger and the filter in that order. Every
 * session comes from openSession(), which reuses the run's own session options with only the
 * folder and the bundle staging replaced, and passes its notes and any folder it made to the
 * hooks. gmailLabelFolder() parses the X-Gmail-Labels header and picks the first label that is not
 * a marker, preferring one outside the mailbox's names.
 */
#include "exportrun.h"
#include "pdf/pdfnaming.h"

#include <QDir>

ExportRun::ExportRun(Options options, Hooks hooks)
    : m_options(std::move(options)), m_hooks(std::move(hooks)), m_folders(m_options.session.folder)
{
}

ExportRun::~ExportRun() = default;

Outcome<std::unique_ptr<ExportSession>> ExportRun::openSession(const QString &folder)
{
    // A copy of the run's options, so sessions differ only in folder and staging; a staging set
    // before a session opens reaches it here.
    ExportSession::Options options = m_options.session;
    options.folder = folder;
    options.bundleStaging = m_staging;
    auto session = std::make_unique<ExportSession>(options);
    QStringList notes;
    const Done opened = session->open(&notes);
    // Reported even when open() then fails: the folder was made either way.
    if (session->madeFolder() && m_hooks.folderMade)
        m_hooks.folderMade(folder);
    if (m_hooks.note)
        for (const QString &note : std::as_const(notes))
            m_hooks.note(note);
    if (!opened.ok())
        return opened.why();
    return session;
}

Done ExportRun::openFolder(const QString &folderPath)
{
    // A bundle holds every folder, each under its own heading: its one session stays.
    if (!m_staging.isEmpty() && m_session) {
        m_folderPath = folderPath;
        return {};
    }
    // An empty path means the run's own output folder; any other path goes through the folder map.
    const QString folder = folderPath.isEmpty() ? m_options.session.folder : localFolderFor(folderPath);
    // The folder before lets go of its ledger first: a run never waits for a lock it holds.
    m_session.reset();
    Outcome<std::unique_ptr<ExportSession>> opened = openSession(folder);
    // On failure m_session stays empty, so decide() answers NoFolder for unlabelled messages until
    // a folder opens.
    if (!opened.ok())
        return opened.why();
    m_session = std::move(opened.value());
    m_folderPath = folderPath;
    return {};
}

void ExportRun::stageForBundle(const QString &staging)
{
    m_staging = staging;
    if (m_session)
        m_session->stageForBundle(staging);
}

ExportRun::Decision ExportRun::decide(const MessageRecord &message)
{
    ExportSession *session = m_session.get();
    const QString label = m_options.foldersFromLabels ? gmailLabelFolder(message.gmailLabels) : QString();
    // Labels choose folders only outside a bundle; inside one, the label is the message's place in
    // the contents instead.
    if (!label.isEmpty() && m_staging.isEmpty()) {
        const QString into = localFolderFor(label);
        auto found = m_labelSessions.find(into);
        if (found == m_labelSessions.end()) {
            Outcome<std::unique_ptr<ExportSession>> opened = openSession(into);
            // A session that fails to open is cached as null, so later messages with that label
            // get NoFolder at once instead of opening it again and repeating its notes.
            found = m_labelSessions.emplace(into, opened.ok() ? std::move(opened.value()) : nullptr).first;
        }
        session = found->second.get();
    }
    // Without an id from the server, the message's own is known once it is here; a message
    // whose id is new may still be one exported before under another (a renumbered folder).
    if (!session)
        return {Passing::NoFolder, nullptr};
    // Checked before the filter: a message exported before counts as skipped even when the filter
    // would drop it, and its current id is recorded so a later run knows it by id.
    if (session->exportedBefore(message)) {
        session->rememberId(message);
        return {Passing::ExportedBefore, session};
    }
    if (!filterKeeps(m_options.filter, message))
        return {Passing::FilteredOut, session};
    return {Passing::Export, session};
}

QString ExportRun::localFolderFor(const QString &path)
{
    bool unrecorded = false;
    const QString local = m_folders.localFolderFor(path, &unrecorded);
    // The local folder is still used for this run; only its record in the map file failed.
    if (unrecorded && m_hooks.note)
        m_hooks.note(QStringLiteral("Could not record in %1 that %2 holds %3; a later run may put it elsewhere.")
                         .arg(QDir(m_options.session.folder).filePath(FolderMap::fileName()), local, path));
    return local;
}

QString ExportRun::placeInBundle(const MessageRecord &message) const
{
    return m_options.foldersFromLabels ? gmailLabelFolder(message.gmailLabels) : m_folderPath;
}

QString ExportRun::passingWord(Passing passing)
{
    switch (passing) {
    case Passing::ExportedBefore:
        return QStringLiteral("skipped");
    case Passing::FilteredOut:
        return QStringLiteral("filtered out");
    case Passing::NoFolder:
        return QStringLiteral("failed");
    case Passing::Export:
        break;
    }
    return {};
}

namespace {
// The labels as Google writes them: comma-separated, a label holding a comma or a quote in
// double quotes, a quote inside doubled (CSV).
QStringList takeoutLabels(const QString &header)
{
    QStringList labels {QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const QChar c = header.at(i);
        // Inside quotes a doubled quote stands for one: "a""b" yields a"b, with ++i consuming the
        // second quote.
        if (c == QLatin1Char('"') && quoted && i + 1 < header.size() && header.at(i + 1) == QLatin1Char('"'))
            labels.last() += header.at(++i);
        else if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(',') && !quoted)
            labels << QString();
        else
            labels.last() += c;
    }
    return labels;
}
} // namespace

QString gmailLabelFolder(const QString &labels)
{
    static const QStringList mailbox {QStringLiteral("Inbox"),  QStringLiteral("Sent"), QStringLiteral("Archived"),
                                      QStringLiteral("Drafts"), QStringLiteral("Spam"), QStringLiteral("Trash"),
                                      QStringLiteral("Chat")};
    static const QStringList markers {QStringLiteral("Unread"), QStringLiteral("Opened"), QStringLiteral("Important"),
                                      QStringLiteral("Starred")};
    QString first;
    // Example: Inbox,"Work, Clients",Unread splits into Inbox, then Work, Clients as one label,
    // then Unread; Inbox is a mailbox name and becomes first, so "Work, Clients" is returned.
    for (QString label : takeoutLabels(labels)) {
        label = label.trimmed();
        if (label.isEmpty() || markers.contains(label, Qt::CaseInsensitive)
            || label.startsWith(QLatin1String("Category "), Qt::CaseInsensitive))
            continue;
        if (!mailbox.contains(label, Qt::CaseInsensitive))
            return label;
        if (first.isEmpty())
            first = label;
    }
    // Reached when only mailbox names or no labels were found; an empty header gives one empty
    // label, which is skipped, so the result is empty.
    return first;
}
