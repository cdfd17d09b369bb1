#pragma once
#include <cstdint>
#include <string>

// The current save-state slot, the file names derived from the image, and
// the state files of the slots.
class StateSlot {
public:
    void Reset() { slot = 0; }
    // The image's file-name part with its last three characters replaced by
    // the extension: "game.nes" gives "game.sav". A name shorter than three
    // characters keeps its characters and gets "." and the extension.
    static std::string DerivedName(const char* imagePath, const char* extension);
    std::string SramFileName(const char* extension) const;
    std::string StateFileName() const;

    // Writes the machine's state to the current slot's file, which a failed
    // write leaves as it was (with a warning in the log). True when written.
    bool Save();
    // Loads the current slot's file: all of it or, when a section is short
    // or holds what the machine cannot produce, nothing (with a warning).
    // A slot without a file changes nothing. True when loaded.
    bool Load();

    int32_t slot = 0;
};
