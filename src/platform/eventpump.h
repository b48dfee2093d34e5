#pragma once
#include <functional>

// Processes the pending window events once.
void pumpEvents();

// A wait for something a signal brings about, with events processed meanwhile: connect
// the signals that may end it to wake().
class EventWait {
public:
    // Whether `done` held before `limitMs` passed (no limit when negative). `done` is
    // checked at the start and after every wake().
    bool until(const std::function<bool()> &done, int limitMs);
    void wake();
};
