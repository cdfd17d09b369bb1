#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A file written piece by piece into a temporary beside `path` (its name
// plus ".tmp"), which takes the place of `path` at Commit only when every
// write, the flush and the close have succeeded. Until then, and after any
// failure, the file at `path` keeps what it held; the temporary of a writer
// that is discarded, fails or is destroyed uncommitted is removed. With
// `keepPermissions`, a file already at `path` keeps its permission bits.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& path, bool keepPermissions = false);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool Open();
    // Appends bytes; once one write has failed, so does every later call.
    bool Write(const void* data, size_t size);
    // Writes over bytes already written at `offset`; appending goes on at the end.
    bool Overwrite(uint64_t offset, const void* data, size_t size);
    bool Commit();
    void Discard();

private:
    std::string path, temporary;
    bool keepPermissions;
    std::FILE* file = nullptr;
    bool failed = false;
};

// Writes `size` bytes to a temporary file beside `path` and puts it in
// place of `path` only when every write, the flush and the close have
// succeeded. On failure the temporary is removed, the file at `path` keeps
// what it held, and the result is false. `keepPermissions` as for
// ReplacingFile.
bool ReplaceFile(const std::string& path, const void* data, size_t size, bool keepPermissions = false);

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
