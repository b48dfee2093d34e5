/*
 * Tests the functions that turn a message record into an HTML page and then into a PDF file name.
 * The page tests fill one template and check how placeholders are filled, how text is escaped or
 * linked, which body is chosen, how overlong text is cut, and which links, page rules and meta
 * tags are neutralised. The file tests cover subject-based PDF names, counters that avoid
 * overwriting, and the settings handed to the PDF writer. Each `_data` slot fills a table of rows,
 * and its matching slot fetches one row per run. All tests share one temporary directory, `m_dir`.
 */
#include "compose/bodymarkup.h"
#include "render/messagepage.h"
#include "fakes.h"
#include "platform/errortrap.h"
#include "compose/pagecomposer.h"
#include "pdf/pdfnaming.h"
#include "pdf/pdfwriter.h"

#include <QtTest>

class TestComposition : public QObject {
    Q_OBJECT
private slots:
    void placeholdersAreFilledFromTheTemplateOnly();
    void headersAndPlainBodyAreEscapedHtmlBodyIsNot();
    void bodyChoice();
    void overlongFieldsAndTextsAreCutOnThePageOnly_data();
    void overlongFieldsAndTextsAreCutOnThePageOnly();
    void onlyWebAndMailLinksStayLinks_data();
    void onlyWebAndMailLinksStayLinks();
    void pageRulesGoWithWhatTheirBracesHold();
    void whatNeedsADocumentOfItsOwn_data();
    void whatNeedsADocumentOfItsOwn();
    void unusableFilesRaiseTheReason_data();
    void unusableFilesRaiseTheReason();
    void inlinePartsBecomePartAddresses();
    void fileNameRule_data();
    void fileNameRule();
    void longSubjectIsShortened_data();
    void longSubjectIsShortened();
    void existingPdfIsNeverOverwritten();
    void handOverWritesBothValues();

private:
    // Created once with the test object and kept until all slots have run, so the files left by
    // one test (templates, empty PDFs, `config`) stay in the same folder for the tests after it.
    QTemporaryDir m_dir;
    QString writeTemplate(const QString &text);
};

