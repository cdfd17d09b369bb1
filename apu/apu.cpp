#include "apu/apu.h"

void Apu::Reset(bool, int) { earliestIrqTime = NoIrq; }
void Apu::WriteRegister(int32_t, uint16_t, uint8_t) {}
uint8_t Apu::ReadStatus(int32_t) { return 0; }
void Apu::RunUntil(int32_t) {}
void Apu::EndFrame(int32_t) {}
