#include "pdfbundle.h"
#include "exportpipeline.h"
#include "pdfa.h"

#include <qpdf/ClosedFileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <stdexcept>
#include <vector>

namespace {
const QString kPageLink = QStringLiteral("https://pages.vostrelle.invalid/");

QPDFObjectHandle text(const QString &value) { return QPDFObjectHandle::newUnicodeString(value.toStdString()); }

QPDFObjectHandle pageDestination(QPDFObjectHandle page)
{
    return QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/Fit")});
}

// A sender as a list names them: "Name <address>" by the name, else the address.
QString senderOf(const QString &from)
{
    const qsizetype open = from.lastIndexOf(QLatin1Char('<'));
    const QString name = open > 0 ? from.left(open).trimmed().remove(QLatin1Char('"')) : QString();
    return name.isEmpty() ? from : name;
}

// The document outline, built in order: items under the top, or under the latest folder's item.
class Outline {
public:
    explicit Outline(QPDF &pdf)
        : m_pdf(pdf), m_root(pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>")))
    {
    }
    // Later items go under a folder's item, or under the top again (`title` empty).
    void folder(const QString &title, QPDFObjectHandle page)
    {
        m_folder = title.isEmpty() ? QPDFObjectHandle() : append(m_root, title, page);
    }
    void item(const QString &title, QPDFObjectHandle page)
    {
        append(m_folder.isInitialized() ? m_folder : m_root, title, page);
    }
    // Every item shown open: a count is the number of items below.
    void finish(QPDF &pdf)
    {
        if (!m_root.hasKey("/First"))
            return;
        pdf.getRoot().replaceKey("/Outlines", m_root);
        pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
    }

private:
    QPDFObjectHandle append(QPDFObjectHandle parent, const QString &title, QPDFObjectHandle page)
    {
        QPDFObjectHandle item = m_pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", text(title));
        item.replaceKey("/Parent", parent);
        item.replaceKey("/Dest", pageDestination(page));
        if (parent.hasKey("/Last")) {
            QPDFObjectHandle last = parent.getKey("/Last");
            last.replaceKey("/Next", item);
            item.replaceKey("/Prev", last);
        } else {
            parent.replaceKey("/First", item);
        }
        parent.replaceKey("/Last", item);
        for (QPDFObjectHandle up = parent; up.isDictionary(); up = up.getKey("/Parent")) {
            const long long count = up.getKey("/Count").isInteger() ? up.getKey("/Count").getIntValue() : 0;
            up.replaceKey("/Count", QPDFObjectHandle::newInteger(count + 1));
        }
        return item;
    }

    QPDF &m_pdf;
    QPDFObjectHandle m_root;
    QPDFObjectHandle m_folder;
};

// Calls `each(annotation)` for every annotation of these pages.
template <class Pages, class Each> void forEachAnnotation(const Pages &pages, const Each &each)
{
    for (QPDFObjectHandle page : pages)
        if (QPDFObjectHandle annotations = page.getKey("/Annots"); annotations.isArray())
            for (QPDFObjectHandle annotation : annotations.aitems())
                each(annotation);
}

// Calls `each(holder, key)` for every place a link of these pages leads to in the document: an
// annotation's /Dest, or its go-to action's /D.
template <class Pages, class Each> void forEachDestination(const Pages &pages, const Each &each)
{
    forEachAnnotation(pages, [&](QPDFObjectHandle link) {
        if (link.hasKey("/Dest"))
            each(link, "/Dest");
        QPDFObjectHandle action = link.getKey("/A");
        if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo") && action.hasKey("/D"))
            each(action, "/D");
    });
}

// A link to a place in a message leads to one of its pages, often by a name in the message's own
// catalog, which the bundle does not carry (and where names of different messages would clash);
// and a page a copied link refers to is not copied with it. So before a message's pages are
// copied, each link is made to say the place itself with the number of its page in the message.
void numberDestinations(QPDF &source)
{
    std::map<QPDFObjGen, int> numbers;
    for (QPDFObjectHandle page : source.getAllPages())
        numbers.emplace(page.getObjGen(), int(numbers.size()));
    QPDFObjectHandle dests = source.getRoot().getKey("/Dests");
    QPDFObjectHandle names = source.getRoot().getKey("/Names");
    std::unique_ptr<QPDFNameTreeObjectHelper> tree;
    if (names.isDictionary() && names.getKey("/Dests").isDictionary())
        tree = std::make_unique<QPDFNameTreeObjectHelper>(names.getKey("/Dests"), source);
    forEachDestination(source.getAllPages(), [&](QPDFObjectHandle holder, const char *key) {
        QPDFObjectHandle place = holder.getKey(key);
        if (place.isName() && dests.isDictionary())
            place = dests.getKey(place.getName());
        else if (place.isString() && tree && !tree->findObject(place.getUTF8Value(), place))
            place = QPDFObjectHandle::newNull();
        if (place.isDictionary())
            place = place.getKey("/D");
        const auto number = place.isArray() && place.getArrayNItems() > 0
            ? numbers.find(place.getArrayItem(0).getObjGen())
            : numbers.end();
        if (number == numbers.end())
            return holder.removeKey(key); // leads nowhere in the message
        std::vector<QPDFObjectHandle> items = place.getArrayAsVector();
        items[0] = QPDFObjectHandle::newInteger(number->second);
        holder.replaceKey(key, QPDFObjectHandle::newArray(items));
    });
}

// The places of a message's links, numbered in it, made its pages in the bundle again.
void placeDestinations(const std::vector<QPDFObjectHandle> &pages, size_t first)
{
    const std::vector<QPDFObjectHandle> own(pages.begin() + qint64(first), pages.end());
    forEachDestination(own, [&](QPDFObjectHandle holder, const char *key) {
        QPDFObjectHandle place = holder.getKey(key);
        if (!place.isArray() || place.getArrayNItems() == 0 || !place.getArrayItem(0).isInteger())
            return;
        const long long number = place.getArrayItem(0).getIntValue();
        if (number < 0 || number >= qint64(own.size()))
            return holder.removeKey(key);
        place.setArrayItem(0, own[size_t(number)]);
    });
}

// Contents lines link to an address of ours; in the bundle each becomes a jump to its page.
void linkContents(QPDF &pdf, int contentsPages)
{
    const std::vector<QPDFObjectHandle> &pages = pdf.getAllPages();
    const std::vector<QPDFObjectHandle> contents(pages.begin(), pages.begin() + contentsPages);
    forEachAnnotation(contents, [&](QPDFObjectHandle link) {
        QPDFObjectHandle action = link.getKey("/A");
        if (!action.isDictionary() || !action.getKey("/URI").isString())
            return;
        const QString uri = QString::fromStdString(action.getKey("/URI").getUTF8Value());
        bool ok = false;
        const int page = uri.startsWith(kPageLink) ? uri.mid(kPageLink.size()).toInt(&ok) : 0;
        if (!ok || page < 1 || page > int(pages.size()))
            return;
        link.removeKey("/A");
        link.replaceKey("/Dest", pageDestination(pages[size_t(page - 1)]));
    });
}
} // namespace

BundledMessage bundledMessageOf(const MessageRecord &record, const ExportResult &written, const QString &folder)
{
    return {written.path,   folder,     record.receivedDate(), record.from,
            record.subject, record.uid, record.date,           written.messageSha256};
}

PdfBundle::PdfBundle(QString target) : m_target(std::move(target)) { m_writer.setMaxThreadCount(1); }

PdfBundle::~PdfBundle() = default;

QString PdfBundle::open()
{
    const QString folder = QFileInfo(m_target).absolutePath();
    // A killed run leaves it behind: a later run into the folder removes it (removeLeftoverPartFiles).
    m_staging =
        std::make_unique<QTemporaryDir>(QDir(folder).filePath(bundleStagingPrefix() + QStringLiteral("XXXXXX")));
    if (!m_staging->isValid())
        return QStringLiteral("no folder for its pages can be made beside it: %1").arg(m_staging->errorString());
    return {};
}

QString PdfBundle::stagingFolder() const { return m_staging ? m_staging->path() : QString(); }

bool PdfBundle::add(BundledMessage message, QString *error)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(message.pdfPath).constData());
        message.pages = int(pdf.getAllPages().size());
    } catch (const std::exception &e) {
        *error = QString::fromLocal8Bit(e.what());
        return false;
    }
    // The messages of a folder stay together, the folders in the order they first came.
    qsizetype at = m_messages.size();
    if (!message.folder.isEmpty())
        for (qsizetype i = 0; i < m_messages.size(); ++i)
            if (m_messages[i].folder == message.folder)
                at = i + 1;
    m_messages.insert(at, std::move(message));
    return true;
}