// Every call writes the same file name and truncates it first, so each template replaces the
// previous one.
QString TestComposition::writeTemplate(const QString &text)
{
    const QString path = m_dir.filePath(QStringLiteral("Base.tmp"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.toUtf8());
    return path;
}

// Holds both a plain-text body and one HTML part, so each test can see which body was used after
// changing only the fields it probes.
static MessageRecord record()
{
    MessageRecord r;
    r.from = QStringLiteral("Ann <ann@x.org>");
    r.fromName = QStringLiteral("Ann");
    r.fromAddress = QStringLiteral("ann@x.org");
    r.subject = QStringLiteral("Hello");
    r.date = QDateTime(QDate(2013, 11, 7), QTime(14, 5));
    r.content.plainTextBody = QStringLiteral("plain text");
    r.content.shownParts = {ShownPart::html(QStringLiteral("<p>html text</p>"))};
    return r;
}

void TestComposition::placeholdersAreFilledFromTheTemplateOnly()
{
    MessageRecord r = record();
    r.fromName = QStringLiteral("Name with %Subject%");
    r.subject = QStringLiteral("Look %Message% here");
    r.from = QStringLiteral("%Subject%");
    r.content.shownParts = {ShownPart::html(QStringLiteral("<p>%From% stays</p>"))};
    // Placeholders are case-sensitive, so `%name%` stays literal. `%Date%%Date%` expands twice
    // back to back. With `true`, `%Message%` takes the HTML part unchanged.
    const QString page =
        composePage(QStringLiteral("[%Name%][%Subject%][%From%][%Message%][%name%][%Date%%Date%]"), r, true);
    // What the message says is never taken for a placeholder.
    const QString date = r.receivedDate();
    QCOMPARE(page,
             QStringLiteral("[Name with %Subject%][Look %Message% here][%Subject%][<p>%From% stays</p>][%name%][")
                 + date + date + QStringLiteral("]"));
}

void TestComposition::headersAndPlainBodyAreEscapedHtmlBodyIsNot()
{
    MessageRecord r = record();
    r.subject = QStringLiteral("<b>x</b> & y");
    r.content.plainTextBody = QStringLiteral("a < b\nsecond line");
    // With `false`, the plain body goes in. It is escaped and wrapped in a `div` whose opening tag
    // ends in an attribute, and its newline is kept.
    const QString asText = composePage(QStringLiteral("%Subject%|%Message%"), r, false);
    QVERIFY(asText.startsWith(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; y|")));
    QVERIFY(asText.contains(QStringLiteral("\">a &lt; b\nsecond line</div>")));
    // Web and mail addresses in plain text are links; the full stop after one is not part of it.
    r.content.plainTextBody =
        QStringLiteral("see https://example.org/a?b=1&c=2. or javascript:x, <www.example.org>, mailto:me@example.org;"
                       " me@www.example.org");
    QVERIFY(composePage(QStringLiteral("%Message%"), r, false)
                .contains(QStringLiteral(
                    "see <a href=\"https://example.org/a?b=1&amp;c=2\">https://example.org/a?b=1&amp;c=2</a>. "
                    "or javascript:x, &lt;<a href=\"http://www.example.org\">www.example.org</a>&gt;, "
                    "<a href=\"mailto:me@example.org\">mailto:me@example.org</a>; me@www.example.org")));
    // When the HTML body is used, it is inserted as is, without the wrapper or escaping of the
    // plain body.
    const QString asHtml = composePage(QStringLiteral("%Message%"), r, true);
    QCOMPARE(asHtml, QStringLiteral("<p>html text</p>"));
}

void TestComposition::overlongFieldsAndTextsAreCutOnThePageOnly_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text"); // one text part
    QTest::addColumn<bool>("asHtml");
    QTest::addColumn<qsizetype>("hidden"); // characters the page leaves to the attached message
    // 600 × 1024 repeats of five characters make 3,072,000 characters, which is more than
    // `kLongestShownText`.
    const QString megabytes = QStringLiteral("word ").repeated(600 * 1024); // 3 MB
    QTest::newRow("subject of 10,000") << QStringLiteral("S").repeated(10000) << QString() << true << qsizetype(0);
    // With the 20,000-character subject, 10,000 characters are reported hidden, while the
    // 10,000-character row loses none, so a subject keeps at most its first 10,000 characters.
    QTest::newRow("subject of 20,000") << QStringLiteral("S").repeated(20000) << QString() << true << qsizetype(10000);
    // A text exactly `kLongestShownText` long is the largest one left whole.
    QTest::newRow("text of 2 MiB") << QString() << QStringLiteral("w").repeated(kLongestShownText) << true
                                   << qsizetype(0);
    QTest::newRow("text of 3 MB") << QString() << megabytes << true << megabytes.size() - kLongestShownText;
    QTest::newRow("text of 3 MB, text only") << QString() << megabytes << false << megabytes.size() - kLongestShownText;
}

void TestComposition::overlongFieldsAndTextsAreCutOnThePageOnly()
{
    QFETCH(QString, subject);
    QFETCH(QString, text);
    QFETCH(bool, asHtml);
    QFETCH(qsizetype, hidden);
    MessageRecord r = record();
    r.subject = subject;
    r.content.plainTextBody = text;
    // The same text goes into both the plain body and a single text part, so the cut shows
    // whichever body `asHtml` selects.
    r.content.shownParts = {ShownPart::of(ShownPart::Kind::Text, text)};
    const QString page = composePage(QStringLiteral("%Subject%|%Message%"), r, asHtml);
    // The note must carry the exact count of hidden characters, for example 3,072,000 −
    // `kLongestShownText` in the 3 MB rows.
    const QString note = QStringLiteral(" [… %1 more characters, not shown here").arg(hidden);
    QCOMPARE(page.contains(note), hidden > 0);
    // Checked without the count as well, so that no note of any size appears when nothing is
    // hidden.
    QCOMPARE(page.contains(QStringLiteral("more characters, not shown here")), hidden > 0);
}

void TestComposition::bodyChoice()
{
    MessageRecord r = record();
    QVERIFY(composePage(QStringLiteral("%Message%"), r, false).contains(QStringLiteral("plain text")));
    // With `false`, the plain body wins even though an HTML part exists.
    QVERIFY(!composePage(QStringLiteral("%Message%"), r, false).contains(QStringLiteral("html text")));
    r.content.shownParts.clear();
    // With no shown parts, asking for HTML still falls back to the plain body.
    QVERIFY(composePage(QStringLiteral("%Message%"), r, true).contains(QStringLiteral("plain text")));
    // An HTML alternative with nothing to see gives way to the text one; a picture alone is something.
    r.content.shownParts = {ShownPart::html(
        QStringLiteral("<html><head><style>p{}</style></head><body><div>&nbsp;</div><!-- x --></body></html>"))};
    // Head styles, a non-breaking space and a comment count as nothing to see.
    QVERIFY(composePage(QStringLiteral("%Message%"), r, true).contains(QStringLiteral("plain text")));
    r.content.shownParts = {ShownPart::html(QStringLiteral("<body><img src=\"cid:logo\"></body>"))};
    QVERIFY(!composePage(QStringLiteral("%Message%"), r, true).contains(QStringLiteral("plain text")));
}

void TestComposition::onlyWebAndMailLinksStayLinks_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("stays");
    // Rows marked `true` must come through without any `data-blocked-` marker. These are `https`,
    // `mailto` and in-page `#` links, written with double, single or no quotes and with blanks
    // around `=`.
    QTest::newRow("quoted https") << "<a href=\"https://example.org/x\">x</a>" << true;
    QTest::newRow("single-quoted mailto") << "<a title=t href = 'mailto:a@example.org'>x</a>" << true;
    QTest::newRow("unquoted https") << "<a href=https://example.org/x>x</a>" << true;
    QTest::newRow("place on the page") << "<a href=\"#top\">x</a>" << true;
    // The `false` rows hide a script, a file or a redirect behind parsing tricks. These include
    // blanks inside the quotes, `/` in place of a blank, a quoted `>` before the attribute, SVG's
    // `xlink:href`, a meta refresh and an iframe's `srcdoc`.
    QTest::newRow("javascript") << "<a href=\"javascript:alert(1)\">x</a>" << false;
    QTest::newRow("file, spaced and quoted") << "<a href= ' file:///etc/passwd'>x</a>" << false;
    QTest::newRow("refresh") << "<meta http-equiv=\"refresh\" content=\"0; url=https://example.org/away\"><p>x</p>"
                             << false;
    QTest::newRow("slash for the blank") << "<a/href=\"file:///etc/passwd\">x</a>" << false;
    QTest::newRow("quoted > before it") << "<a title=\">\" href=\"javascript:alert(1)\">x</a>" << false;
    QTest::newRow("SVG link") << "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>" << false;
    QTest::newRow("frame's own document")
        << "<p>x</p><iframe srcdoc=\"<img src=https://example.org/t.png>\"></iframe>" << false;
}

void TestComposition::onlyWebAndMailLinksStayLinks()
{
    QFETCH(QString, html);
    QFETCH(bool, stays);
    MessageRecord r = record();
    r.content.shownParts = {ShownPart::html(html)};
    const QString page = composePage(QStringLiteral("%Message%"), r, true);
    // Only the presence of the marker is checked, not how the markup was rewritten.
    QCOMPARE(page.contains(QStringLiteral("data-blocked-")), !stays);
}

void TestComposition::pageRulesGoWithWhatTheirBracesHold()
{
    MessageRecord r = record();
    r.content.shownParts = {ShownPart::html(
        QStringLiteral("<style>@page{size:1mm} p{x} @PAGE :first {margin:0;@top-left{content:'x'}}</style>KEEP"))};
    // For example, `@page{size:1mm}` and `@PAGE :first {…{…}}` are removed up to their matching
    // closing braces, whatever their letter case. The rule `p{x}` and the blanks around it are
    // kept.
    QCOMPARE(composePage(QStringLiteral("%Message%"), r, true), QStringLiteral("<style> p{x} </style>KEEP"));
}

void TestComposition::unusableFilesRaiseTheReason_data()
{
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<QString>("reason");
    // The reason is matched as part of `AppError::description()`, not as the whole text.
    QTest::newRow("missing template") << "missing.tmp"
                                      << "File not found";
}

void TestComposition::unusableFilesRaiseTheReason()
{
    QFETCH(QString, templateName);
    QFETCH(QString, reason);
    // Points at a name in the temporary directory that no test creates.
    PageComposer composer(m_dir.filePath(templateName));
    try {
        (void)composer.compose(record(), true);
        // Reached only if `compose` returns instead of throwing.
        QFAIL("no error raised");
    } catch (const AppError &e) {
        QVERIFY2(e.description().contains(reason), qPrintable(e.description()));
    }
}

void TestComposition::inlinePartsBecomePartAddresses()
{
    MessageRecord r = record();
    r.content.shownParts = {
        ShownPart::html(QStringLiteral("<img src=\"cid:logo@x\"><img src='cid:%3Clogo@x%3E'><img src=\"cid:other\">"))};
    // The callback maps each content id to an address. `cid:logo@x` and `cid:%3Clogo@x%3E` both
    // give the id `logo@x`, and each quote character is kept.
    const QString page = composePage(QStringLiteral("%Message%"), r, true,
                                     [](const QString &id) { return QStringLiteral("part:") + id; });
    QCOMPARE(page, QStringLiteral("<img src=\"part:logo@x\"><img src='part:logo@x'><img src=\"part:other\">"));
    // Without addresses the references stay as they are.
    QCOMPARE(composePage(QStringLiteral("%Message%"), r, true), bodyHtml(r.content.shownParts));
}

void TestComposition::fileNameRule_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("path");
    // The name is the cleaned subject, a blank, the date as `MM-dd-yyyy HH.mm`, and `.pdf`. For
    // `Re: offer 3/4`, the `:` and `/` each become a blank, which gives `Re  offer 3 4` with two
    // blanks.
    QTest::newRow("example") << "/Mail/"
                             << "Re: offer 3/4"
                             << "/Mail/Re  offer 3 4 11-07-2013 14.05.pdf";
    QTest::newRow("no trailing separator") << "/Mail"
                                           << "Re: offer 3/4"
                                           << "/Mail/Re  offer 3 4 11-07-2013 14.05.pdf";
    QTest::newRow("empty subject") << "/Mail"
                                   << ""
                                   << "/Mail/11-07-2013 14.05.pdf";
    // Each `?` becomes a blank, and outer blanks are trimmed. That leaves no subject, so the name
    // starts with the date and has no leading blank.
    QTest::newRow("question marks") << "/Mail"
                                    << "???"
                                    << "/Mail/11-07-2013 14.05.pdf";
    // Leading dots, dashes and blanks are stripped. The trailing blank is trimmed, but the blank
    // inside `hidden -rf` stays.
    QTest::newRow("leading dots, dashes, blanks") << "/M"
                                                  << " .-.hidden -rf "
                                                  << "/M/hidden -rf 11-07-2013 14.05.pdf";
    // A subject of only dots comes out as `(...)` instead of an empty or dot-only name.
    QTest::newRow("dots alone") << "/M"
                                << " ... "
                                << "/M/(...) 11-07-2013 14.05.pdf";
    // Each reordering, zero-width and line- or paragraph-separator character becomes a blank. That
    // is why two blanks appear between `exe` and `x`.
    QTest::newRow("reordering and invisible characters")
        << "/M" << QString::fromUtf8("invoice\u202Efdp.exe\u200B\u2028x\u2029y")
        << "/M/invoice fdp.exe  x y 11-07-2013 14.05.pdf";
    QTest::newRow("all nine") << "/M"
                              << "a/b\\c*d:e?f<g>h|i\"j"
                              << "/M/a b c d e f g h i j 11-07-2013 14.05.pdf";
    QTest::newRow("control characters") << "/M"
                                        << "tab\there\nnew"
                                        << "/M/tab here new 11-07-2013 14.05.pdf";
}

