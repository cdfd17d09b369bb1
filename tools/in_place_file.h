#pragma once
// The dumps of zelmo-headless that go where their name leads, as a shell's
// redirection would write them: in place, through links, to devices and
// pipes.
#include <cstddef>
#include <string>

// Opens `path` for writing as a plain "wb" open does: through its links, a
// device in place, a plain file's old contents dropped first; but a named
// pipe that nobody reads fails at once instead of waiting for one, and a
// socket is refused, for the replacing writer's reasons (kNoReaderReason,
// kSocketReason). The descriptor's writes wait as usual. -1 with the
// reason on failure.
int OpenInPlace(const std::string& path, std::string* reason);
// Writes `size` bytes to `path` through OpenInPlace. "" when written, else
// the system's reason.
std::string WriteInPlace(const std::string& path, const void* data, size_t size);
