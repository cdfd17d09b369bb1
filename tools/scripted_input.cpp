#include "tools/scripted_input.h"

#include <cstddef>
#include <cstdint>

#include "core/machine.h"
#include "core/memory_block.h"
#include "host/headless_host.h"
#include "host/host.h"
#include "tools/headless_options.h"
#include "tools/status_protocol.h"

namespace {

bool& Key(HeadlessHost& host, HostKey key) { return host.keys[static_cast<size_t>(key)]; }

// The keyboard's keys of the controller's buttons, bit 0 (A) first.
constexpr HostKey kButtonKeys[8] = {HostKey::S,  HostKey::A,    HostKey::Space, HostKey::Enter,
                                    HostKey::Up, HostKey::Down, HostKey::Left,  HostKey::Right};

}  // namespace

ScriptedInput::ScriptedInput(const HeadlessOptions& options, const Machine& machine)
    : o(options), machine(machine), resetDelay(options.pal ? 5 : 6),
      keyDone(options.keys.size(), false) {}

// Seen after each frame has been presented.
void ScriptedInput::Poll(HeadlessHost& host) {
    const int frame = host.framesPresented;
    HoldButtons(host, frame);
    PressHotkeys(host, frame);
    bool done = frame >= o.frames;
    if (o.untilStatus && machine.o_sram) {
        ResetOnRequest(host, frame);
        if (StatusReportsResult()) done = true;
    }
    Key(host, HostKey::Escape) = done;
}

// The buttons of the last --input item whose frame has come.
void ScriptedInput::HoldButtons(HeadlessHost& host, int frame) const {
    uint8_t buttons = 0;
    for (const auto& in : o.input)
        if (in.first <= frame) buttons = in.second;
    for (int bit = 0; bit < 8; ++bit) Key(host, kButtonKeys[bit]) = buttons & (1 << bit);
}

// A hotkey is down at the first poll once its frame has been presented
// and up again at the next poll.
void ScriptedInput::PressHotkeys(HeadlessHost& host, int frame) {
    for (const NamedHotkey& hotkey : kHotkeys) Key(host, hotkey.key) = false;
    for (size_t i = 0; i < o.keys.size(); ++i) {
        if (keyDone[i] || o.keys[i].first > frame) continue;
        Key(host, o.keys[i].second) = true;
        keyDone[i] = true;
    }
}

bool ScriptedInput::StatusReportsResult() const {
    const uint8_t* s = machine.o_sram->data;
    return HasStatusSignature(s) && IsStatusResult(s[0]);
}

// The status protocol's reset request: F10 once per request, resetDelay
// frames later.
void ScriptedInput::ResetOnRequest(HeadlessHost& host, int frame) {
    const uint8_t* s = machine.o_sram->data;
    if (HasStatusSignature(s)) {
        if (s[0] == kStatusResetRequest && resetArmed) {
            resetAt = frame + resetDelay;
            resetArmed = false;
        }
        if (s[0] != kStatusResetRequest) resetArmed = true;
    }
    if (resetAt >= 0 && frame >= resetAt) {
        Key(host, HostKey::F10) = true;
        resetAt = -1;
    }
}
