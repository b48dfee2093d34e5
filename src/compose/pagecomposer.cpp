#include "pagecomposer.h"
#include "bodymarkup.h"
#include "textfile.h"
#include "mime/mimeparser.h"
#include "pdf/pdfnaming.h"
#include "picturebudget.h"
#include "platform/environment.h"
#include "platform/errortrap.h"

#include <QLocale>

namespace {
QString withPartUrls(const QString &html, const PartUrls &partUrls)
{
    if (!partUrls || !html.contains(QLatin1String("cid:"), Qt::CaseInsensitive))
        return html;
    QString out;
    qsizetype last = 0;
    auto it = cidReference().globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html).mid(last, m.capturedStart() - last);
        out += partUrls(contentIdOf(m.captured(1)));
        last = m.capturedEnd();
    }
    out += QStringView(html).mid(last);
    return out;
}
// The engine fetches a video's poster even when the request for it is blocked (seen with
// QtWebEngine 6.4), so without remote images a poster is no poster at all.
QString withoutPosters(const QString &html)
{
    static const QRegularExpression poster(QStringLiteral("(<video\\b[^>]*?)\\bposter(\\s*=)"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (!html.contains(QLatin1String("poster"), Qt::CaseInsensitive))
        return html;
    QString out = html;
    out.replace(poster, QStringLiteral("\\1data-blocked-poster\\2"));
    return out;
}
// A message's @page rules would set the size and margins of the PDF's pages: they go, with
// whatever their braces hold.
// "@page" as CSS reads it: each letter also as an escape ("@\\70 age", "@P\\41 GE", "@\\page").
QString pageKeywordPattern()
{
    QString pattern = QStringLiteral("@");
    for (const char letter : {'p', 'a', 'g', 'e'}) {
        const QChar lower = QLatin1Char(letter), upper = lower.toUpper();
        pattern += QStringLiteral("(?:%1|\\\\0{0,4}(?:%2|%3)(?:\\r\\n|[ \\t\\r\\n\\f])?|\\\\%1)")
                       .arg(lower)
                       .arg(lower.unicode(), 0, 16)
                       .arg(upper.unicode(), 0, 16);
    }
    return pattern;
}

QString withoutPageRules(const QString &html)
{
    static const QRegularExpression pageRule(pageKeywordPattern() + QStringLiteral("(?![\\w-])[^{;]*\\{"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Built up in one pass, with one search over the text: removing each rule from the whole
    // text in turn, or starting a search anew after each (the text is checked whole at every
    // start), took time growing with the square of the number of rules.
    QString out;
    qsizetype copied = 0;
    for (auto it = pageRule.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() < copied)
            continue; // inside a rule already left out
        qsizetype end = m.capturedEnd();
        for (int depth = 1; end < html.size() && depth > 0; ++end)
            depth += html.at(end) == QLatin1Char('{') ? 1 : html.at(end) == QLatin1Char('}') ? -1 : 0;
        out += QStringView(html).mid(copied, m.capturedStart() - copied);
        copied = end;
    }
    if (copied == 0)
        return html;
    out += QStringView(html).mid(copied);
    return out;
}
// A link in the PDF may lead to the web or a mail address only: any other (javascript:,
// file:, the program's own scheme) stops being a link. Places on the page (#) stay. A
// refresh goes too: the engine reports it as a click on a link, which would open it.
QString withSafeLinks(const QString &html)
{
    // The attributes before it are skipped whole (a quoted ">" does not end the tag), "/" may
    // stand for the blank before it, SVG links count too; possessive, so that a quote passed
    // over cannot let the address behind it slip past the check.
    static const QRegularExpression href(
        QStringLiteral("(<a\\b(?:[^>\"']|\"[^\"]*+\"|'[^']*+')*?[\\s/\"'])((?:xlink:)?href)(\\s*+=\\s*+[\"']?+\\s*+)"
                       "(?!https?:|mailto:|#)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression refresh(
        QStringLiteral("(<meta\\b[^>]*?)\\bhttp-equiv(\\s*+=\\s*+[\"']?+\\s*+refresh)"),
        QRegularExpression::CaseInsensitiveOption);
    // A frame's inline document is a page of its own, outside every rule for the message.
    static const QRegularExpression srcdoc(
        QStringLiteral("(<iframe\\b(?:[^>\"']|\"[^\"]*+\"|'[^']*+')*?[\\s/\"'])srcdoc(\\s*+=)"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    out.replace(href, QStringLiteral("\\1data-blocked-\\2\\3"));
    out.replace(refresh, QStringLiteral("\\1data-blocked-http-equiv\\2"));
    out.replace(srcdoc, QStringLiteral("\\1data-blocked-srcdoc\\2"));
    return out;
}
// An HTML body with nothing to see (no text, no picture) is no body: the text alternative
// is shown instead.
bool htmlShowsNothing(const QString &html)
{
    static const QRegularExpression hidden(QStringLiteral("<(style|script|title|head)\\b.*?</\\1\\s*>|<!--.*?-->"),
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression picture(QStringLiteral("<(img|svg|video|object|embed|picture|canvas)\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tagOrBlank(QStringLiteral("<[^>]*>|&nbsp;|&#160;|\\s"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString visible = html;
    visible.remove(hidden);
    return !visible.contains(picture) && visible.remove(tagOrBlank).isEmpty();
}
} // namespace

QString attachmentLine(const QList<Attachment> &attachments)
{
    QStringList items;
    for (const Attachment &a : attachments)
        items << QStringLiteral("%1 (%2)%3")
                     .arg(safeFileName(a.fileName),
                          QLocale().formattedDataSize(a.size, 1, QLocale::DataSizeTraditionalFormat),
                          a.undecodable ? QStringLiteral(" (could not be decoded)") : QString());
    return items.isEmpty() ? QString() : QStringLiteral("Attachments: ") + items.join(QStringLiteral(", "));
}

namespace {
// What a page shows of a header field: a browser lays out a megabyte-long subject for many seconds.
constexpr qsizetype kLongestField = 10000;

QString field(const QString &value) { return shownPart(value, kLongestField).toHtmlEscaped(); }

// The template without the table row that holds `placeholder`: a header the message lacks
// gets no empty line.
QString withoutRowOf(const QString &pageTemplate, const QString &placeholder)
{
    const qsizetype at = pageTemplate.indexOf(placeholder);
    const qsizetype start = at < 0 ? -1 : pageTemplate.lastIndexOf(QLatin1String("<tr"), at);
    const qsizetype end = at < 0 ? -1 : pageTemplate.indexOf(QLatin1String("</tr>"), at);
    if (start < 0 || end < 0)
        return pageTemplate;
    return pageTemplate.left(start) + pageTemplate.mid(end + 5);
}
} // namespace

QString emptyBodyNotice() { return QStringLiteral("The message's body showed no content."); }

QString remoteContentNotice() { return QStringLiteral("Remote content was not loaded."); }

QString composePage(const QString &pageTemplate, const MessageRecord &r, bool printAsHtml, const PartUrls &partUrls,
                    bool remoteImages)
{
    const QString html = bodyHtml(r.content.shownParts);
    const bool showsHtml = printAsHtml && !htmlShowsNothing(html);
    // One pass over the template alone: text from the message is never searched for
    // placeholders, so a subject such as "%Message%" stays what it says.
    static const QRegularExpression placeholder(
        QStringLiteral("%(From|Name|Address|To|Cc|Subject|Date|Notice|Attachments|Message)%"));
    QString page;
    qsizetype last = 0;
    const QString chosenTemplate = r.cc.isEmpty() ? withoutRowOf(pageTemplate, QStringLiteral("%Cc%")) : pageTemplate;
    auto it = placeholder.globalMatch(chosenTemplate);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        page += QStringView(chosenTemplate).mid(last, m.capturedStart() - last);
        const QStringView name = m.capturedView(1);
        // Header values are text, not markup.
        if (name == u"From")
            page += field(r.from);
        else if (name == u"Name")
            page += field(r.fromName);
        else if (name == u"Address")
            page += field(r.fromAddress);
        else if (name == u"To")
            page += field(r.to);
        else if (name == u"Cc")
            page += field(r.cc);
        else if (name == u"Subject")
            page += field(r.subject);
        else if (name == u"Date")
            page += r.receivedDate().toHtmlEscaped();
        else if (name == u"Notice")
            page += (r.content.notes
                     + (showsHtml && !remoteImages && loadsRemoteContent(html) ? QStringList {remoteContentNotice()}
                                                                               : QStringList()))
                        .join(QLatin1Char(' '))
                        .toHtmlEscaped();
        else if (name == u"Attachments")
            page += attachmentLine(r.attachments).toHtmlEscaped();
        else if (showsHtml)
            page += withPartUrls(
                withBoundedDataPictures(withSafeLinks(withoutPageRules(remoteImages ? html : withoutPosters(html)))),
                partUrls);
        else
            page += plainTextAsHtml(shownPart(r.content.plainTextBody, kLongestShownText));
        last = m.capturedEnd();
    }
    page += QStringView(chosenTemplate).mid(last);
    return page;
}

ComposedPage PageComposer::composeDrawable(const MessageRecord &record, bool printAsHtml, const PartUrls &partUrls,
                                           bool remoteImages, QString *asTextBecause) const
{
    // Every picture is a request the engine answers with a buffer of its own: tens of
    // thousands run it out of file handles and memory.
    constexpr int kMostPictures = 500;
    ComposedPage page;
    if (asTextBecause->isEmpty()) {
        page = compose(record, printAsHtml, partUrls, remoteImages);
        if (!printAsHtml)
            return page;
        *asTextBecause = page.parts.size() > kMostPictures
            ? QObject::tr("it shows more than %1 pictures").arg(kMostPictures)
            : htmlTooDeep(page.html);
        if (asTextBecause->isEmpty())
            return page;
    }
    MessageRecord asText = page.message ? *page.message : record;
    asText.content.notes << QObject::tr("Shown as text: the message as a browser draws it could not be printed (%1).")
                                .arg(*asTextBecause);
    return compose(asText, false, partUrls, remoteImages);
}

PageComposer::PageComposer(QString templatePath)
    : m_templatePath(templatePath.isEmpty() ? dataFile(QStringLiteral("Base.tmp")) : templatePath)
{
}

ComposedPage PageComposer::compose(const MessageRecord &record, bool printAsHtml, const PartUrls &partUrls,
                                   bool remoteImages) const
{
    const QString pageTemplate = readTextFile(m_templatePath);
    const auto whole = std::make_shared<const MessageRecord>(withContent(record));
    if (whole->contentLeftOut) // an empty page would pass for the message
        throw AppError(QStringLiteral("The message could not be read back from where it was put aside."));
    return {composePage(pageTemplate, *whole, printAsHtml, partUrls, remoteImages), whole->content.inlineParts, whole};
}
