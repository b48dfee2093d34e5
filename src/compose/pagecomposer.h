#pragma once
#include "mime/messagerecord.h"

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

// A message's page, ready to be served: its text and the parts it shows by cid: reference.
struct ComposedPage {
    QString html;
    QList<InlinePart> parts;
    // The message with its bodies, as the page was made from it: read once from where it was
    // put aside, then kept for writing its PDF.
    MessageRef message;
};

// Composes a message's page from the page template. Safe on any thread; failures raise
// AppError with the system's reason. Virtual so that a test can make one fail.
class PageComposer {
public:
    explicit PageComposer(QString templatePath = QString());
    virtual ~PageComposer() = default;

    QString templatePath() const { return m_templatePath; }
    // Reads the template and the message's bodies and composes the page.
    virtual ComposedPage compose(const MessageRecord &record, bool printAsHtml, const PartUrls &partUrls = {},
                                 bool remoteImages = false) const;
    // As compose(), but a page the engine could not draw in good time (nested too deep, too
    // many pictures), or one `*asTextBecause` already names a reason for, comes as text with a
    // notice saying why; `*asTextBecause` then holds the reason.
    ComposedPage composeDrawable(const MessageRecord &record, bool printAsHtml, const PartUrls &partUrls,
                                 bool remoteImages, QString *asTextBecause) const;

private:
    QString m_templatePath;
};
