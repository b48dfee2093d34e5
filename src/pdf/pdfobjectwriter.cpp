/*
 * Writes a PDF object by object through a Sink that counts every byte it passes on, so each
 * object's offset is known when it starts and finish() can build the cross-reference table from
 * them. reserve() hands out numbers. m_numbers maps the objects of the present source to their new
 * numbers. Any indirect object met while writing a value gets a number and joins the m_pending
 * queue. write() empties that queue, so one call copies the whole closure of what it is given that
 * is not yet written. A stream's /Length points to an object of its own, written once the copied
 * data has been counted.
 */
#include "pdfobjectwriter.h"

#include <qpdf/Pipeline.hh>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// The one path to the file for both put()'s text and the stream data qpdf pipes. written() counts
// from the first byte this writer sent, and those counts are what the cross-reference table gives
// as offsets.
class PdfObjectWriter::Sink final : public Pipeline {
public:
    explicit Sink(std::FILE *file) : Pipeline("PDF file", nullptr), m_file(file) { }
    void write(unsigned char const *data, size_t length) override
    {
        // A short write throws with errno's text before the count moves. A zero length skips
        // fwrite.
        if (length > 0 && std::fwrite(data, 1, length, m_file) != length)
            throw std::runtime_error(std::strerror(errno));
        m_written += static_cast<long long>(length);
    }
    void finish() override { } // the stream's data ends, not the file
    long long written() const { return m_written; }

private:
    std::FILE *m_file;
    long long m_written = 0;
};

// Entry 0 is the table's free head, so the first reserve() returns 1.
PdfObjectWriter::PdfObjectWriter(std::FILE *file) : m_sink(std::make_unique<Sink>(file)), m_offsets {0}
{
    // The comment's bytes above 127 tell a reader the file holds binary data.
    put("%PDF-1.7\n%\xbf\xf7\xa2\xfe\n");
}

PdfObjectWriter::~PdfObjectWriter() = default;

// -1 marks the number as given but not written; finish() throws for any number still at -1. With
// m_offsets {0}, calls return 1, 2, 3 in turn.
int PdfObjectWriter::reserve()
{
    m_offsets.push_back(-1);
    return int(m_offsets.size() - 1);
}

// Only the mapping is forgotten: numbers and offsets already given stay. An object of the next
// source with the same id and generation therefore gets a fresh number.
void PdfObjectWriter::beginSource() { m_numbers.clear(); }

// Nothing is queued. When number is 0, numberOf() finds the entry and putValue() writes null in
// place of every reference.
void PdfObjectWriter::bind(QPDFObjectHandle object, int number) { m_numbers[object.getObjGen()] = number; }

// Queued, so the next write() writes it. The number should come from reserve().
void PdfObjectWriter::assign(QPDFObjectHandle object, int number)
{
    m_numbers[object.getObjGen()] = number;
    m_pending.emplace_back(object, number);
}

// An indirect object already numbered is not queued again, and its number is returned. A direct
// object gets a new number on every call, so writing it twice makes two copies.
int PdfObjectWriter::write(QPDFObjectHandle object)
{
    int number = 0;
    if (object.isIndirect()) {
        number = numberOf(object);
    } else {
        number = reserve();
        m_pending.emplace_back(object, number);
    }
    // Writing one object may queue more through putValue() and numberOf(). The loop runs until
    // nothing is left, in the order the references were first met.
    while (!m_pending.empty()) {
        // Moved out before pop_front(), which would destroy the element the binding refers to.
        auto [next, at] = std::move(m_pending.front());
        m_pending.pop_front();
        if (seen)
            seen(next);
        writeObject(at, next);
    }
    return number;
}

int PdfObjectWriter::numberOf(QPDFObjectHandle object)
{
    // The placeholder 0 is replaced only on first sight. A known object, including one bound to 0,
    // keeps its number and is not queued again.
    const auto [known, fresh] = m_numbers.try_emplace(object.getObjGen(), 0);
    if (fresh) {
        known->second = reserve();
        m_pending.emplace_back(object, known->second);
    }
    return known->second;
}

