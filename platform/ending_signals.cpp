#include "platform/ending_signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdio>

int64_t MonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {

void ByDefault(int signal) {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
}

}  // namespace

void RaiseByDefault(int signal) {
    ByDefault(signal);
    raise(signal);
}

int EndBySignal(int signal) {
    std::fflush(nullptr);
    // The default action first: one still pending then ends the process as
    // it is unblocked.
    ByDefault(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    return 128 + signal;
}
