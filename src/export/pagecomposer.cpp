/*
 * Builds a message's printable page from a template file by filling its placeholders, and writes
 * it to a work file whose path PageComposer returns. Header values are HTML-escaped; the body is
 * either the message's HTML, with cid: references turned into part addresses, or its plain text
 * escaped inside a pre-wrap div. PageComposer falls back to files beside the program, or in the
 * user's cache folder, when given empty paths.
 */
#include "pagecomposer.h"
#include "filereadwrite.h"
#include "mail/mimeparser.h"
#include "platform/environment.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString withPartUrls(const QString &html, const PartUrls &partUrls)
{
    // Without a part mapper or any "cid:" text, the HTML is returned as it is and no pattern scan
    // is run.
    if (!partUrls || !html.contains(QLatin1String("cid:"), Qt::CaseInsensitive))
        return html;
    QString out;
    qsizetype last = 0;
    auto it = cidReference().globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Text between matches is copied unchanged, and each match is replaced by whatever
        // partUrls returns for its Content-ID.
        out += QStringView(html).mid(last, m.capturedStart() - last);
        out += partUrls(contentIdOf(m.captured(1)));
        last = m.capturedEnd();
    }
    out += QStringView(html).mid(last);
    return out;
}
} // namespace

QString composePage(const QString &pageTemplate, const MessageRecord &r, bool printAsHtml, const PartUrls &partUrls)
{
    QString page = pageTemplate;
    // Header values are text, not markup.
    page.replace(QStringLiteral("%From%"), r.From.toHtmlEscaped());
    page.replace(QStringLiteral("%Name%"), r.FromName.toHtmlEscaped());
    page.replace(QStringLiteral("%Address%"), r.FromAddress.toHtmlEscaped());
    page.replace(QStringLiteral("%Subject%"), r.Subject.toHtmlEscaped());
    page.replace(QStringLiteral("%Date%"), r.ReceivedDate().toHtmlEscaped());
    QString body;
    // An HTML print of a message with an empty HTML body falls back to its plain text.
    if (printAsHtml && !r.HTMLTextBody.isEmpty())
        body = withPartUrls(r.HTMLTextBody, partUrls);
    else
        body = QStringLiteral("<div class=\"plain-body\" style=\"white-space: pre-wrap\">")
            + r.PlainTextBody.toHtmlEscaped() + QStringLiteral("</div>");
    page.replace(QStringLiteral("%Message%"), body);
    return page;
}

QString defaultWorkPagePath()
{
    const QFileInfo folder(programFolder());
    if (folder.isWritable())
        return besideProgram(QStringLiteral("tmp.tmp"));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(cache);
    return cache + QDir::separator() + QStringLiteral("tmp.tmp");
}

PageComposer::PageComposer(QString templatePath, QString workPath)
    : m_templatePath(templatePath.isEmpty() ? besideProgram(QStringLiteral("Base.tmp")) : templatePath),
      m_workPath(workPath.isEmpty() ? defaultWorkPagePath() : workPath)
{
}

QString PageComposer::writePage(const MessageRecord &record, bool printAsHtml, const PartUrls &partUrls) const
{
    TextFile file;
    file.open(m_workPath, false);
    // The template is read again for each page, so a change to it applies to the next message.
    file.writeText(composePage(ReadAllText(m_templatePath), record, printAsHtml, partUrls));
    file.close();
    return m_workPath;
}
