#pragma once
#include "mail/emailmessage.h"

#include <QString>

class MessageBoxService;

// The page text: the template with the header fields and the body in its placeholders.
QString composePage(const QString &pageTemplate, const MessageRecord &record, bool printAsHtml);

// The work page beside the program, or in the user's cache folder when the program's
// folder cannot be written.
QString defaultWorkPagePath();

// Writes the page of one message to the work page from the template beside the program.
class PageComposer {
public:
    explicit PageComposer(MessageBoxService &boxes, QString templatePath = QString(),
                          QString workPath = QString());

    // Composes the page and returns the work page's path; a failing step is reported and
    // the next one runs, so a page is always there to show.
    QString CreateHTMLFile(const MessageRecord &record, bool printAsHtml);
    QString workPath() const { return m_workPath; }

private:
    MessageBoxService &m_boxes;
    QString m_templatePath;
    QString m_workPath;
};
