#pragma once
// What every writer and reader of this layer does with an open descriptor:
// a write is whole or says why not, and a pipe whose reader has gone fails
// the write without ending the process.
#include <cstddef>
#include <cstdint>
#include <string>

// Clears O_NONBLOCK, which was for the open alone (a pipe without the
// other side, a name that changed since the look, a lease): reads and
// writes then wait as a plain open's do. False with errno on failure.
bool ClearNonBlocking(int fd);

// Writes all `size` bytes, going on after a short or interrupted write: at
// `offset` unless it is negative, else where the file stands. To a pipe
// (`pipe`) it raises no SIGPIPE, which would end the process: a reader that
// has gone gives EPIPE. 0 when written, else the errno (ENOSPC for a write
// that took nothing).
int WriteAll(int fd, const void* data, size_t size, int64_t offset = -1, bool pipe = false);

// The path of the file open at `fd`, to which the links at `path` led: as
// the kernel names it where /proc is mounted, else as the links read now.
// False with errno where neither tells.
bool ResolvedPath(int fd, const std::string& path, std::string* real);
