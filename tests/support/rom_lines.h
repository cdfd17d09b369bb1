#pragma once
// The lines the image reader prints, as a run's log holds them.
#include <string>
#include <vector>

inline std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// The header lines of a successful open, after "ROM: Loaded".
inline std::string InfoLines(const char* prg, const char* chr, const char* mirroring, const char* sram,
                             const char* trainer, const char* mapper) {
    return Lines({"ROM: iNES format identified.", "ROM: Cartridge information:",
                  std::string("PRG-ROM pages: ") + prg, std::string("CHR-ROM pages: ") + chr,
                  std::string("mirroring: ") + mirroring, std::string("SRAM: ") + sram,
                  std::string("Trainer: ") + trainer + ".", std::string("Mapper: ") + mapper});
}
