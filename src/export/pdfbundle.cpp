#include "pdfbundle.h"
#include "exportpipeline.h"
#include "pdf/pdfa.h"
#include "pdf/pdfobjectwriter.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <set>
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
// catalog, which the bundle does not carry (and where names of different messages would clash).
// So each link is made to say the place itself; one that leads nowhere in the message goes.
void resolveDestinations(QPDF &source, const std::vector<QPDFObjectHandle> &pages)
{
    std::set<QPDFObjGen> own;
    for (QPDFObjectHandle page : pages)
        own.insert(page.getObjGen());
    QPDFObjectHandle dests = source.getRoot().getKey("/Dests");
    QPDFObjectHandle names = source.getRoot().getKey("/Names");
    std::unique_ptr<QPDFNameTreeObjectHelper> tree;
    if (names.isDictionary() && names.getKey("/Dests").isDictionary())
        tree = std::make_unique<QPDFNameTreeObjectHelper>(names.getKey("/Dests"), source);
    forEachDestination(pages, [&](QPDFObjectHandle holder, const char *key) {
        QPDFObjectHandle place = holder.getKey(key);
        if (place.isName() && dests.isDictionary())
            place = dests.getKey(place.getName());
        else if (place.isString() && tree && !tree->findObject(place.getUTF8Value(), place))
            place = QPDFObjectHandle::newNull();
        if (place.isDictionary())
            place = place.getKey("/D");
        if (!place.isArray() || place.getArrayNItems() == 0 || !own.count(place.getArrayItem(0).getObjGen()))
            return holder.removeKey(key);
        holder.replaceKey(key, QPDFObjectHandle::newArray(place.getArrayAsVector()));
    });
}

// Contents lines link to an address of ours; in the bundle each becomes a jump to its page.
void linkContents(const std::vector<QPDFObjectHandle> &contents, const std::vector<QPDFObjectHandle> &pages)
{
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

// Writes a bundle as it goes: each message's pages and files are copied from its own PDF, which
// is then let go, so the bundle's size does not bound the memory it takes. What holds them
// together (the contents pages, the page tree, the outline, the files' names, the description)
// follows last.
class BundleWriter {
public:
    explicit BundleWriter(std::FILE *file) : m_out(file), m_pageTree(m_out.reserve())
    {
        m_out.seen = [this](QPDFObjectHandle object) {
            if (isUnmappedFont(object))
                m_fontsMapped = false;
        };
    }

    void add(const BundledMessage &m, int number)
    {
        QPDF source;
        source.setSuppressWarnings(true);
        source.processFile(QFile::encodeName(m.pdfPath).constData());
        source.pushInheritedAttributesToPage();
        std::vector<QPDFObjectHandle> pages = source.getAllPages();
        if (pages.empty())
            throw std::runtime_error(QStringLiteral("the PDF of message %1 has no pages").arg(number).toStdString());
        resolveDestinations(source, pages);
        Written written;
        std::vector<QPDFObjectHandle> files;
        for (const auto &[name, spec] : QPDFEmbeddedFileDocumentHelper(source).getEmbeddedFiles()) {
            QPDFObjectHandle file = spec->getObjectHandle();
            if (!file.isIndirect())
                file = source.makeIndirectObject(file);
            file.replaceKey("/Desc", text(QStringLiteral("Message %1: %2").arg(number).arg(m.subject)));
            files.push_back(file);
            // Names are unique in a document: each message's files under its number.
            written.files.emplace_back(QStringLiteral("%1 %2")
                                           .arg(number, 5, 10, QLatin1Char('0'))
                                           .arg(QString::fromStdString(name))
                                           .toStdString(),
                                       0);
        }
        pages.front().replaceKey("/AF", QPDFObjectHandle::newArray(files));
        QPDFObjectHandle tree = source.getRoot().getKey("/Pages");
        m_out.beginSource();
        m_out.bind(source.getRoot(), 0); // the message's own catalog stays behind
        m_out.bind(tree, m_pageTree);
        for (QPDFObjectHandle page : pages) {
            page.replaceKey("/Parent", tree);
            written.pages.push_back(m_out.write(page));
        }
        for (size_t i = 0; i < files.size(); ++i)
            written.files[i].second = m_out.write(files[i]);
        m_written.push_back(std::move(written));
    }

    void finish(const QList<QByteArray> &contents, const QList<BundledMessage> &messages, const QString &target)
    {
        QPDF shell;
        shell.emptyPDF();
        shell.setSuppressWarnings(true);
        QPDFPageDocumentHelper pageTree(shell);
        std::vector<std::unique_ptr<QPDF>> printed; // read from until the bundle is written
        for (const QByteArray &pass : contents) {
            printed.push_back(std::make_unique<QPDF>());
            printed.back()->setSuppressWarnings(true);
            printed.back()->processMemoryFile("contents", pass.constData(), size_t(pass.size()));
            for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(*printed.back()).getAllPages())
                pageTree.addPage(page, false);
        }
        std::vector<QPDFObjectHandle> pages = shell.getAllPages();
        const std::vector<QPDFObjectHandle> contentsPages = pages;
        // The messages' pages and files are written already: stand-ins here lead to them.
        std::vector<std::pair<QPDFObjectHandle, int>> standIns;
        auto standIn = [&](int number) {
            standIns.emplace_back(shell.makeIndirectObject(QPDFObjectHandle::newNull()), number);
            return standIns.back().first;
        };
        Outline outline(shell);
        QPDFEmbeddedFileDocumentHelper files(shell);
        std::vector<QPDFObjectHandle> allFiles;
        QString folder;
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const BundledMessage &m = messages[i];
            const Written &written = m_written[size_t(i)];
            const size_t first = pages.size();
            for (int page : written.pages)
                pages.push_back(standIn(page));
            for (const auto &[name, number] : written.files) {
                allFiles.push_back(standIn(number));
                files.replaceEmbeddedFile(name, QPDFFileSpecObjectHelper(allFiles.back()));
            }
            if (m.folder != folder)
                outline.folder(m.folder, pages[first]);
            folder = m.folder;
            outline.item(QStringLiteral("%1  %2  %3").arg(m.date, senderOf(m.from), m.subject), pages[first]);
        }
        linkContents(contentsPages, pages);
        outline.finish(shell);
        ArchiveDescription description;
        description.title = QStringLiteral("%1 e-mail messages").arg(messages.size());
        description.subject = QStringLiteral("E-mail messages with their attachments, one after another");
        description.modified = QDateTime::currentDateTime();
        makeArchival(shell, description, allFiles, m_fontsMapped);
        QPDFObjectHandle tree = shell.getRoot().getKey("/Pages");
        tree.replaceKey("/Kids", QPDFObjectHandle::newArray(pages));
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(qint64(pages.size())));
        writeShell(shell, standIns, description.modified, messages, target);
    }

