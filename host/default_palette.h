#pragma once
#include <cstdint>

// data/Corvane.pal as the build found it: the palette of a run that can
// read no palette file.
extern const uint8_t kDefaultPalette[192];
