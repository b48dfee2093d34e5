#pragma once
#include <QFile>
#include <QString>

// Reads a whole text file (UTF-8). Raises AppError with the system's reason on failure.
QString ReadAllText(const QString &path);

// A text file open for reading or writing; closed when it goes out of scope.
class TextFile {
public:
    // Raises AppError with the system's reason when the file cannot be opened.
    void open(const QString &path, bool forReading);
    // Writes the text and a CR LF line end. Raises AppError when the file is not open or
    // the write fails.
    void writeText(const QString &text);
    void close();

private:
    QFile m_file;
};
