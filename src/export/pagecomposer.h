#pragma once
#include "mail/messagerecord.h"

#include <QString>
#include <functional>

// The address under which a page finds the message part with that Content-ID.
using PartUrls = std::function<QString(const QString &contentId)>;

// The page text: the template with the header fields and the body in its placeholders;
// the body's cid: references become `partUrls` addresses when given. %Notice% says when the
// page will not show remote content the message asks for.
QString composePage(const QString &pageTemplate, const MessageRecord &record, bool printAsHtml,
                    const PartUrls &partUrls = {}, bool remoteImages = false);
QString remoteContentNotice();
// What the header says when the message's body shows nothing at all.
QString emptyBodyNotice();
// "Attachments: name (size), ..." for the page's header block; empty when there are none.
QString attachmentLine(const QList<Attachment> &attachments);

// The work page beside the program, or in the user's cache folder when the program's
// folder cannot be written.
QString defaultWorkPagePath();

// Where a message's page is composed: the template it starts from and the work page it
// is written to. Failures raise AppError with the system's reason.
class PageComposer {
public:
    explicit PageComposer(QString templatePath = QString(), QString workPath = QString());

    QString templatePath() const { return m_templatePath; }
    QString workPath() const { return m_workPath; }
    // Reads the template, composes the page and writes it; returns the work page's path.
    QString writePage(const MessageRecord &record, bool printAsHtml, const PartUrls &partUrls = {},
                      bool remoteImages = false) const;

private:
    QString m_templatePath;
    QString m_workPath;
};
