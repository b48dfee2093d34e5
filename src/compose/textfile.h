#pragma once
#include <QString>

// Reads a whole text file (UTF-8). Raises AppError with the system's reason on failure.
QString readTextFile(const QString &path);
