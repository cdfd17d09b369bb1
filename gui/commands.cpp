#include "gui/commands.h"

#include "core/cpu2a03.h"
#include "gui/settings.h"

bool MachineExists() {
    std::lock_guard<std::mutex> hold(machineLock);
    return g_machine != nullptr;
}

bool TracerShownOn() {
    // With the switch off there is no run to ask about: no lock at idle.
    if (!Cpu2A03::IsTracing()) return false;
    std::lock_guard<std::mutex> hold(machineLock);
    return g_machine != nullptr && Cpu2A03::IsTracing() != 0;
}

void CommandReloadSettings() { WithMachine([](Machine& m) { m.ReloadSettings(); }); }

void CommandStart() { WithMachine([](Machine& m) { m.Start(); }); }
void CommandStop() { WithMachine([](Machine& m) { m.Stop(); }); }
void CommandPause() { WithMachine([](Machine& m) { m.TogglePause(); }); }
void CommandReset() { WithMachine([](Machine& m) { m.Reset(); }); }
void CommandEnableTracer() { WithMachine([](Machine& m) { m.EnableTracer(); }); }

void CommandLoadSram(const std::string& path) {
    WithMachine([&](Machine& m) { m.LoadSramFile(path.c_str()); });
}

void CommandDumpHeader(const std::string& path) {
    WithMachine([&](Machine& m) { m.DumpHeader(path.c_str()); });
}

void CommandSelectRegion(bool pal) {
    {
        SettingsAccess settings;
        settings.Write(keys::kMode, pal);
    }
    CommandReloadSettings();
}

void CommandActiveWhileFocusLost(bool checked) {
    {
        SettingsAccess settings;
        settings.Write(keys::kActiveWhileFocusLost, checked);
    }
    CommandReloadSettings();
}

void CommandEnableLabelLogger(bool checked) {
    WithMachine([](Machine& m) { m.EnableLabelLogger(); });
    SettingsAccess settings;
    settings.Write(keys::kLabelHolder, checked);
}
