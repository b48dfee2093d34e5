#include "tnef.h"

// Apart from the rest of the parser: the library's own "Attachment" would clash with ours.
// Its header declares C functions without saying so.
extern "C" {
#include <ytnef.h>
}

#include <QMimeDatabase>
#include <QStringDecoder>

namespace {
// Outlook's attachments grow no larger; a bigger stream is not read.
constexpr qsizetype kLargestTnef = 256 * 1024 * 1024;

// The library's parse, freed however it ends.
class ParsedTnef {
public:
    explicit ParsedTnef(const QByteArray &bytes) : m_bytes(bytes)
    {
        TNEFInitialize(&m_tnef);
        m_ok = TNEFParseMemory(reinterpret_cast<BYTE *>(m_bytes.data()), long(m_bytes.size()), &m_tnef) == 0;
    }
    ~ParsedTnef() { TNEFFree(&m_tnef); }
    ParsedTnef(const ParsedTnef &) = delete;
    ParsedTnef &operator=(const ParsedTnef &) = delete;

    bool ok() const { return m_ok; }
    Attachment *firstAttachment() { return m_tnef.starting_attach.next; }

private:
    QByteArray m_bytes; // the library reads from this copy, which it may not change
    TNEFStruct m_tnef;
    bool m_ok = false;
};

QString text(const variableLength *value, bool utf16)
{
    if (!value || value == MAPI_UNDEFINED || !value->data || value->size <= 0)
        return {};
    const QByteArray bytes(reinterpret_cast<const char *>(value->data), value->size);
    if (utf16)
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2)
            .section(QChar(0), 0, 0);
    // Eight-bit names are in the sender's code page: UTF-8 when it reads as such, else Western.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(bytes);
    return (utf8.hasError() ? QStringDecoder("windows-1252").decode(bytes) : decoded).section(QChar(0), 0, 0);
}

QString nameOf(Attachment *a)
{
    constexpr unsigned longName = 0x3707;
    QString name = text(MAPIFindProperty(&a->MAPI, PROP_TAG(PT_UNICODE, longName)), true);
    if (name.isEmpty())
        name = text(MAPIFindProperty(&a->MAPI, PROP_TAG(PT_STRING8, longName)), false);
    if (name.isEmpty())
        name = text(&a->Title, false);
    return name.trimmed();
}
} // namespace

QList<TnefFile> tnefFiles(const QByteArray &tnef)
{
    QList<TnefFile> files;
    if (tnef.size() > kLargestTnef)
        return files;
    ParsedTnef parsed(tnef);
    if (!parsed.ok())
        return files;
    constexpr unsigned mimeTag = 0x370E;
    for (Attachment *a = parsed.firstAttachment(); a; a = a->next) {
        if (!a->FileData.data || a->FileData.size <= 0)
            continue;
        TnefFile file {nameOf(a), text(MAPIFindProperty(&a->MAPI, PROP_TAG(PT_STRING8, mimeTag)), false),
                       QByteArray(reinterpret_cast<const char *>(a->FileData.data), a->FileData.size)};
        if (file.mimeType.isEmpty() || !file.mimeType.contains(QLatin1Char('/')))
            file.mimeType = QMimeDatabase().mimeTypeForFileNameAndData(file.name, file.data).name();
        files.append(file);
    }
    return files;
}
