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
    // 3 while Escape is held, else 0. The toggles and steps (F5, F6, F7,
    // F8, F12, Alt+Enter, Ctrl+P) act once per press, each of the presses
    // made and let go since the last call included; F10 resets on every
    // call while it is held, like the console's button.
    int HandleHotkeys();

    // The four members, one byte each (no state file holds them). A load
    // that runs short changes nothing.
    void SaveState(StateWriter& out) const;
    void LoadState(StateReader& in);

    uint8_t buttons = 0;  // bit 0 A, 1 B, 2 Select, 3 Start, 4 Up, 5 Down, 6 Left, 7 Right
    uint8_t readIndex = 0;
    int16_t shifting = 0;
    int16_t strobe = 0;

private:
    // The once-per-press hotkeys held at the last HandleHotkeys, one bit each.
    uint8_t hotkeysHeld = 0;
};
