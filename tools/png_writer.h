#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes 8-bit RGB pixels (width x height x 3 bytes) as a PNG file; on
// failure *reason, when given, says why.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::string* reason = nullptr);
