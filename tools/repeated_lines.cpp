/*
 * Passes text to a stream but folds a line equal to the one before it into a count. A line that
 * still matches previous is held back as the prefix length held. When it completes it is counted;
 * when it diverges the held part is written and the rest passes through.
 */
#include "tools/repeated_lines.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/system_reason.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

int64_t CoarseNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * kSecond + now.tv_nsec;
}

}  // namespace

// A null clock falls back to CoarseNow.
RepeatedLines::RepeatedLines(std::FILE* out, Clock clock) : out(out), clock(clock ? clock : CoarseNow) {}

void RepeatedLines::Put(const char* text, size_t length) {
    // After the first failure nothing more is written, so error keeps the first errno.
    if (error || !length) return;
    if (std::fwrite(text, 1, length, out) != length) error = ErrorOrEio(errno);
}

void RepeatedLines::PutRepeats() {
    if (!repeats) return;
    char note[96];
    // Ended as the line it counts is, so that the note reads as one more line of it.
    const bool crlf = previous.size() >= 2 && previous[previous.size() - 2] == '\r';
    const int n = std::snprintf(note, sizeof note, "(the line above repeated %llu more time%s)%s",
                                static_cast<unsigned long long>(repeats), repeats == 1 ? "" : "s",
                                crlf ? "\r\n" : "\n");
    repeats = 0;
    Put(note, static_cast<size_t>(n));
}

bool RepeatedLines::Add(const char* text, size_t length) {
    while (length && !error) {
        const char* end = static_cast<const char*>(std::memchr(text, '\n', length));
        // n reaches through the line end, or takes all the rest when there is none.
        const size_t n = end ? static_cast<size_t>(end - text) + 1 : length;
        if (!fresh) {
            if (held + n <= previous.size() && std::memcmp(previous.data() + held, text, n) == 0) {
                held += n;
                // The line before ends at its only line end: this one is whole.
                if (held == previous.size()) {
                    held = 0;
                    const int64_t now = clock();
                    // The first repeat opens a one-second window. A later repeat past it writes
                    // the count so far and opens a new window.
                    if (++repeats == 1) {
                        countedSince = now;
                    } else if (now - countedSince >= kSecond) {
                        PutRepeats();
                        countedSince = now;
                    }
                }
                text += n;
                length -= n;
                continue;
            }
            // The held prefix goes out after the count, and is copied into current so the whole
            // line becomes previous.
            PutRepeats();
            current.assign(previous, 0, held);
            Put(current.data(), current.size());
            held = 0;
            fresh = true;
        }
        Put(text, n);
        current.append(text, n);
        if (end) {
            previous.swap(current);
            current.clear();
            fresh = false;
        }
        text += n;
        length -= n;
    }
    return !error;
}

bool RepeatedLines::Finish() {
    PutRepeats();
    // A partly matched line still held is written as it is.
    Put(previous.data(), held);
    held = 0;
    if (!error && std::fflush(out) != 0) error = ErrorOrEio(errno);
    return !error;
}
