#pragma once
#include <QString>
#include <functional>

class MessageBoxService;

// Opens a connection to the mail server's port without waiting for it, and tells the user
// when none can be made within 3 seconds; `done` hears whether one could. Mail servers
// commonly drop pings, so the mail port is what is tried.
void checkOnline(MessageBoxService &boxes, const QString &host, int port, std::function<void(bool online)> done = {});
