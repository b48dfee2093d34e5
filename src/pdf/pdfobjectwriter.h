#pragma once
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Writes a PDF file object by object as they are given, so that one document can be made of
// more others than memory holds: the objects of a source document are copied under new numbers
// as they are written, and what was learnt of that document is forgotten when the next begins.
// Stream data is copied as it is stored, never decoded.
class PdfObjectWriter {
public:
    // Writes the file's header to `file`, which stays the caller's.
    explicit PdfObjectWriter(std::FILE *file);
    ~PdfObjectWriter();

    // A number for an object to be written later.
    int reserve();
    // Objects given from here on come from another document: its numbers mean other objects.
    void beginSource();
    // References to `object` of the present source lead to `number`, whose object is written
    // otherwise; 0 writes them as null.
    void bind(QPDFObjectHandle object, int number);
    // `object` of the present source is written under the reserved `number`.
    void assign(QPDFObjectHandle object, int number);
    // Writes the object (anew, when it is direct) and every one it leads to that is not yet
    // written; its number.
    int write(QPDFObjectHandle object);
    // The cross-reference table and the trailer: the file is complete.
    void finish(int root, int info, const std::string &id);

    // Shown every object before it is written.
    std::function<void(QPDFObjectHandle)> seen;

private:
    class Sink;

    int numberOf(QPDFObjectHandle object);
    void put(const std::string &text);
    void putValue(QPDFObjectHandle value); // a reference, when it is indirect
    void putContent(QPDFObjectHandle value);
    // `length`: a stream's, in place of the one it says
    void putDictionary(QPDFObjectHandle dictionary, const std::string &length);
    void writeObject(int number, QPDFObjectHandle object);

    std::unique_ptr<Sink> m_sink;
    std::vector<long long> m_offsets; // by number; -1: reserved, not yet written
    std::map<QPDFObjGen, int> m_numbers; // of the present source
    std::deque<std::pair<QPDFObjectHandle, int>> m_pending;
};
