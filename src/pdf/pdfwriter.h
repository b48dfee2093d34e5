#pragma once
#include <QString>

class SettingsStore;

// The built-in virtual printer that writes every print job as a PDF file.
QString pdfWriterName();
// The PDF writer's stored settings: where its next job goes, and that it must not ask. They
// are written for a user or another program that reads them; the export itself takes its path
// from its caller and never reads them back.
QString pdfWriterApplication();
QString pdfWriterSection();
// Returns false when either value could not be stored.
bool recordPdfWriterTarget(SettingsStore &store, const QString &outputFile);
