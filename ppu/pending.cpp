// TEMPORARY: rendering not written yet.
#include "ppu/ppu.h"
void Ppu::EvaluateSprite() {}
void Ppu::RenderScanline() {}
void Ppu::IncrementY() {}
void Ppu::FetchSprite() {}
