#pragma once
// The system's words for what went wrong, and how a path splits, as every
// writer and reader of this layer reports and looks names up.
#include <string>

// The system's text for an errno value in the log's lower case ("no such
// file or directory"); "" for 0.
std::string SystemReason(int error);

// The folder ("." for a bare name, "/" at the top) and the last name of
// `path`, as the system looks a path up.
void SplitPath(const std::string& path, std::string* folder, std::string* name);
