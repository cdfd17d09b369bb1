#pragma once
// Reading a name that the user or the working folder supplies: only a
// plain file is read. A plain open of a named pipe waits for a writer for
// ever, and a device or a socket is no file to read: the readers ask what
// the name is first and open nothing but a plain file, and wait for
// nothing but another process's write lease on it (a file server's), which
// the system breaks within its lease break time, as a plain open waits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The error of a name that is there but is neither a plain file nor a
// directory (a pipe, a device, a socket); a directory gives EISDIR.
constexpr int kNotRegularFile = -1;

// SystemReason, and "not a regular file" for kNotRegularFile.
std::string FileReason(int error);

// 0 when `path` names a plain file (links followed), else its error. Opens
// nothing and never waits.
int PlainFileError(const char* path);

// Opens a plain file for reading (close-on-exec): the name is looked at
// first, so a device is not even opened, and the open file is looked at
// again, so a name that changes in between cannot slip a pipe in. Waits
// only while a write lease of another process refuses the open (retried
// every 10 ms). -1 with `*error` set on failure, else the descriptor.
int OpenPlainFile(const char* path, int* error);
// Called, when set, between OpenPlainFile's two looks; tests change what
// stands at the name there.
extern void (*g_betweenPlainFileLooks)(const char* path);
// The same as a stream for reading; null with `*error` set on failure.
std::FILE* OpenPlainFileStream(const char* path, int* error);

// The whole file at `path`, up to `limit` bytes, read only when it is a
// plain file (OpenPlainFile). False when it cannot be opened or read, or is
// longer than `limit`; `openError`, when given, gets the errno of a failed
// open (or kNotRegularFile) and 0 otherwise.
bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, int* openError = nullptr);