void TestComposition::fileNameRule()
{
    QFETCH(QString, folder);
    QFETCH(QString, subject);
    QFETCH(QString, path);
    // The time 14:05:59 gives `14.05`, so seconds are dropped, not rounded.
    QCOMPARE(pdfPathFor(folder, subject, QDateTime(QDate(2013, 11, 7), QTime(14, 5, 59))), path);
}

void TestComposition::longSubjectIsShortened_data()
{
    QTest::addColumn<QString>("subject");
    // 400 two-byte characters make 800 bytes of UTF-8, and 300 four-byte characters make 1,200
    // bytes, so shortening has to count bytes, not characters.
    QTest::newRow("two bytes a character") << QString::fromUtf8("Ж").repeated(400);
    QTest::newRow("four bytes a character") << QString::fromUtf8("😀").repeated(300);
    QTest::newRow("a megabyte") << QStringLiteral("S").repeated(1024 * 1024); // once took minutes
}

void TestComposition::longSubjectIsShortened()
{
    QFETCH(QString, subject);
    const QString path = pdfPathFor(QStringLiteral("/out"), subject, QDateTime(QDate(2026, 1, 2), QTime(3, 4)));
    const QString name = QFileInfo(path).fileName();
    QVERIFY(name.toUtf8().size() <= 255 - 13); // room for any counter firstFreePath adds
    // Only the subject is shortened, and the date and extension always survive.
    QVERIFY(name.endsWith(QStringLiteral(" 01-02-2026 03.04.pdf")));
    // For the emoji row, six UTF-16 units are three whole emoji.
    QVERIFY(name.startsWith(subject.left(6)));
    QCOMPARE(QString::fromUtf8(name.toUtf8()), name); // never cut inside a character
}

