#pragma once
// Doubles of the picture and sound units for the frame-loop tests: each call
// the loops make is recorded with the dot of the frame it was made at.
#include <string>
#include <vector>

struct LoopEvent {
    std::string name;
    int line;
    int dot;  // scheduled dot of the frame (frameTime over the dot length)
    bool operator==(const LoopEvent& o) const { return name == o.name && line == o.line && dot == o.dot; }
};

extern std::vector<LoopEvent> g_loopEvents;
// Processor time of every sound-unit register write; a write also clears
// the sound unit's interrupt time, like an acknowledge.
extern std::vector<int> g_apuWriteTimes;
void RecordLoopEvent(const char* name);
