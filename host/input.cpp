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
    enum : uint8_t { kF5 = 1, kF6 = 2, kF7 = 4, kF8 = 8, kF12 = 16, kAltEnter = 32, kCtrlP = 64 };
    static const struct {
        HostKey key;
        uint8_t bit;
    } kPlain[] = {{HostKey::F5, kF5}, {HostKey::F6, kF6}, {HostKey::F7, kF7}, {HostKey::F8, kF8}, {HostKey::F12, kF12}};
    // Held now, then pressed since the last call (a press that came and went
    // counts too, with the modifiers it had). The held keys are read before
    // the latch is taken: a press seen held is then in this take, never only
    // in the next one, where it would act a second time.
    const bool escape = devices.KeyDown(HostKey::Escape);
    uint8_t held = 0, tapped = 0;
    for (const auto& k : kPlain)
        if (devices.KeyDown(k.key)) held |= k.bit;
    if (devices.KeyDown(HostKey::Enter) && devices.AltHeld()) held |= kAltEnter;
    if (devices.KeyDown(HostKey::P) && devices.CtrlHeld()) held |= kCtrlP;
    // Presses made while Escape is held are dropped with the rest.
    const KeyLatch::Presses latched = devices.TakeKeyPresses();
    if (escape) return 3;
    for (const auto& k : kPlain)
        if (latched.Pressed(k.key)) tapped |= k.bit;
    if (latched.PressedWithAlt(HostKey::Enter)) tapped |= kAltEnter;
    if (latched.PressedWithCtrl(HostKey::P)) tapped |= kCtrlP;
    const uint8_t pressed = static_cast<uint8_t>((held & ~hotkeysHeld) | tapped);
    // A latched press still held at the next call is the same press.
    hotkeysHeld = held | tapped;

    if (pressed & kF5) {
        m.o_slot->Save();
        devices.ClearKeyBuffer();
    }
    if (pressed & kF6) {
        m.o_slot->Load();
        devices.ClearKeyBuffer();
    }
    if (pressed & kF7) {
        m.o_slot->slot = (m.o_slot->slot - 1) & 7;
        g_host->timer->Rest(100);
    }
    if (pressed & kF8) {
        m.o_slot->slot = (m.o_slot->slot + 1) & 7;
        g_host->timer->Rest(100);
    }
    if (devices.KeyDown(HostKey::F10)) m.o_cpu->Reset();
    if (pressed & kF12) Cpu2A03::ToggleTracing();
    if (pressed & kAltEnter) m.o_graphics->ToggleFullscreen();
    if (pressed & kCtrlP) m.TogglePause();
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