void TestComposition::existingPdfIsNeverOverwritten()
{
    const QString path = m_dir.filePath(QStringLiteral("Same 01-02-2026 03.04.pdf"));
    // A free path is returned unchanged.
    QCOMPARE(firstFreePath(path), path);
    // The temporary `QFile` creates an empty file and closes it at the end of the statement, so
    // the name is taken from then on.
    QFile(path).open(QIODevice::WriteOnly);
    const QString second = firstFreePath(path);
    // The first counter is `(2)`, inserted before `.pdf`.
    QCOMPARE(second, m_dir.filePath(QStringLiteral("Same 01-02-2026 03.04 (2).pdf")));
    QFile(second).open(QIODevice::WriteOnly);
    QCOMPARE(firstFreePath(path), m_dir.filePath(QStringLiteral("Same 01-02-2026 03.04 (3).pdf")));
    // A name numbered already, then taken (by another program meanwhile), counts on.
    QCOMPARE(firstFreePath(second), m_dir.filePath(QStringLiteral("Same 01-02-2026 03.04 (3).pdf")));
}

void TestComposition::handOverWritesBothValues()
{
    SettingsStore store(m_dir.filePath(QStringLiteral("config")));
    // The values are read back through a second `SettingsStore` opened on the same file, not
    // through the store that wrote them.
    recordPdfWriterTarget(store, QStringLiteral("/out/a.pdf"));
    SettingsStore reread(m_dir.filePath(QStringLiteral("config")));
    QCOMPARE(reread.read(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("OutputFile")),
             QStringLiteral("/out/a.pdf"));
    // Besides the path, the hand-over sets `BypassSaveAs` to `"1"`.
    QCOMPARE(reread.read(pdfWriterApplication(), pdfWriterSection(), QStringLiteral("BypassSaveAs")),
             QStringLiteral("1"));
}

