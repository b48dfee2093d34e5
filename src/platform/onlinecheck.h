#pragma once
#include <QString>
#include <functional>

class MessageBoxService;
class QObject;

// Opens a connection to the mail server's port without waiting for it, and tells the user
// when none can be made within 3 seconds; `done` hears whether one could. Mail servers
// commonly drop pings, so the mail port is what is tried. The check ends with `owner`: once
// the window that asked has gone, nothing is said (its boxes may be gone with it).
void checkOnline(QObject *owner, MessageBoxService &boxes, const QString &host, int port,
                 std::function<void(bool online)> done = {});
