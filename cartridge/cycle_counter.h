#pragma once
#include <cstdint>

// The interrupt counter of boards 16 and 69: the program writes a 16-bit
// count in processor cycles (`count`), and the board runs `counter` down by
// a line of dots per line.

// A write of the count's low or high byte; the counter takes the new count
// as it is.
inline void WriteCountLow(uint16_t& count, int32_t& counter, uint8_t value) {
    count = static_cast<uint16_t>((count & 0xFF00) | value);
    counter = count;
}

inline void WriteCountHigh(uint16_t& count, int32_t& counter, uint8_t value) {
    count = static_cast<uint16_t>((count & 0x00FF) | value << 8);
    counter = count;
}

// Enabling starts afresh from the count written, in dots.
inline void RestartCounter(uint16_t count, int32_t& counter) { counter = static_cast<int32_t>(count) * 3; }

// One line of 341 dots; true when the counter ran out (it is then wound on
// by 196264 dots).
inline bool RunDownLine(int32_t& counter) {
    if (counter > 341) {
        counter -= 341;
        return false;
    }
    counter += 196264;
    return true;
}
