#pragma once
#include <cstdint>

// Pattern rows as pixel values 0-3, leftmost first.
//
// Interleaved rows: pixel p (0 = leftmost) is bits 15-2p (high plane) and
// 14-2p (low plane) of the row word.

inline void DecodeWord(uint16_t word, uint8_t* values) {
    for (int p = 0; p < 8; ++p) values[p] = static_cast<uint8_t>((word >> (14 - 2 * p)) & 3);
}

// The same through a table: each byte of the word gives four pixels.
void DecodeWordFast(uint16_t word, uint8_t* values);

// The rows whose 8 pixels all have one value (word & 3).
inline bool IsSolidWord(uint16_t word) { return word == 0x5555 || word == 0xAAAA || word == 0xFFFF; }

// Raw rows: a low-plane and a high-plane byte, pixel p in bit 7-p of each.
// The 8 pixel values, pixel 0 in the lowest byte.
uint64_t RawRowValues(uint8_t low, uint8_t high);