private:
    // The objects that hold the bundle together, the stand-ins bound to what they stand for, and
    // the file's end; its id from what makes this bundle this one.
    void writeShell(QPDF &shell, const std::vector<std::pair<QPDFObjectHandle, int>> &standIns,
                    const QDateTime &modified, const QList<BundledMessage> &messages, const QString &target)
    {
        m_out.beginSource();
        for (const auto &[object, number] : standIns)
            m_out.bind(object, number);
        m_out.assign(shell.getRoot().getKey("/Pages"), m_pageTree);
        const int root = m_out.write(shell.getRoot());
        const int info = m_out.write(shell.getTrailer().getKey("/Info"));
        QCryptographicHash id(QCryptographicHash::Md5);
        id.addData(target.toUtf8());
        id.addData(modified.toString(Qt::ISODateWithMs).toUtf8());
        for (const BundledMessage &m : messages)
            id.addData(m.messageSha256.toLatin1());
        m_out.finish(root, info, id.result().toHex().toStdString());
    }

    struct Written {
        std::vector<int> pages;
        std::vector<std::pair<std::string, int>> files; // name in the bundle, number
    };

    PdfObjectWriter m_out;
    const int m_pageTree;
    bool m_fontsMapped = true;
    std::vector<Written> m_written;
};
} // namespace

BundledMessage bundledMessageOf(const MessageRecord &record, const ExportResult &written, const QString &folder)
{
    return {written.path,   folder,     record.receivedDate(), record.from,
            record.subject, record.uid, record.date,           written.messageSha256};
}

PdfBundle::PdfBundle(QString target) : m_target(std::move(target)) { m_writer.setMaxThreadCount(1); }

PdfBundle::~PdfBundle() = default;

Done PdfBundle::open()
{
    const QString folder = QFileInfo(m_target).absolutePath();
    // A killed run leaves it behind: a later run into the folder removes it (removeLeftoverPartFiles).
    m_staging =
        std::make_unique<QTemporaryDir>(QDir(folder).filePath(bundleStagingPrefix() + QStringLiteral("XXXXXX")));
    if (!m_staging->isValid())
        return failed(
            QStringLiteral("no folder for its pages can be made beside it: %1").arg(m_staging->errorString()));
    return {};
}

QString PdfBundle::stagingFolder() const { return m_staging ? m_staging->path() : QString(); }

Done PdfBundle::add(BundledMessage message)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(message.pdfPath).constData());
        message.pages = int(pdf.getAllPages().size());
    } catch (const std::exception &e) {
        return failed(QString::fromLocal8Bit(e.what()));
    }
    // The messages of a folder stay together, the folders in the order they first came.
    qsizetype at = m_messages.size();
    if (!message.folder.isEmpty())
        for (qsizetype i = 0; i < m_messages.size(); ++i)
            if (m_messages[i].folder == message.folder)
                at = i + 1;
    m_messages.insert(at, std::move(message));
    return {};
}

