#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct stat;

// How a write that failed ended, for its log line.
struct WriteFailure {
    std::string reason;   // the system's reason ("no space left on device"); "" while nothing failed
    bool placed = false;  // the new contents took the name; only the sync of its folder failed
    bool direct = false;  // the name is a device or a pipe, written straight: nothing was kept
    bool Failed() const { return !reason.empty(); }
    // "Could not write NAME: REASON; KEPT." for a file replaced through a
    // temporary, "Could not write NAME: REASON." for a device or a pipe,
    // "NAME was written, but its folder could not be synced: REASON." once
    // the new file is in place.
    std::string Describe(const std::string& name, const char* kept = "the previous file is kept") const;
};

// A file written piece by piece where its name points. A plain file (or a
// name not there yet) is written into a temporary of this writer's own in
// the folder of the file that the name's links lead to, which takes that
// file's place at Commit only when every write, the sync and the close have
// succeeded; a link at the name stays a link. Until then, and after any
// failure, the file keeps what it held; the temporary of a writer that
// fails, is discarded or is destroyed uncommitted is removed. A character
// device or a pipe is written straight, front to back; a directory, a
// socket or a block device is a failed write. With `keepPermissions`, a
// file already there keeps its permission bits.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& path, bool keepPermissions = false);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool Open();
    // Appends bytes; once one write has failed, so does every later call.
    bool Write(const void* data, size_t size);
    // Writes over bytes already written at `offset`; appending goes on at
    // the end. Only where CanSeek.
    bool Overwrite(uint64_t offset, const void* data, size_t size);
    // False for a device or a pipe, which is written front to back.
    bool CanSeek() const;
    bool Commit();
    void Discard();
    const WriteFailure& Failure() const { return failure; }

    // Six characters of the temporary's name, fresh for each try; tests
    // put their own here.
    static std::string (*randomPart)();

private:
    bool Fail(int error);
    bool Fail(const std::string& reason);
    bool OpenTemporary(const std::string& folder, const std::string& name, const struct stat* old);
    bool OpenDirect(bool pipe);
    // At `offset`, or appended when it is negative.
    bool WriteAll(const void* data, size_t size, int64_t offset);
    void RemoveCreatedTarget();

    std::string path;
    bool keepPermissions;
    int fd = -1;      // the temporary, or the device or pipe
    int folder = -1;  // the folder of the temporary and of the file it replaces
    bool folderSyncs = false;
    std::string temporary, target;  // names in `folder`
    bool direct = false, pipe = false;
    // A file that this writer made empty through a link whose target was
    // not there, removed again when the write fails.
    bool createdTarget = false;
    unsigned long createdDevice = 0, createdInode = 0;
    bool failed = false;
    WriteFailure failure;
};

// Writes `size` bytes through a ReplacingFile. On failure the result is
// false and `failure`, when given, says how it ended.
bool ReplaceFile(const std::string& path, const void* data, size_t size, bool keepPermissions = false,
                 WriteFailure* failure = nullptr);

// Opens `path` for writing as a plain "wb" open does: through its links, a
// device in place, a plain file's old contents dropped first; but a named
// pipe that nobody reads fails at once ("no reader") instead of waiting for
// one. The descriptor's writes wait as usual. -1 with the reason on
// failure.
int OpenInPlace(const std::string& path, std::string* reason);
// Writes `size` bytes to `path` through OpenInPlace. "" when written, else
// the system's reason.
std::string WriteInPlace(const std::string& path, const void* data, size_t size);

// The system's text for an errno value in the log's lower case ("no such
// file or directory"); "" for 0.
std::string SystemReason(int error);

// The whole file at `path`, up to `limit` bytes, read only when it is a
// plain file (OpenPlainFile). False when it cannot be opened or read, or is
// longer than `limit`; `openError`, when given, gets the errno of a failed
// open (or kNotRegularFile) and 0 otherwise.
bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, int* openError = nullptr);

// Reading a name that the user or the working folder supplies. A plain open
// of a named pipe waits for a writer for ever, and a device or a socket is
// no file to read: the readers ask what the name is first and open nothing
// but a plain file.

// The error of a name that is there but is neither a plain file nor a
// directory (a pipe, a device, a socket); a directory gives EISDIR.
constexpr int kNotRegularFile = -1;

// SystemReason, and "not a regular file" for kNotRegularFile.
std::string FileReason(int error);

// 0 when `path` names a plain file (links followed), else its error. Opens
// nothing and never waits.
int PlainFileError(const char* path);

// Opens a plain file for reading (close-on-exec) without ever waiting: the
// name is looked at first, so a device is not even opened, and the open
// file is looked at again, so a name that changes in between cannot slip
// a pipe in. -1 with `*error` set on failure, else the descriptor.
int OpenPlainFile(const char* path, int* error);
// The same as a stream for reading; null with `*error` set on failure.
std::FILE* OpenPlainFileStream(const char* path, int* error);
