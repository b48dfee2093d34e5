/*
 * Test helpers that stand a script in for a mail server. scriptedAccount builds a fixed account.
 * scriptedLinks hands the client links that all share one ScriptedPlay, so a reconnection
 * continues the script where the previous link stopped. Each link checks what the client writes,
 * and when it turns on encryption, against the next script lines, and feeds the server lines that
 * follow to the client's reader.
 */
#include "scriptedlink.h"

MailAccount scriptedAccount(MailProtocol protocol, bool tls, const QString &token)
{
    MailAccount account;
    account.protocol = protocol;
    account.host = QStringLiteral("mail.example.org");
    account.tls = tls;
    account.user = QStringLiteral("me@example.org");
    account.password = QStringLiteral("secret");
    account.accessToken = token;
    return account;
}

MailLinkMaker scriptedLinks(const std::shared_ptr<ScriptedPlay> &play)
{
    return [play](const MailAccount &, const MailLink::Progress &) { return std::make_unique<ScriptedLink>(play); };
}

QString ScriptedPlay::where() const
{
    // next + 1 turns the index into a 1-based line number. value() gives an empty line past the
    // end.
    if (!mismatch.isEmpty())
        return QStringLiteral("unexpected: %1 (line %2 of the script: %3)")
            .arg(mismatch)
            .arg(next + 1)
            .arg(QString::fromUtf8(lines.value(next)));
    return QStringLiteral("stopped before line %1 of %2: %3")
        .arg(next + 1)
        .arg(lines.size())
        .arg(QString::fromUtf8(lines.value(next)));
}

MailResult ScriptedLink::startEncryption()
{
    ScriptedPlay &play = *m_play;
    if (play.lines.value(play.next) != "TLS") {
        // The first mismatch is kept. The script does not advance, so where() points at the line
        // that was expected.
        play.mismatch = play.mismatch.isEmpty() ? QStringLiteral("encryption started") : play.mismatch;
        return MailResult::failure(MailFailure::Unreachable, QStringLiteral("encryption was not in the script"));
    }
    ++play.next;
    play.encrypted = true;
    return {};
}

void ScriptedLink::write(const QByteArray &bytes)
{
    ScriptedPlay &play = *m_play;
    play.pending += bytes;
    // Only complete lines ending in CRLF are matched. A write of "USER me" waits in pending until
    // a later write brings "\r\n", and is then compared with "C: USER me".
    for (qsizetype end = play.pending.indexOf("\r\n"); end >= 0; end = play.pending.indexOf("\r\n")) {
        const QByteArray line = play.pending.left(end);
        play.pending.remove(0, end + 2);
        // After a mismatch the remaining lines are consumed unchecked, so the first wrong line
        // stays the one reported.
        if (!play.mismatch.isEmpty())
            continue;
        if (play.lines.value(play.next) == "C: " + line)
            ++play.next;
        else
            play.mismatch = QString::fromUtf8(line);
    }
}

MailResult ScriptedLink::await(const Reader &reader, Phase, qint64)
{
    ScriptedPlay &play = *m_play;
    // Server lines are fed one at a time, and feeding stops as soon as the reader is done, leaving
    // later S: lines for the next await. A C: or TLS line, the end of the script, or a mismatch
    // ends the feed.
    while (play.mismatch.isEmpty() && play.lines.value(play.next).startsWith("S: ")) {
        reader.feed(play.lines.at(play.next++).mid(3) + "\r\n");
        if (reader.done())
            return {};
    }
    // Marking the play closed makes connected() false, as a dropped connection would.
    play.closed = true;
    return MailResult::failure(MailFailure::Unreachable, QStringLiteral("the script has nothing more to answer"));
}
