#include "gui/commands.h"

#include "cartridge/rom_image.h"
#include "core/cpu2a03.h"
#include "core/settings.h"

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

bool CommandCheckImage(const std::string& path) {
    std::string lines;
    if (RomImage::Check(path.c_str(), &lines, MachineExists())) return true;
    if (g_logWindow) g_logWindow->Append(lines.data(), lines.size());
    return false;
}

void CommandLoadSram(const std::string& path) {
    WithMachine([&](Machine& m) { m.LoadSramFile(path.c_str()); });
}

void CommandDumpHeader(const std::string& path) {
    WithMachine([&](Machine& m) { m.DumpHeader(path.c_str()); });
}

namespace {

// Writes one key and keeps it; when the store cannot, the value it still
// holds, which the run reads.
template <class Key, class Value>
Value Store(const Key& key, Value value) {
    {
        SettingsAccess settings;
        settings.Write(key, value);
        if (settings.Flush()) return value;
    }
    SettingsAccess settings;
    return settings.Read(key);
}

}  // namespace

bool CommandSelectRegion(bool pal) {
    const bool stored = Store(keys::kMode, pal);
    CommandReloadSettings();
    return stored;
}

bool CommandActiveWhileFocusLost(bool checked) {
    const bool stored = Store(keys::kActiveWhileFocusLost, checked);
    CommandReloadSettings();
    return stored;
}

bool CommandEnableLabelLogger(bool checked) {
    auto toggle = [](Machine& m) { m.EnableLabelLogger(); };
    const bool toggled = WithMachine(toggle);
    const bool stored = Store(keys::kLabelHolder, checked);
    // Not kept: the switch goes back to the stored state, which the mark
    // shows and the run's next reload reads.
    if (stored != checked && toggled) WithMachine(toggle);
    return stored;
}
