#pragma once
#include <vector>

#include "host/headless_host.h"
#include "tools/headless_options.h"

class Machine;

// The keys of a headless run, set at each poll from its options: the
// controller buttons of --input, the hotkeys of --keys, and Escape at the
// frame limit or, with --until-status, once the $6000 status protocol
// reports a result; the protocol's reset request presses F10.
class ScriptedInput {
public:
    ScriptedInput(const HeadlessOptions& options, const Machine& machine);
    void Poll(HeadlessHost& host);

private:
    void HoldButtons(HeadlessHost& host, int frame) const;
    void PressHotkeys(HeadlessHost& host, int frame);
    void ResetOnRequest(HeadlessHost& host, int frame);
    bool StatusReportsResult() const;

    const HeadlessOptions& o;
    const Machine& machine;
    const int resetDelay;  // frames from a reset request to the reset: about 100 ms
    int resetAt = -1;
    bool resetArmed = true;
    std::vector<bool> keyDone;
};