QString PdfBundle::pageLink(int page) { return kPageLink + QString::number(page); }

QString PdfBundle::contentsHtml(int contentsPages) const
{
    QString rows;
    QString folder;
    int page = contentsPages + 1;
    for (const BundledMessage &m : m_messages) {
        if (m.folder != folder && !m.folder.isEmpty())
            rows += QStringLiteral("<tr><th colspan=\"4\">%1</th></tr>\n").arg(m.folder.toHtmlEscaped());
        folder = m.folder;
        const QString link = pageLink(page);
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td><a href=\"%3\">%4</a></td>"
                               "<td class=\"page\"><a href=\"%3\">%5</a></td></tr>\n")
                    // In one call: a "%1" in a subject is not a place for the page number.
                    .arg(m.date.toHtmlEscaped(), senderOf(m.from).toHtmlEscaped(), link,
                         m.subject.isEmpty() ? QStringLiteral("(no subject)") : m.subject.toHtmlEscaped(),
                         QString::number(page));
        page += m.pages;
    }
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Contents</title><style>"
                          "body{font-family:sans-serif;font-size:9pt}h1{font-size:14pt}"
                          "table{width:100%;border-collapse:collapse;table-layout:fixed}"
                          "td,th{padding:2pt 4pt;vertical-align:top;text-align:left;overflow-wrap:anywhere}"
                          "th{padding-top:8pt;font-size:10pt}tr{break-inside:avoid}"
                          "td:nth-child(1){width:22%}td:nth-child(2){width:26%}td.page{width:8%;text-align:right}"
                          "a{color:inherit;text-decoration:none}</style></head><body>"
                          "<h1>Contents</h1><p>%1</p><table>\n%2</table></body></html>")
        .arg(m_messages.size() == 1 ? QStringLiteral("1 message")
                                    : QStringLiteral("%1 messages").arg(m_messages.size()),
             rows);
}

