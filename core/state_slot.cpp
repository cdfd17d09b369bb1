/*
 * Builds the names of the save and state files from the loaded image's path, and saves and loads
 * the machine's state through the current slot's file, logging a warning for each failure except a
 * slot never saved.
 */
#include "core/state_slot.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "cartridge/rom_image.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/state_stream.h"
#include "host/host.h"
#include "platform/plain_file.h"
#include "platform/replacing_file.h"

namespace {
// Far beyond any state file: the byte sections and the sound unit's text
// take under 28 KB.
constexpr size_t kLargestStateFile = 1 << 20;
}  // namespace

std::string StateSlot::DerivedName(const char* imagePath, const char* extension) {
    const char* slash = std::strrchr(imagePath, '/');
    std::string name = slash ? slash + 1 : imagePath;
    // Example: "roms/game.nes" with "as3" gives "game.as3"; "ab" gives "ab.as3".
    if (name.size() >= 3)
        name.replace(name.size() - 3, 3, extension);
    else
        name += std::string(".") + extension;
    return name;
}

std::string StateSlot::SramFileName(const char* extension) const {
    return DerivedName(g_machine->o_rom->path, extension);
}

std::string StateSlot::StateFileName() const {
    // Only the low three bits of the slot pick the digit, so slot 10 names the file of slot 2,
    // ending in "as2".
    char extension[4] = {'a', 's', static_cast<char>('0' + (slot & 7)), 0};
    return DerivedName(g_machine->o_rom->path, extension);
}

bool StateSlot::Save() {
    Machine& m = *g_machine;
    StateWriter out;
    const bool made = m.WriteState(out);
    const std::string name = StateFileName();
    WriteFailure failure;
    // When the state cannot be made, nothing is written and the file keeps what it held.
    if (!made) failure = WriteFailure::BeforeTheWrite(name, "the sound unit's state could not be made");
    const bool written = made && ReplaceFile(name, out.bytes.data(), out.bytes.size(), &failure);
    if (!written) m.logSink.Print("sss", "Save state: WARNING: ", failure.Describe(name), "\r\n");
    g_host->timer->Rest(100);
    return written;
}

bool StateSlot::Load() {
    Machine& m = *g_machine;
    const std::string name = StateFileName();
    std::vector<uint8_t> bytes;
    int openError = 0;
    if (!ReadWholeFile(name, kLargestStateFile, &bytes, &openError)) {
        // A missing file is silent; any other open failure, a read failure or a file over 1 MB is
        // logged.
        if (openError == ENOENT) return false;  // a slot never saved
        m.logSink.Print("sss", "Save state: WARNING: ", name, " was not loaded: it cannot be read or is too long.\r\n");
        g_host->timer->Rest(100);
        return false;
    }
    std::string reason;
    // ReadState fills the reason shown in the warning when the bytes are rejected.
    const bool loaded = m.ReadState(bytes.data(), bytes.size(), &reason);
    if (!loaded) m.logSink.Print("sssss", "Save state: WARNING: ", name, " was not loaded: ", reason, ".\r\n");
    g_host->timer->Rest(100);
    return loaded;
}
