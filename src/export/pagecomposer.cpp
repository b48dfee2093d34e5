#include "pagecomposer.h"
#include "filereadwrite.h"
#include "app/locations.h"
#include "platform/errortrap.h"
#include "platform/windowutils.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString composePage(const QString &pageTemplate, const MessageRecord &r, bool printAsHtml)
{
    QString page = pageTemplate;
    // Header values are text, not markup.
    page.replace(QStringLiteral("%From%"), r.From.toHtmlEscaped());
    page.replace(QStringLiteral("%Name%"), r.FromName.toHtmlEscaped());
    page.replace(QStringLiteral("%Address%"), r.FromAddress.toHtmlEscaped());
    page.replace(QStringLiteral("%Subject%"), r.Subject.toHtmlEscaped());
    page.replace(QStringLiteral("%Date%"), r.ReceivedDate.toHtmlEscaped());
    QString body;
    if (printAsHtml && !r.HTMLTextBody.isEmpty())
        body = r.HTMLTextBody;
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

PageComposer::PageComposer(MessageBoxService &boxes, QString templatePath, QString workPath)
    : m_boxes(boxes),
      m_templatePath(templatePath.isEmpty() ? besideProgram(QStringLiteral("Base.tmp")) : templatePath),
      m_workPath(workPath.isEmpty() ? defaultWorkPagePath() : workPath)
{
}

QString PageComposer::CreateHTMLFile(const MessageRecord &record, bool printAsHtml)
{
    ErrorTrap trap(m_boxes, Location::CreateHtmlFile);
    QString page;
    TextFile file;
    trap.step(1, [&] { page = ReadAllText(m_templatePath); });
    trap.step(2, [&] { page = composePage(page, record, printAsHtml); });
    trap.step(3, [&] { file.open(m_workPath, false); });
    trap.step(4, [&] { file.writeText(page); });
    trap.step(5, [&] { file.close(); });
    return m_workPath;
}
