#pragma once
#include <QString>

class MessageBoxService;

QString failedToStartText();

// Runs a command line and returns what it wrote to the chosen streams, whole and in
// order, processing window events while it waits. Asking for neither stream raises
// error 5. `limitMs` > 0 ends a command that runs longer than that.
QString RunCommandCapture(const QString &commandLine, bool captureOutput, bool captureErrors,
                          bool convertOem, int limitMs = 0);

// True when a captured ping shows a reply.
bool pingReplied(const QString &captured);
// Opens a connection to the mail server's port; tells the user when none can be made.
// Returns whether one could.
bool CheckOnline(MessageBoxService &boxes, const QString &host, int port);
