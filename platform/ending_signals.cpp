#include "platform/ending_signals.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace {

// What the handler reads: the action of the handlers in place and the time
// of the request's first signal, 0 until then.
std::atomic<FirstSignalAction> firstSignalAction{nullptr};
std::atomic<int64_t> firstSignalAt{0};
static_assert(std::atomic<FirstSignalAction>::is_always_lock_free, "the handler reads the action without a lock");

void SetHandler(int signal, void (*handler)(int), struct sigaction* before) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, before);
}

bool Ignored(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// CLOCK_MONOTONIC in nanoseconds; async-signal-safe.
int64_t MonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Gives `signal` its default action and raises it; async-signal-safe. In a
// handler the signal is delivered as the handler returns.
void RaiseByDefault(int signal) {
    SetHandler(signal, SIG_DFL, nullptr);
    raise(signal);
}

// A library call in the action, or the raise of a second signal, may set
// errno under the code the signal interrupted.
void OnEndingSignal(int signal) {
    const int savedErrno = errno;
    switch (ClaimEndingRequest(&firstSignalAt, MonotonicNs())) {
    case EndingClaim::kFirst:
        if (const FirstSignalAction action = firstSignalAction.load()) action(signal);
        break;
    case EndingClaim::kSameRequest: break;
    case EndingClaim::kSecond: RaiseByDefault(signal); break;
    }
    errno = savedErrno;
}

}  // namespace

EndingClaim ClaimEndingRequest(std::atomic<int64_t>* firstAt, int64_t now) {
    int64_t first = 0;
    if (firstAt->compare_exchange_strong(first, now)) return EndingClaim::kFirst;
    return now - first < kSameSignalRequestNs ? EndingClaim::kSameRequest : EndingClaim::kSecond;
}

EndingHandlers::EndingHandlers(FirstSignalAction firstSignal, bool ignoreWriteSignals)
    : previousAction(firstSignalAction.exchange(firstSignal)), ignoresWriteSignals(ignoreWriteSignals) {
    // Before the handler is in place, so that a signal right after it is a
    // first one.
    firstSignalAt = 0;
    struct sigaction ours = {};
    ours.sa_handler = OnEndingSignal;
    sigemptyset(&ours.sa_mask);
    for (int s : kEndingSignals) sigaddset(&ours.sa_mask, s);
    ours.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kEndingSignalCount; ++i) {
        sigaction(kEndingSignals[i], nullptr, &previous[i]);
        wanted[i] = Ignored(previous[i]) ? previous[i] : ours;
    }
    Reinstall();
    if (ignoresWriteSignals)
        for (size_t i = 0; i < kWriteSignalCount; ++i) SetHandler(kWriteSignals[i], SIG_IGN, &writeSignalsBefore[i]);
}

EndingHandlers::~EndingHandlers() {
    sigset_t held, old;
    sigemptyset(&held);
    for (int s : kEndingSignals) sigaddset(&held, s);
    for (int s : kWriteSignals) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &old);
    for (size_t i = 0; i < kEndingSignalCount; ++i)
        if (!Ignored(previous[i])) sigaction(kEndingSignals[i], &previous[i], nullptr);
    if (ignoresWriteSignals)
        for (size_t i = 0; i < kWriteSignalCount; ++i) sigaction(kWriteSignals[i], &writeSignalsBefore[i], nullptr);
    firstSignalAction = previousAction;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void EndingHandlers::Reinstall() const {
    for (size_t i = 0; i < kEndingSignalCount; ++i) sigaction(kEndingSignals[i], &wanted[i], nullptr);
}

int EndBySignal(int signal) {
    std::fflush(nullptr);
    // The default action first: one still pending then ends the process as
    // it is unblocked.
    SetHandler(signal, SIG_DFL, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    return 128 + signal;
}

void IgnoreWriteSignals() {
    for (int s : kWriteSignals) SetHandler(s, SIG_IGN, nullptr);
}
