#pragma once
#include <cstdint>

class StateReader;
class StateWriter;

// The first controller (log name "Input"): the $4016 shift register towards
// the machine, keyboard, joystick and hotkeys towards the host.
class Input {
public:
    Input();
    ~Input();

    void WriteStrobe(uint8_t value);
    uint8_t ReadSerial();
    int Poll();
    // 3 while Escape is held, else 0.
    int HandleHotkeys();

    // The four members, one byte each (no state file holds them). A load
    // that runs short changes nothing.
    void SaveState(StateWriter& out) const;
    void LoadState(StateReader& in);

    uint8_t buttons = 0;  // bit 0 A, 1 B, 2 Select, 3 Start, 4 Up, 5 Down, 6 Left, 7 Right
    uint8_t readIndex = 0;
    int16_t shifting = 0;
    int16_t strobe = 0;
};
