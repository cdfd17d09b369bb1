#pragma once
// The $6000 status protocol of test programs: a program that has written
// the signature DE B0 61 to $6001-$6003 keeps its status at $6000, $80
// while it runs, $81 to ask for a reset, and its result, below $80, once it
// is done, with a text from $6004 on that ends at a zero byte.
#include <cstdint>

constexpr uint8_t kStatusResetRequest = 0x81;

// Whether `sram`, the cartridge RAM from $6000 on, holds the signature.
inline bool HasStatusSignature(const uint8_t* sram) { return sram[1] == 0xDE && sram[2] == 0xB0 && sram[3] == 0x61; }

inline bool IsStatusResult(uint8_t status) { return status < 0x80; }
