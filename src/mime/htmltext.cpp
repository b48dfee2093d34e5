#include "htmltext.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace {
// HTML read for its text alone: nothing it names (style sheets, images) is ever loaded.
class TextOnlyDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// The block elements besides tables that a browser never closes by itself: their depth in the
// source is their depth in the page. Only these count: sloppy mail leaves <font> and <b> open
// by the hundred, harmlessly.
const QStringList &nestingBlocks()
{
    static const QStringList blocks {"div",     "blockquote", "ul",     "ol",   "dl",
                                     "section", "article",    "center", "form", "fieldset"};
    return blocks;
}
} // namespace

QString htmlTooDeep(const QString &html)
{
    // Tables cost far more per level than the others.
    constexpr int kDeepestTables = 24;
    static const QSet<QString> nesting = [] {
        QSet<QString> names(nestingBlocks().cbegin(), nestingBlocks().cend());
        names.insert(QStringLiteral("table"));
        return names;
    }();
    int depth = 0, tables = 0;
    for (qsizetype at = html.indexOf(QLatin1Char('<')); at >= 0; at = html.indexOf(QLatin1Char('<'), at + 1)) {
        const bool closing = at + 1 < html.size() && html.at(at + 1) == QLatin1Char('/');
        qsizetype end = at + (closing ? 2 : 1);
        while (end < html.size() && end - at < 16 && html.at(end).isLetter())
            ++end;
        const QString name = html.mid(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1)).toLower();
        if (!nesting.contains(name))
            continue;
        const int step = closing ? -1 : 1;
        depth = qMax(0, depth + step);
        if (name == QLatin1String("table"))
            tables = qMax(0, tables + step);
        if (depth > kDeepestHtmlNesting)
            return nestsTooDeep();
        if (tables > kDeepestTables)
            return QCoreApplication::translate("Mail", "it nests tables deeper than %1 levels").arg(kDeepestTables);
    }
    return {};
}

QString nestsTooDeep()
{
    return QCoreApplication::translate("Mail", "its layout nests deeper than %1 levels").arg(kDeepestHtmlNesting);
}

namespace {
// Blocks nested deeper than any real message's (tables 10,000 levels deep took the text reader
// 75 s, divs 50,000 deep 40 s) are flattened into lines first: their text stays, the time grows
// with the length alone.
QString withShallowBlocks(QString html)
{
    // Pictures give no text, and each cost the reader time growing with the ones before it
    // (20,000 took minutes).
    static const QRegularExpression picture(QStringLiteral("<img\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    html.replace(picture, QString());
    if (htmlTooDeep(html).isEmpty())
        return html;
    static const QRegularExpression row(
        QStringLiteral("</?(tr|%1)\\b[^>]*>").arg(nestingBlocks().join(QLatin1Char('|'))),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cell(QStringLiteral("</?(table|tbody|thead|tfoot|td|th)\\b[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    return html.replace(row, QStringLiteral("<br>")).replace(cell, QStringLiteral(" "));
}
} // namespace

namespace {
// Where a link's target is written after its text: a web or mail address the text does not
// already show.
QString targetWorthWriting(const QString &href, const QString &text)
{
    constexpr qsizetype kLongestTarget = 2048;
    const QUrl url(href.trimmed());
    const QString scheme = url.scheme().toLower();
    if (href.size() > kLongestTarget || !url.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")))
        return {};
    QString bare = url.toString(QUrl::RemoveScheme);
    while (bare.startsWith(QLatin1Char('/')))
        bare.remove(0, 1);
    while (bare.endsWith(QLatin1Char('/')))
        bare.chop(1);
    if (bare.isEmpty() || text.contains(bare, Qt::CaseInsensitive))
        return {};
    return url.toString(QUrl::FullyEncoded);
}

// The document's text with each link's target after the link's text, as mail programs write
// HTML as plain text: with the markup the address would be lost. The plain text holds a
// character for each position of the document, so the targets go in by position.
QString plainTextWithLinkTargets(const QTextDocument &document)
{
    QList<std::pair<int, QString>> ends; // where a link's text ends, and what goes there
    QString href, text;
    int end = 0;
    auto close = [&] {
        if (const QString target = targetWorthWriting(href, text); !target.isEmpty())
            ends.append({end, QStringLiteral(" <%1>").arg(target)});
        href.clear();
        text.clear();
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString fragmentHref =
                fragment.charFormat().isAnchor() ? fragment.charFormat().anchorHref() : QString();
            if (fragmentHref != href)
                close();
            href = fragmentHref;
            text += fragment.text();
            end = fragment.position() + fragment.length();
        }
        close();
    }
    const QString plain = document.toPlainText();
    if (ends.isEmpty())
        return plain;
    QString out;
    qsizetype last = 0;
    for (const auto &[at, target] : std::as_const(ends)) {
        const qsizetype to = qBound(last, qsizetype(at), plain.size());
        out += QStringView(plain).mid(last, to - last);
        out += target;
        last = to;
    }
    out += QStringView(plain).mid(last);
    return out;
}
} // namespace

QString htmlToPlainText(const QString &html)
{
    TextOnlyDocument document;
    document.setHtml(withShallowBlocks(html));
    return plainTextWithLinkTargets(document);
}