// A page that may leave something in its document beyond its elements, or loads something
// besides pictures, gets a document of its own; others are written over the last page.
void TestComposition::whatNeedsADocumentOfItsOwn_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("own");
    QTest::newRow("plain page") << "<p>Hello</p>" << false;
    // Content-type declarations alone stay on the shared page, in any letter case and with or
    // without quotes.
    QTest::newRow("the usual type declaration")
        << "<META HTTP-EQUIV=\"Content-Type\" content=\"text/html\"><meta http-equiv=content-type content=x>" << false;
    QTest::newRow("content policy") << "<meta http-equiv=\"Content-Security-Policy\" content=\"img-src 'none'\">"
                                    << true;
    // Character references are decoded before the name is checked, so `&#67;` still spells
    // `Content-Security-Policy`.
    QTest::newRow("policy spelt with a character reference")
        << "<meta http-equiv=\"&#67;ontent-Security-Policy\" content=\"style-src 'none'\">" << true;
    QTest::newRow("type, then a second http-equiv")
        << "<meta http-equiv='content-type' http-equiv=refresh content=1>" << true;
    // Mismatched quotes, or a second `http-equiv`, cannot be read as a plain content type, so the
    // page gets its own document.
    QTest::newRow("type quoted on one side only") << "<meta http-equiv=\"content-type' content=x>" << true;
    // Markup already renamed by the composer still counts as a meta instruction here.
    QTest::newRow("refresh renamed by the composer") << "<meta data-blocked-http-equiv=\"refresh\">" << true;
    QTest::newRow("referrer policy") << "<meta name=ReFeRrEr content=unsafe-url>" << true;
    // `src` and `srcset` on `img` are the picture loads that may share a document.
    QTest::newRow("pictures") << "<img src=\"cid:a\"><picture><img srcset=\"cid:b 2x\"></picture>" << false;
    QTest::newRow("a cell's background") << "<td BACKGROUND = \"cid:a\">" << true;
    QTest::newRow("a style's picture") << "<div style=\"background: URL(cid:a)\">" << true;
    QTest::newRow("a picture in a set") << "<p style='content: image-set(\"cid:a\" 1x)'>" << true;
    // Other loads get a document of their own. These are a `background` attribute, CSS `url()` or
    // `image-set()`, a lazily loaded image and an SVG `image`.
    QTest::newRow("a picture loaded once seen") << "<img loading=lazy src=\"cid:a\">" << true;
    QTest::newRow("an SVG picture") << "<svg><image href=\"cid:a\"/></svg>" << true;
}

void TestComposition::whatNeedsADocumentOfItsOwn()
{
    QFETCH(QString, html);
    QFETCH(bool, own);
    QCOMPARE(needsDocumentOfItsOwn(html), own);
}

// Runs every slot with a `QCoreApplication` and no GUI. The `.moc` include is needed because the
// `Q_OBJECT` class is declared in this `.cpp` file.
QTEST_GUILESS_MAIN(TestComposition)
#include "tst_composition.moc"
