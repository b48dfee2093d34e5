#include "bodymarkup.h"

#include <QObject>
#include <QRegularExpression>
#include <QUrl>

namespace {
QString calendarHtml(const QList<CalendarEvent> &events)
{
    QString html;
    for (const CalendarEvent &e : events) {
        html += QStringLiteral(
            "<div class=\"calendar-event\" style=\"border:1px solid #999;padding:6px;margin:8px 0\"><table>");
        for (const auto &[caption, value] : calendarLines(e))
            html +=
                QStringLiteral(
                    "<tr><td style=\"font-weight:bold;padding-right:10px;vertical-align:top\">%1</td><td>%2</td></tr>")
                    .arg(caption.toHtmlEscaped(), value.toHtmlEscaped());
        html += QStringLiteral("</table>");
        if (!e.description.isEmpty())
            html += QStringLiteral("<div style=\"white-space:pre-wrap;overflow-wrap:anywhere;margin-top:6px\">")
                + e.description.toHtmlEscaped() + QStringLiteral("</div>");
        html += QStringLiteral("</div>");
    }
    return html;
}

QString forwardedHtml(const ShownPart &forwarded)
{
    QString html =
        QStringLiteral("<div class=\"forwarded\" style=\"border-left:3px solid #999;padding-left:10px;margin:14px 0\">"
                       "<div style=\"color:#555;font-style:italic\">Forwarded message</div><table>");
    for (const auto &[caption, value] : forwardedHeaderLines(forwarded))
        html +=
            QStringLiteral("<tr><td style=\"font-weight:bold;color:#555;padding-right:10px\">%1</td><td>%2</td></tr>")
                .arg(caption, value.toHtmlEscaped());
    return html + QStringLiteral("</table><hr>") + bodyHtml(forwarded.parts) + QStringLiteral("</div>");
}

// Text made HTML, its web and mail addresses links, as a mail program shows them; the full
// stop or bracket after an address is not part of it. Past `linksLeft` addresses stay text: each
// link costs the printed page time, and no real message holds thousands.
QString withLinks(const QString &text, int *linksLeft)
{
    static const QRegularExpression address(
        QStringLiteral("\\b(?<![@.])(?:https?://|mailto:|www\\.)[^\\s<>\"]*[^\\s<>\".,;:!?)\\]']"),
        QRegularExpression::CaseInsensitiveOption);
    QString html;
    qsizetype last = 0;
    for (auto it = address.globalMatch(text); it.hasNext() && *linksLeft > 0; --*linksLeft) {
        const QRegularExpressionMatch m = it.next();
        const QString shown = m.captured(0);
        const QString target =
            shown.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? QStringLiteral("http://") + shown : shown;
        html += QStringView(text).mid(last, m.capturedStart() - last).toString().toHtmlEscaped()
            + QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped());
        last = m.capturedEnd();
    }
    return html + QStringView(text).mid(last).toString().toHtmlEscaped();
}
} // namespace

QString shownPart(const QString &text, qsizetype longest)
{
    if (text.size() <= longest)
        return text;
    qsizetype cut = qMax<qsizetype>(longest, 0);
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut)
        + QObject::tr(" [… %1 more characters, not shown here: the whole message is attached to this PDF]")
              .arg(text.size() - cut);
}

QString bodyHtml(const QList<ShownPart> &shown)
{
    qsizetype textLeft = kLongestShownText;
    QString html;
    for (const ShownPart &part : shown) {
        switch (part.kind) {
        case ShownPart::Kind::Text:
            html += plainTextAsHtml(shownPart(part.content, textLeft));
            textLeft -= part.content.size();
            break;
        case ShownPart::Kind::Html:
            html += part.content;
            break;
        case ShownPart::Kind::Picture:
            html +=
                QStringLiteral("<div class=\"inline-picture\"><img src=\"cid:%1\" alt=\"%2\"></div>")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(part.content, "@.")), part.name.toHtmlEscaped());
            break;
        case ShownPart::Kind::Calendar:
            html += calendarHtml(part.events);
            break;
        case ShownPart::Kind::Forwarded:
            html += forwardedHtml(part);
            break;
        }
    }
    return html;
}

QString plainTextAsHtml(const QString &text)
{
    if (text.isEmpty())
        return {};
    // The text goes in blocks of whole lines (a line longer than a block is cut), so a long
    // text can be printed a part at a time; the engine lays out only the blocks in view, which
    // keeps its memory for megabytes of text near that of a short message. A block's last
    // line end draws no empty line.
    constexpr qsizetype kBlockLines = 100, kBlockChars = 8192;
    int linksLeft = 2000;
    QString html = QStringLiteral("<div class=\"plain-body\" style=\"white-space:pre-wrap;overflow-wrap:anywhere\">");
    html.reserve(text.size() + text.size() / 8 + 64);
    for (qsizetype start = 0, end = 0; start < text.size(); start = end) {
        for (qsizetype lines = 0; end < text.size() && lines < kBlockLines; ++lines) {
            const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), end);
            const qsizetype next = lineEnd < 0 ? text.size() : lineEnd + 1;
            if (next - start > kBlockChars) {
                // A line longer than a block: cut after a blank, or else anywhere but inside a character.
                if (lines == 0) {
                    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '), start + kBlockChars - 1);
                    end = blank > start + kBlockChars / 2
                        ? blank + 1
                        : start + kBlockChars - (text.at(start + kBlockChars).isLowSurrogate() ? 1 : 0);
                }
                break;
            }
            end = next;
        }
        // dir=auto lays out Hebrew and Arabic lines from the right.
        html +=
            QStringLiteral("<div dir=\"auto\" style=\"content-visibility:auto;contain-intrinsic-size:auto 1000px\">")
            + withLinks(text.mid(start, end - start), &linksLeft) + QStringLiteral("</div>");
    }
    return html + QStringLiteral("</div>");
}

bool loadsRemoteContent(const QString &html)
{
    // An attribute or CSS value that loads by itself, naming an address with a host.
    static const QRegularExpression remote(
        QStringLiteral("(?:\\b(?:src|srcset|background|poster|data|lowsrc|dynsrc)\\s*=\\s*[\"']?\\s*"
                       "|<(?:link|base)\\b[^>]*\\bhref\\s*=\\s*[\"']?\\s*"
                       "|url\\(\\s*[\"']?\\s*"
                       "|@import\\s+[\"']?\\s*"
                       "|http-equiv\\s*=\\s*[\"']?refresh[^>]*url\\s*=\\s*)"
                       "(?:https?:|ftp:)?//"),
        QRegularExpression::CaseInsensitiveOption);
    return html.contains(remote);
}
