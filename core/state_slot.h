#pragma once
#include <cstdint>
#include <string>

// The current save-state slot and the file names derived from the image.
class StateSlot {
public:
    void Reset() { slot = 0; }
    // The image's file-name part with its last three characters replaced by
    // the extension: "game.nes" gives "game.sav". A name shorter than three
    // characters keeps its characters and gets "." and the extension.
    static std::string DerivedName(const char* imagePath, const char* extension);
    std::string SramFileName(const char* extension) const;
    std::string StateFileName() const;

    int32_t slot = 0;
};
