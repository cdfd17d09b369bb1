#pragma once
// What the writer's and the reader's tests leave and look at a name with.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

inline std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What stands at a name, without following a link: "file:CONTENTS",
// "link:TARGET", "fifo", "chr", "blk", "sock", "dir" or "none".
inline std::string Kind(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "none";
    if (S_ISLNK(st.st_mode)) return "link:" + std::filesystem::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) return "file:" + Text(ReadFile(path));
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISCHR(st.st_mode)) return "chr";
    if (S_ISBLK(st.st_mode)) return "blk";
    if (S_ISSOCK(st.st_mode)) return "sock";
    if (S_ISDIR(st.st_mode)) return "dir";
    return "other";
}

inline void Put(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}
