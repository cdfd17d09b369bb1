#include "host/input.h"

#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/state_slot.h"
#include "core/state_stream.h"
#include "host/graphics.h"
#include "host/host.h"

Input::Input() {
    LogSink& log = g_machine->logSink;
    log.Print("ss", "Input", ": Installing...");
    InputDevices& devices = *g_host->input;
    devices.InstallKeyboard();
    devices.SetKeyboardRate(0, 0);
    devices.InstallJoystick();
    log.Print("s", " OK.\r\n");
}

Input::~Input() {
    LogSink& log = g_machine->logSink;
    log.Print("ss", "Input", ": Uninstalling...");
    log.Print("s", " OK.\r\n");
}

void Input::WriteStrobe(uint8_t value) {
    if (value == 1) {
        shifting = 0;
        strobe = 1;
    } else if (value == 0) {
        shifting = 1;
        strobe = 0;
        readIndex = 0;
    }
}

uint8_t Input::ReadSerial() {
    if (!shifting) return 0;
    uint8_t bit = readIndex < 8 ? (buttons >> readIndex) & 1 : 0;
    if (++readIndex >= 8) shifting = 0;
    return bit;
}

int Input::Poll() {
    InputDevices& devices = *g_host->input;
    buttons = 0;
    if (devices.PollKeyboard()) {
        if (devices.KeyDown(HostKey::S)) buttons |= 0x01;
        if (devices.KeyDown(HostKey::A)) buttons |= 0x02;
        if (devices.KeyDown(HostKey::Space)) buttons |= 0x04;
        if (devices.KeyDown(HostKey::Enter)) buttons |= 0x08;
        if (devices.KeyDown(HostKey::Up))
            buttons |= 0x10;
        else if (devices.KeyDown(HostKey::Down))
            buttons |= 0x20;
        if (devices.KeyDown(HostKey::Left))
            buttons |= 0x40;
        else if (devices.KeyDown(HostKey::Right))
            buttons |= 0x80;
    }
    JoystickState joy;
    if (!devices.PollJoystick(&joy)) return -1;
    if (joy.button[1]) buttons |= 0x01;
    if (joy.button[0]) buttons |= 0x02;
    if (joy.button[3]) buttons |= 0x04;
    if (joy.button[4]) buttons |= 0x08;
    if (joy.up) buttons |= 0x10;
    if (joy.down) buttons |= 0x20;
    if (joy.left) buttons |= 0x40;
    if (joy.right) buttons |= 0x80;
    return 0;
}

int Input::HandleHotkeys() {
    Machine& m = *g_machine;
    InputDevices& devices = *g_host->input;
    enum : uint8_t { kF5, kF6, kF7, kF8, kF12, kAltEnter, kCtrlP, kHotkeys };
    static const HostKey kPlain[] = {HostKey::F5, HostKey::F6, HostKey::F7, HostKey::F8, HostKey::F12};
    // Held now, then the presses since the last call (those that came and
    // went count too, with the modifiers they had). The held keys are read
    // before the latch is taken: a press seen held is then in this take,
    // never only in the next one, where it would act a second time.
    const bool escape = devices.KeyDown(HostKey::Escape);
    bool held[kHotkeys];
    for (int h = kF5; h <= kF12; ++h) held[h] = devices.KeyDown(kPlain[h]);
    held[kAltEnter] = devices.KeyDown(HostKey::Enter) && devices.AltHeld();
    held[kCtrlP] = devices.KeyDown(HostKey::P) && devices.CtrlHeld();
    // Presses made while Escape is held are dropped with the rest.
    const KeyLatch::Presses latched = devices.TakeKeyPresses();
    if (escape) return 3;
    int presses[kHotkeys];
    for (int h = kF5; h <= kF12; ++h) presses[h] = latched.Count(kPlain[h]);
    presses[kAltEnter] = latched.CountWithAlt(HostKey::Enter);
    presses[kCtrlP] = latched.CountWithCtrl(HostKey::P);
    uint8_t seen = 0;
    for (int h = 0; h < kHotkeys; ++h) {
        const uint8_t bit = static_cast<uint8_t>(1 << h);
        // A key found down that was up at the last call is one press, for a
        // keyboard whose presses the latch never hears of.
        if (!presses[h] && held[h] && !(hotkeysHeld & bit)) presses[h] = 1;
        if (held[h] || presses[h]) seen |= bit;
    }
    // A latched press still held at the next call is the same press.
    hotkeysHeld = seen;

    for (int n = 0; n < presses[kF5]; ++n) {
        m.o_slot->Save();
        devices.ClearKeyBuffer();
    }
    for (int n = 0; n < presses[kF6]; ++n) {
        m.o_slot->Load();
        devices.ClearKeyBuffer();
    }
    for (int n = 0; n < presses[kF7]; ++n) {
        m.o_slot->slot = (m.o_slot->slot - 1) & 7;
        g_host->timer->Rest(100);
    }
    for (int n = 0; n < presses[kF8]; ++n) {
        m.o_slot->slot = (m.o_slot->slot + 1) & 7;
        g_host->timer->Rest(100);
    }
    if (devices.KeyDown(HostKey::F10)) m.o_cpu->Reset();
    for (int n = 0; n < presses[kF12]; ++n) Cpu2A03::ToggleTracing();
    for (int n = 0; n < presses[kAltEnter]; ++n) m.o_graphics->ToggleFullscreen();
    for (int n = 0; n < presses[kCtrlP]; ++n) m.TogglePause();
    return 0;
}

void Input::SaveState(StateWriter& out) const {
    out.Byte(buttons);
    out.Byte(readIndex);
    out.Byte(static_cast<uint8_t>(shifting));
    out.Byte(static_cast<uint8_t>(strobe));
}

void Input::LoadState(StateReader& in) {
    uint8_t b[4];
    in.Bytes(b, sizeof b);
    if (in.Short()) return;
    buttons = b[0];
    readIndex = b[1];
    shifting = static_cast<int16_t>((shifting & 0xFF00) | b[2]);
    strobe = static_cast<int16_t>((strobe & 0xFF00) | b[3]);
}