int PdfBundle::pagesOf(const QList<QByteArray> &passes)
{
    int pages = 0;
    for (const QByteArray &pass : passes) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("contents", pass.constData(), size_t(pass.size()));
        pages += int(pdf.getAllPages().size());
    }
    return pages;
}

ExportResult PdfBundle::write(const QList<QByteArray> &contents) const
{
    return writeNewPdf(m_target, [&](const QString &, const QString &partFile, qint64 *bytes) {
        for (const BundledMessage &m : m_messages)
            *bytes += QFileInfo(m.pdfPath).size();
        QPDF pdf;
        pdf.emptyPDF();
        pdf.setSuppressWarnings(true);
        QPDFPageDocumentHelper pages(pdf);
        // The contents' documents are kept until the bundle is written; a message's goes once its
        // pages are copied (its streams are read from its file when written, which is opened
        // only while read: a bundle may hold more files than a process may open).
        std::vector<std::unique_ptr<QPDF>> contentsSources;
        auto appendPagesOf = [&](QPDF &source) {
            for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(source).getAllPages())
                pages.addPage(page, false);
        };
        for (const QByteArray &pass : contents) {
            contentsSources.push_back(std::make_unique<QPDF>());
            contentsSources.back()->setSuppressWarnings(true);
            contentsSources.back()->processMemoryFile("contents", pass.constData(), size_t(pass.size()));
            appendPagesOf(*contentsSources.back());
        }
        const int contentsPages = int(pdf.getAllPages().size());

        Outline outline(pdf);
        QPDFEmbeddedFileDocumentHelper files(pdf);
        std::vector<QPDFObjectHandle> allFiles;
        QString folder;
        int number = 0;
        for (const BundledMessage &m : m_messages) {
            ++number;
            const size_t first = pdf.getAllPages().size();
            auto input = std::make_shared<ClosedFileInputSource>(QFile::encodeName(m.pdfPath).constData());
            input->stayOpen(true);
            QPDF source;
            source.setSuppressWarnings(true);
            source.processInputSource(input);
            numberDestinations(source);
            std::vector<QPDFObjectHandle> own;
            for (const auto &[name, spec] : QPDFEmbeddedFileDocumentHelper(source).getEmbeddedFiles()) {
                QPDFObjectHandle copy = pdf.copyForeignObject(spec->getObjectHandle());
                copy.replaceKey("/Desc", text(QStringLiteral("Message %1: %2").arg(number).arg(m.subject)));
                // Names are unique in a document: each message's files under its number.
                files.replaceEmbeddedFile(QStringLiteral("%1 %2")
                                              .arg(number, 5, 10, QLatin1Char('0'))
                                              .arg(QString::fromStdString(name))
                                              .toStdString(),
                                          QPDFFileSpecObjectHelper(copy));
                own.push_back(copy);
                allFiles.push_back(copy);
            }
            appendPagesOf(source);
            input->stayOpen(false);
            if (pdf.getAllPages().size() == first)
                throw std::runtime_error(
                    QStringLiteral("the PDF of message %1 has no pages").arg(number).toStdString());
            placeDestinations(pdf.getAllPages(), first);
            QPDFObjectHandle firstPage = pdf.getAllPages()[first];
            firstPage.replaceKey("/AF", QPDFObjectHandle::newArray(own));
            if (m.folder != folder)
                outline.folder(m.folder, firstPage);
            folder = m.folder;
            outline.item(QStringLiteral("%1  %2  %3").arg(m.date, senderOf(m.from), m.subject), firstPage);
        }
        linkContents(pdf, contentsPages);
        outline.finish(pdf);
        ArchiveDescription description;
        description.title = QStringLiteral("%1 e-mail messages").arg(m_messages.size());
        description.subject = QStringLiteral("E-mail messages with their attachments, one after another");
        description.modified = QDateTime::currentDateTime();
        makeArchival(pdf, description, allFiles);
        writePdfTo(pdf, partFile);
    });
}

void PdfBundle::finish(ExportPipeline *pipeline, const std::function<void(const ExportResult &)> &done)
{
    // The list's own length decides where the messages begin: printed again until it agrees.
    auto print = std::make_shared<std::function<void(int, int)>>();
    *print = [this, pipeline, done, print](int contentsPages, int tries) {
        pipeline->printOwnPage(contentsHtml(contentsPages), [=, this](const QList<QByteArray> &passes, bool ok) {
            auto again = std::exchange(*print, nullptr); // it holds itself only while it prints
            int pages = 0;
            try {
                pages = ok ? pagesOf(passes) : 0;
            } catch (const std::exception &) {
            }
            if (pages == 0)
                return done(ExportResult::failure(QStringLiteral("its contents list could not be printed"), m_target));
            if (pages != contentsPages && tries < 3) {
                *print = again;
                return again(pages, tries + 1);
            }
            m_writer.start([this, pipeline, done, passes] {
                const ExportResult result = write(passes);
                QMetaObject::invokeMethod(
                    pipeline, [done, result] { done(result); }, Qt::QueuedConnection);
            });
        });
    };
    (*print)(1, 0);
}
