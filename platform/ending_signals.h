#pragma once
// What the window program and zelmo-headless share in ending on a signal
// (SIGINT, SIGTERM, SIGHUP): the first asks the program to end as its own
// way of ending does, a second ends it at once, and a program that ended on
// a signal ends by that signal, so that its parent (a shell loop at Ctrl+C)
// sees how it ended.
#include <cstdint>

// A signal within this time of the first is the same request: timeout(1)
// sends its signal to the process and again to its process group, and a
// closed terminal sends SIGHUP twice, a millisecond apart.
constexpr int64_t kSameSignalRequestNs = 50'000'000;

// CLOCK_MONOTONIC in nanoseconds; async-signal-safe.
int64_t MonotonicNs();

// Gives `signal` its default action and raises it; async-signal-safe. In a
// handler the signal is delivered as the handler returns.
void RaiseByDefault(int signal);

// Flushes the standard streams, unblocks `signal` and ends the process by
// its default action. Returns 128 + signal only if that action does not end
// the process.
int EndBySignal(int signal);
