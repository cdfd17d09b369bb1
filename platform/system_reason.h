#pragma once
// The system's words for what went wrong, this layer's own for the names it
// refuses to write, and how a path splits, as every writer and reader of
// this layer reports and looks names up.
#include <string>

// The system's text for an errno value in the log's lower case ("no such
// file or directory"); "" for 0.
std::string SystemReason(int error);

// `error`, or EIO where a call failed without saying why (a stream's write
// or flush may leave errno 0): a failure always has a reason.
int ErrorOrEio(int error);

// Why a write to a name is refused for what stands there: a named pipe
// that nobody reads, which would hold the writer until one came (an open
// that does not wait gives ENXIO), and a socket, which no open can write.
inline constexpr char kNoReaderReason[] = "no reader";
inline constexpr char kSocketReason[] = "is a socket";

// The folder ("." for a bare name, "/" at the top) and the last name of
// `path`, as the system looks a path up.
void SplitPath(const std::string& path, std::string* folder, std::string* name);
