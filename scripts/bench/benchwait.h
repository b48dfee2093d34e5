#pragma once
#include <functional>

// The benchmark drives the programs' classes from a plain main(): a wait for something a
// signal brings about, with events processed meanwhile. Connect the signals that may end it
// to wake(). The programs themselves never wait like this.
class EventWait {
public:
    // Whether `done` held before `limitMs` passed (no limit when negative). `done` is
    // checked at the start and after every wake().
    bool until(const std::function<bool()> &done, int limitMs);
    void wake();
};
