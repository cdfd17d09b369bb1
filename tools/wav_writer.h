#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes signed 16-bit mono samples as a PCM WAV file.
bool WriteWav(const std::string& path, int rate, const std::vector<int16_t>& samples);
// Reads such a file back: false unless it is 16-bit mono PCM.
bool ReadWav(const std::string& path, int* rate, std::vector<int16_t>* samples);
