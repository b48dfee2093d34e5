#pragma once
#include <QString>
#include <QStringList>

class QTextStream;

// Checks each PDF against the archival requirements, naming every one it breaks; 0 when all
// pass, 1 otherwise.
int checkPdfFiles(const QStringList &paths, QTextStream &out);

// Checks an export folder as a whole: every PDF its ledger names is there, carries the message
// the ledger recorded (by SHA-256) and passes the archival checks; PDFs the ledger does not name
// are named. One line per PDF, then a summary; 0 only when all is whole, 1 otherwise, 2 when the
// folder or its ledger cannot be read.
int verifyFolder(const QString &folder, QTextStream &out);
