#pragma once
// What zelmo-headless prints and where.
#include <string>

#include "tools/headless_options.h"

struct HeadlessResult;

// The summary line of a run, without its line end.
std::string FormatSummary(const HeadlessResult& result);

// Whether a dump, the trace or the log of these options goes to the file
// open at `fd`: the same file (not a character device, which other opens
// share, like /dev/null), or a name that leads to the descriptor itself
// (/dev/stdout, /proc/self/fd/1 or a link to either, for fd 1).
bool OutputsGoTo(const HeadlessOptions& options, int fd);
