#include "tnef.h"

// Apart from the rest of the parser: the library's own "Attachment" would clash with ours.
// Its header declares C functions without saying so.
extern "C" {
#include <ytnef.h>
}

#include <QMimeDatabase>
#include <QMutex>
#include <QStringDecoder>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Outlook's attachments grow no larger; a bigger stream is not read.
constexpr qsizetype kLargestTnef = 256 * 1024 * 1024;

// While it lives, what the library prints of its errors goes nowhere: standard output is the
// batch program's own (and the library prints whatever the debug level).
class QuietStandardOutput {
public:
    QuietStandardOutput() : m_lock(&mutex())
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && nowhere >= 0)
            ::dup2(nowhere, STDOUT_FILENO);
        if (nowhere >= 0)
            ::close(nowhere);
    }
    ~QuietStandardOutput()
    {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    QuietStandardOutput(const QuietStandardOutput &) = delete;
    QuietStandardOutput &operator=(const QuietStandardOutput &) = delete;

private:
    static QMutex &mutex()
    {
        static QMutex one;
        return one;
    }
    QMutexLocker<QMutex> m_lock;
    int m_saved = -1;
};

// The library's parse, freed however it ends.
class ParsedTnef {
public:
    explicit ParsedTnef(const QByteArray &bytes) : m_bytes(bytes)
    {
        // Not TNEF at all (its signature first, little-endian): the library is not asked.
        if (!m_bytes.startsWith(QByteArray::fromHex("789f3e22")))
            return;
        const QuietStandardOutput quiet;
        TNEFInitialize(&m_tnef);
        // The library leaves its debug level as it found it: nonzero, it prints its steps.
        m_tnef.Debug = 0;
        m_ok = TNEFParseMemory(reinterpret_cast<BYTE *>(m_bytes.data()), long(m_bytes.size()), &m_tnef) == 0;
        m_parsed = true;
    }
    ~ParsedTnef()
    {
        if (m_parsed)
            TNEFFree(&m_tnef);
    }
    ParsedTnef(const ParsedTnef &) = delete;
    ParsedTnef &operator=(const ParsedTnef &) = delete;

    bool ok() const { return m_ok; }
    Attachment *firstAttachment() { return m_tnef.starting_attach.next; }

private:
    QByteArray m_bytes; // the library reads from this copy, which it may not change
    TNEFStruct m_tnef {};
    bool m_parsed = false;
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
