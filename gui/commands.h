#pragma once
// The bodies of the main frame's commands that reach the running machine
// or the settings store; the frame adds the dialogs. GUI thread.
#include <mutex>
#include <string>

#include "core/machine.h"
#include "gui/emulation_thread.h"

// Calls f on the machine under machineLock when one exists; true when it did.
template <class F>
bool WithMachine(F f) {
    std::lock_guard<std::mutex> hold(machineLock);
    if (!g_machine) return false;
    f(*g_machine);
    return true;
}

bool MachineExists();
// What the Enable Tracer mark shows: the tracer's state while a run exists,
// off without one.
bool TracerShownOn();
// Asks the running machine to re-read its settings, when one exists.
void CommandReloadSettings();

void CommandStart();
void CommandStop();
void CommandPause();
void CommandReset();
void CommandEnableTracer();
// File > Open's first step: true when a run could be built from the image.
// A refused one adds the lines its load would print to the log, which is
// not cleared, and leaves the running game alone; with a game running they
// end with the reason, without "ROM: Uninstalled.".
bool CommandCheckImage(const std::string& path);
void CommandLoadSram(const std::string& path);
void CommandDumpHeader(const std::string& path);

// Each writes its key and keeps it before the running machine is asked to
// reload, so that the reload reads the new value. Each returns the value
// now in force: the one given, or the one the store still holds when it
// could not keep the write, which the check mark then shows.
bool CommandSelectRegion(bool pal);
bool CommandActiveWhileFocusLost(bool checked);
// Toggles the running machine's label-logger switch, then stores the check
// state; no reload. When the store cannot keep it the switch is toggled
// back.
bool CommandEnableLabelLogger(bool checked);
