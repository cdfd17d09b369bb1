#pragma once
// The lines a run's log holds: those the image reader prints, and the
// lines of a log picked out.
#include <functional>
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

// The lines of `log` that `keep` takes, each without its "\r\n" or "\n".
inline std::vector<std::string> LogLines(const std::string& log, const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (keep(line)) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}
