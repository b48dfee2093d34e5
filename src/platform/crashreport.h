#pragma once

// A program that ends by a fault (SIGSEGV, SIGABRT, SIGTRAP, SIGBUS, SIGILL, SIGFPE) first
// writes which signal and a backtrace of the faulting thread to standard error, then ends by
// the same signal as before. A run that dies unattended then leaves its cause in the log.
// Call first thing in main(); under the sanitizers their own report is kept instead.
void writeBacktraceOnCrash();
