#pragma once
// What the window program and zelmo-headless share in ending on a signal
// (SIGINT, SIGTERM, SIGHUP), in two steps: the first asks the program to
// end as its own way of ending does, a second ends it at once; and a
// program that ended on a signal ends by that signal, so that its parent (a
// shell loop at Ctrl+C) sees how it ended. A signal that the program was
// started with ignored stays ignored.
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
// The signals of a write that fails: to a pipe whose reader has gone, past
// the file size limit.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
constexpr size_t kWriteSignalCount = sizeof kWriteSignals / sizeof kWriteSignals[0];

// A signal within this time of the first is the same request: timeout(1)
// sends its signal to the process and again to its process group, and a
// closed terminal sends SIGHUP twice, a millisecond apart.
constexpr int64_t kSameSignalRequestNs = 50'000'000;

// What a signal is to the request to end.
enum class EndingClaim { kFirst, kSameRequest, kSecond };

// Claims the request to end for a signal handled at `now`, in nanoseconds
// of CLOCK_MONOTONIC; the handler of EndingHandlers makes this claim. The
// first stores `now` in `firstAt`, 0 until then, with one
// compare-and-swap, so that two signals handled at once on two threads are
// one request; a signal within kSameSignalRequestNs of it is the same
// request, a later one a second. Async-signal-safe and lock-free.
EndingClaim ClaimEndingRequest(std::atomic<int64_t>* firstAt, int64_t now);
static_assert(std::atomic<int64_t>::is_always_lock_free, "a handler claims the request without a lock");

// What a program does at the first signal of a request to end, given that
// signal. It runs in a signal handler: async-signal-safe only.
using FirstSignalAction = void (*)(int signal);

// The one handler of the ending signals, for as long as this lives, but for
// those that the process was started with ignored (SIGHUP under nohup,
// SIGINT in a background job of a script). It keeps errno, claims the
// request (ClaimEndingRequest) and calls `firstSignal` for the first
// signal, does nothing for the same request again, and ends the process by
// the default action at a second. Each one starts a new request: the
// headless tool has one per run, the window program one for the process.
// The other two signals wait while one is handled, and a write under way
// goes on (SA_RESTART).
class EndingHandlers {
public:
    // `ignoreWriteSignals`: SIGPIPE and SIGXFSZ are ignored too, so that a
    // write to a pipe whose reader has gone fails with EPIPE, one past the
    // file size limit with EFBIG, and the program ends as it chooses.
    explicit EndingHandlers(FirstSignalAction firstSignal, bool ignoreWriteSignals = false);
    // Puts back what each signal had, with them all held meanwhile: one
    // that comes by then goes to what was put back.
    ~EndingHandlers();
    EndingHandlers(const EndingHandlers&) = delete;
    EndingHandlers& operator=(const EndingHandlers&) = delete;

    // Puts the handlers in place again over what a library put there.
    void Reinstall() const;

private:
    FirstSignalAction previousAction;
    struct sigaction previous[kEndingSignalCount];
    struct sigaction wanted[kEndingSignalCount];  // the handler, or the ignore the program was started with
    bool ignoresWriteSignals;
    struct sigaction writeSignalsBefore[kWriteSignalCount];
};

// Flushes the standard streams, unblocks `signal` and ends the process by
// its default action. Returns 128 + signal only if that action does not end
// the process.
int EndBySignal(int signal);

// Ignores SIGPIPE and SIGXFSZ from here on, as EndingHandlers does with
// `ignoreWriteSignals` while it lives.
void IgnoreWriteSignals();