QString PdfBundle::pageLink(int page) { return kPageLink + QString::number(page); }

QStringList PdfBundle::contentsHtml(int contentsPages, int rows) const
{
    QStringList documents;
    QString lines;
    QString folder;
    int page = contentsPages + 1;
    auto endDocument = [&] {
        const QString heading = documents.isEmpty()
            ? QStringLiteral("<h1>Contents</h1><p>%1</p>")
                  .arg(m_messages.size() == 1 ? QStringLiteral("1 message")
                                              : QStringLiteral("%1 messages").arg(m_messages.size()))
            : QString();
        documents << QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Contents</title><style>"
                                    "body{font-family:sans-serif;font-size:9pt}h1{font-size:14pt}"
                                    "table{width:100%;border-collapse:collapse;table-layout:fixed}"
                                    "td,th{padding:2pt 4pt;vertical-align:top;text-align:left;overflow-wrap:anywhere}"
                                    "th{padding-top:8pt;font-size:10pt}tr{break-inside:avoid}"
                                    "td:nth-child(1){width:22%}td:nth-child(2){width:26%}"
                                    "td.page{width:8%;text-align:right}"
                                    "a{color:inherit;text-decoration:none}</style></head><body>"
                                    "%1<table>\n%2</table></body></html>")
                         .arg(heading, lines);
        lines.clear();
    };
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const BundledMessage &m = m_messages[i];
        if (i > 0 && i % qMax(1, rows) == 0)
            endDocument();
        if (m.folder != folder && !m.folder.isEmpty())
            lines += QStringLiteral("<tr><th colspan=\"4\">%1</th></tr>\n").arg(m.folder.toHtmlEscaped());
        folder = m.folder;
        const QString link = pageLink(page);
        lines += QStringLiteral("<tr><td>%1</td><td>%2</td><td><a href=\"%3\">%4</a></td>"
                                "<td class=\"page\"><a href=\"%3\">%5</a></td></tr>\n")
                     // In one call: a "%1" in a subject is not a place for the page number.
                     .arg(m.date.toHtmlEscaped(), senderOf(m.from).toHtmlEscaped(), link,
                          m.subject.isEmpty() ? QStringLiteral("(no subject)") : m.subject.toHtmlEscaped(),
                          QString::number(page));
        page += m.pages;
    }
    endDocument();
    return documents;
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
        writeFileTo(partFile, [&](std::FILE *file) {
            BundleWriter bundle(file);
            for (qsizetype i = 0; i < m_messages.size(); ++i)
                bundle.add(m_messages[i], int(i + 1));
            bundle.finish(contents, m_messages, m_target);
        });
    });
}

struct PdfBundle::ContentsPrint {
    ExportPipeline *pipeline = nullptr;
    std::function<void(const ExportResult &)> done;
    int pages = 1; // of contents, as the list printing now assumes
    int tries = 0;
    QStringList left; // its documents still to print
    QList<QByteArray> printed;
};

void PdfBundle::finish(ExportPipeline *pipeline, const std::function<void(const ExportResult &)> &done)
{
    // The messages are printed: their renderers go before the list's, which grows with the export.
    pipeline->renderer()->release();
    auto print = std::make_shared<ContentsPrint>();
    print->pipeline = pipeline;
    print->done = done;
    print->left = contentsHtml(print->pages);
    printContents(print);
}

void PdfBundle::printContents(const std::shared_ptr<ContentsPrint> &print)
{
    if (!print->left.isEmpty()) {
        auto printed = [this, print](const QList<QByteArray> &passes, bool ok) {
            print->printed += passes;
            if (!ok) // the list is not whole: none of it counts
                print->left.clear(), print->printed.clear();
            printContents(print);
        };
        return print->pipeline->printOwnPage(print->left.takeFirst(), printed);
    }
    int pages = 0;
    try {
        pages = pagesOf(print->printed);
    } catch (const std::exception &) {
    }
    if (pages == 0)
        return print->done(ExportResult::failure(QStringLiteral("its contents list could not be printed"), m_target));
    // The list's own length decides where the messages begin: printed again until it agrees.
    if (pages != print->pages && print->tries < 3) {
        print->pages = pages;
        ++print->tries;
        print->left = contentsHtml(pages);
        print->printed.clear();
        return printContents(print);
    }
    m_writer.start([this, pipeline = print->pipeline, done = print->done, passes = print->printed] {
        const ExportResult result = write(passes);
        QMetaObject::invokeMethod(
            pipeline, [done, result] { done(result); }, Qt::QueuedConnection);
    });
}
