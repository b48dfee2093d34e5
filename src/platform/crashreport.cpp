#include "crashreport.h"

#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace {
constexpr int kFaults[] = {SIGSEGV, SIGABRT, SIGTRAP, SIGBUS, SIGILL, SIGFPE};

void writeText(const char *text) { [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text)); }

// Only async-signal-safe calls: the heap may be what broke.
void reportFault(int signal)
{
    char number[4] = {char('0' + signal / 10 % 10), char('0' + signal % 10), '\n', '\0'};
    writeText("\nThe program ended by signal ");
    writeText(signal >= 10 ? number : number + 1);
    void *frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    // The handler was reset on entry: the signal now ends the process as it would have.
    ::raise(signal);
}
} // namespace

void writeBacktraceOnCrash()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    return;
#endif
    // The first backtrace() loads the unwinder, which allocates: done here, not in a fault.
    void *frame[1];
    backtrace(frame, 1);
    // A stack that ran over is reported from a stack of its own (this thread's).
    static char altStack[64 * 1024];
    stack_t stack {};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action { };
    action.sa_handler = reportFault;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFaults)
        sigaction(signal, &action, nullptr);
}
