#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes `size` bytes to a temporary file beside `path` and puts it in
// place of `path` only when every write, the flush and the close have
// succeeded. On failure the temporary is removed, the file at `path` keeps
// what it held, and the result is false.
bool ReplaceFile(const std::string& path, const void* data, size_t size);

// The whole file at `path`, up to `limit` bytes. False when it cannot be
// opened or read, or is longer than `limit`; `openError`, when given, gets
// the errno of a failed open and 0 otherwise.
bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, int* openError = nullptr);
