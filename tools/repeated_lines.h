#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes text to a stream as it comes, except that a line equal to the one
// before it is only counted: "(the line above repeated N more times)"
// follows when another line comes, at Finish, and once a second while the
// repeats go on. Text may come in any fragments; a fragment that can no
// longer be part of a repeat is written at once.
class RepeatedLines {
public:
    using Clock = int64_t (*)();  // monotonic nanoseconds

    explicit RepeatedLines(std::FILE* out, Clock clock = nullptr);
    // False once a write has failed; Error() then holds its errno.
    bool Add(const char* text, size_t length);
    // The count still open, and a line that has not ended.
    bool Finish();
    int Error() const { return error; }

private:
    void Put(const char* text, size_t length);
    void PutRepeats();

    std::FILE* out;
    Clock clock;
    std::string previous;  // the last line written, its line end included
    std::string current;   // the line under way once it is known to be new
    size_t held = 0;       // the line under way is previous[0, held), not written yet
    bool fresh = false;    // the line under way is new and is written as it comes
    uint64_t repeats = 0;
    int64_t countedSince = 0;
    int error = 0;
};
