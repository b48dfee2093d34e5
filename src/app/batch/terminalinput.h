#pragma once
#include "app/batch/batchoptions.h"
#include "platform/outcome.h"

#include <QString>
#include <optional>

class QTextStream;

// VOSTRELLE_PASSWORD, removed from the environment so that no process started later (the
// web engine's helpers parse hostile HTML) inherits it.
std::optional<QString> takePasswordFromEnvironment();
// From the password file, else the environment's, else one line of `input` (asked for with
// echo off on a terminal); nothing when the file cannot be read or others can read it.
// The first line of a file only its owner may read or change; nothing (and why) otherwise.
Outcome<QString> readPrivateLine(const QString &path, const QString &what);
Outcome<QString> readPassword(const BatchOptions &options, const std::optional<QString> &fromEnvironment,
                              QTextStream &input);
// Mail text fit for a terminal: control and format characters escaped.
QString terminalSafe(const QString &text);
