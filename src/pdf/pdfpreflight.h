#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// What an archival PDF turns out to be when read back.
struct ArchiveReading {
    // Each requirement of the archival standard (PDF/A-3, level B, and Unicode maps for every
    // font) the file breaks, as "clause: what is wrong"; empty when it passes.
    QStringList failures;
    QString level; // the conformance level its metadata claims: "B", "U"
    // What its metadata records of the message it holds.
    QString recordedSha256;
    QString account;
    QString messageId;
    // The message it carries as its source, when asked for; SHA-256 in hex, else empty.
    QString carriedSha256;
    bool carriesMessage = false;
    // Every message it carries as a source (a bundle carries many); SHA-256 in hex, in order.
    QStringList carriedMessages;
    // The file's own SHA-256 in hex, as read; empty when it could not be read.
    QString fileSha256;
    // False when it could not be read whole: the name leads to no file, or its streams decode
    // to more than any real document's.
    bool readable = true;
};

// Reads the PDF at `path` and checks it clause by clause, as far as its structure, metadata,
// colour, fonts, annotations, actions and embedded files go; never changes it.
ArchiveReading readArchive(const QString &path);

// The requirements readArchive checks, one line each, for the manual and --help.
QStringList preflightClauses();
