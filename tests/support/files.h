#pragma once
// Files of the tests: the shared test programs and our own, whole files
// read and written, ZIP archives and PNG pictures, a scratch directory, a
// named pipe read as it fills, and what may stand at a name in place of a
// plain file.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The shared test programs, or "" when ../shared is absent.
std::string SharedPath(const std::string& relative);
#define SKIP_WITHOUT_SHARED(path)                                              \
    do {                                                                       \
        if (SharedPath(path).empty()) GTEST_SKIP() << "../shared/" << (path)   \
                                                   << " is absent; skipped";  \
    } while (0)

// A program of our own assembled into the build tree (tests/support/roms).
std::string FixtureRom(const std::string& name);

std::vector<uint8_t> ReadFile(const std::string& path);
// The names of the writers' temporaries ("NAME.XXXXXX.tmp") left anywhere
// below `dir`.
std::vector<std::string> Temporaries(const std::string& dir);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// A ZIP archive with the members in this order.
void WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members);

// Reads back an 8-bit RGB image that WritePng wrote (one IDAT chunk, no
// filters); false for anything else.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb);

// A scratch directory that is also the working directory while it lives.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string File(const std::string& name) const { return path + "/" + name; }
    // Lets every user enter and read the directory (mode 0755), so that an
    // unprivileged child meets the file modes of the case and not the
    // directory's own 0700.
    void LetOthersEnter() const;
    std::string path;
private:
    std::string previous;
};

// Reads a named pipe on a thread of its own: it is open for reading as soon
// as the object exists, so a writer that opens it without waiting finds a
// reader. Text returns what came once the writers are done.
class PipeCollector {
public:
    explicit PipeCollector(const std::string& path);
    ~PipeCollector();
    // Call after the last writer has closed the pipe.
    std::string Text();
private:
    struct State;
    State* state;
};

// What may stand at a name in place of a plain file, for the readers' tests.
enum class NotAFile { Pipe, Device, Socket, Directory };
inline constexpr NotAFile kNotFiles[] = {NotAFile::Pipe, NotAFile::Device, NotAFile::Socket, NotAFile::Directory};
const char* Describe(NotAFile kind);
// Makes one at `path`: a named pipe without a writer, a character device
// (the numbers of /dev/zero, so that a reader that reads it gets bytes), a
// bound AF_UNIX socket, or a directory. "" when made, else why it cannot
// be made here: some containers refuse a device even to root.
std::string MakeNotAFile(NotAFile kind, const std::string& path);

// Seconds that `read` takes; a reader must answer within one whatever
// stands at its name. A reader that waits for ever is caught by the case's
// Watchdog.
double SecondsTaken(const std::function<void()>& read);