void PdfObjectWriter::put(const std::string &text)
{
    m_sink->write(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

void PdfObjectWriter::putValue(QPDFObjectHandle value)
{
    if (value.isIndirect()) {
        const int number = numberOf(value);
        put(number > 0 ? std::to_string(number) + " 0 R" : std::string("null"));
    } else {
        putContent(value);
    }
}

void PdfObjectWriter::putContent(QPDFObjectHandle value)
{
    if (value.isArray()) {
        put("[");
        for (QPDFObjectHandle item : value.aitems()) {
            putValue(item);
            put(" ");
        }
        put("]");
    } else if (value.isDictionary()) {
        putDictionary(value, {});
    } else {
        // Numbers, strings, names, booleans and null are written in their own PDF syntax.
        put(value.unparseResolved());
    }
}

// `length` is non-empty only for a stream's dictionary. The source's /Length is then dropped for
// the reference. Direct null entries are left out: in PDF, a key with null means the same as an
// absent key.
void PdfObjectWriter::putDictionary(QPDFObjectHandle dictionary, const std::string &length)
{
    put("<<");
    for (auto [key, item] : dictionary.ditems()) {
        if ((!length.empty() && key == "/Length") || (!item.isIndirect() && item.isNull()))
            continue;
        // Written through newName() so that the key comes out in name syntax, as qpdf writes it.
        put(QPDFObjectHandle::newName(key).unparse());
        put(" ");
        putValue(item);
        put("\n");
    }
    put(length.empty() ? ">>" : "/Length " + length + ">>");
}

void PdfObjectWriter::writeObject(int number, QPDFObjectHandle object)
{
    // Recorded before the "obj" line, as the table needs. Indexed again after reserve() because
    // the vector may have grown.
    m_offsets[size_t(number)] = m_sink->written();
    put(std::to_string(number) + " 0 obj\n");
    if (!object.isStream()) {
        putContent(object);
        put("\nendobj\n");
        return;
    }
    // The length is known once the data is written: it follows as an object of its own.
    const int length = reserve();
    putDictionary(object.getDict(), std::to_string(length) + " 0 R");
    put("\nstream\n");
    const long long start = m_sink->written();
    bool filtered = false;
    // Encode flags 0 and qpdf_dl_none pipe the stored bytes unchanged, so the filters in the
    // copied dictionary still describe them.
    if (!object.pipeStreamData(m_sink.get(), &filtered, 0, qpdf_dl_none, true))
        throw std::runtime_error("the data of object " + std::to_string(object.getObjectID())
                                 + " of a source document cannot be read");
    // For example, stream 5 gets length object 9. It is written "/Length 9 0 R" and then "9 0 obj"
    // with the byte count found here.
    const long long size = m_sink->written() - start;
    put("\nendstream\nendobj\n");
    m_offsets[size_t(length)] = m_sink->written();
    put(std::to_string(length) + " 0 obj\n" + std::to_string(size) + "\nendobj\n");
}

void PdfObjectWriter::finish(int root, int info, const std::string &id)
{
    const long long table = m_sink->written();
    // One subsection from object 0. Entry 0 is the free head with generation 65535, and every
    // other entry is "offset 00000 n" in 20 bytes.
    put("xref\n0 " + std::to_string(m_offsets.size()) + "\n0000000000 65535 f \n");
    char entry[32];
    for (size_t number = 1; number < m_offsets.size(); ++number) {
        if (m_offsets[number] < 0)
            throw std::logic_error("object " + std::to_string(number) + " was never written");
        if (m_offsets[number] > 9999999999LL) // what a cross-reference table can say
            throw std::runtime_error("the file would be larger than 10 GB");
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", m_offsets[number]);
        put(entry);
    }
    // /Size counts entry 0 as well. The same id is given twice, inside <>, as hex text. startxref
    // points to where "xref" began.
    put("trailer\n<</Size " + std::to_string(m_offsets.size()) + " /Root " + std::to_string(root) + " 0 R /Info "
        + std::to_string(info) + " 0 R /ID [<" + id + "> <" + id + ">]>>\nstartxref\n" + std::to_string(table)
        + "\n%%EOF\n");
}
