// The command line of zelmo-headless: its options and its usage text.
#include "tools/headless_options.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "host/host.h"

namespace {

bool ParseInt(const char* text, int base, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, base);
    if (!*text || *end || v < 0 || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

bool ParseButtons(const std::string& keys, uint8_t* buttons) {
    *buttons = 0;
    if (keys == "-") return true;
    if (keys.empty()) return false;
    for (char c : keys) {
        const char* order = "ABsSUDLR";
        const char* at = std::strchr(order, c);
        if (!at || !c) return false;
        *buttons |= static_cast<uint8_t>(1 << (at - order));
    }
    return true;
}

bool ParseHotkey(const std::string& name, HostKey* key) {
    for (const NamedHotkey& hotkey : kHotkeys)
        if (name == hotkey.name) return *key = hotkey.key, true;
    return false;
}

namespace {

// FRAME:VALUE items separated by commas; `item` parses one value.
template <class Value, class Parse>
bool ParseFrameList(const std::string& list, const char* option, Parse item,
                    std::vector<std::pair<int, Value>>* out, std::string* error) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t colon = entry.find(':');
        int frame;
        Value value;
        if (colon == std::string::npos || !ParseInt(entry.substr(0, colon).c_str(), 10, &frame) ||
            !item(entry.substr(colon + 1), &value)) {
            *error = std::string("bad ") + option + " item \"" + entry + "\"";
            return false;
        }
        out->emplace_back(frame, value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool Refuse(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// How an option sets its field: `v` is its value, or null for one that
// takes none. False with *error set when the value is refused.
using SetOption = bool (*)(const char* v, HeadlessOptions* o, std::string* error);

template <bool HeadlessOptions::*field>
bool Switch(const char*, HeadlessOptions* o, std::string*) {
    o->*field = true;
    return true;
}

// A file or folder, taken as it stands.
template <std::string HeadlessOptions::*field>
bool Path(const char* v, HeadlessOptions* o, std::string*) {
    o->*field = v;
    return true;
}

bool SetFrames(const char* v, HeadlessOptions* o, std::string* error) {
    return ParseInt(v, 10, &o->frames) || Refuse(error, "bad --frames value");
}

bool SetEntry(const char* v, HeadlessOptions* o, std::string* error) {
    return (ParseInt(v, 16, &o->entry) && o->entry <= 0xFFFF) || Refuse(error, "bad --entry address");
}

bool SetInput(const char* v, HeadlessOptions* o, std::string* error) {
    return ParseFrameList<uint8_t>(v, "--input", ParseButtons, &o->input, error);
}

bool SetKeys(const char* v, HeadlessOptions* o, std::string* error) {
    return ParseFrameList<HostKey>(v, "--keys", ParseHotkey, &o->keys, error);
}

bool SetDepth(const char* v, HeadlessOptions* o, std::string* error) {
    if (std::strcmp(v, "8") != 0 && std::strcmp(v, "16") != 0) return Refuse(error, "--depth takes 8 or 16");
    o->colorDepth = std::atoi(v);
    return true;
}

bool SetFilter(const char* v, HeadlessOptions* o, std::string* error) {
    return (ParseInt(v, 10, &o->filter) && o->filter <= 2) || Refuse(error, "--filter takes 0, 1 or 2");
}

// 0, 1 and 2 choose the setting's rates; a larger value is the rate itself.
bool SetSampleRate(const char* v, HeadlessOptions* o, std::string* error) {
    int rate;
    if (!ParseInt(v, 10, &rate) || (rate > 2 && (rate < Cpu::kLowestRate || rate > Cpu::kHighestRate)))
        return Refuse(error, "--sample-rate takes 0, 1, 2 or a rate of " + std::to_string(Cpu::kLowestRate) +
                                 " to " + std::to_string(Cpu::kHighestRate) + " Hz");
    o->sampleRate = rate;
    return true;
}

struct OptionFlag {
    const char* name;
    bool takesValue;
    SetOption set;
};

const OptionFlag kOptionFlags[] = {
    {"--frames", true, SetFrames},
    {"--accurate", false, Switch<&HeadlessOptions::accurate>},
    {"--pal", false, Switch<&HeadlessOptions::pal>},
    {"--entry", true, SetEntry},
    {"--trace", true, Path<&HeadlessOptions::traceFile>},
    {"--battery", false, Switch<&HeadlessOptions::battery>},
    {"--until-status", false, Switch<&HeadlessOptions::untilStatus>},
    {"--input", true, SetInput},
    {"--keys", true, SetKeys},
    {"--dir", true, Path<&HeadlessOptions::dir>},
    {"--dump-ram", true, Path<&HeadlessOptions::dumpRam>},
    {"--dump-sram", true, Path<&HeadlessOptions::dumpSram>},
    {"--depth", true, SetDepth},
    {"--filter", true, SetFilter},
    {"--dump-frame", true, Path<&HeadlessOptions::dumpFrame>},
    {"--dump-audio", true, Path<&HeadlessOptions::dumpAudio>},
    {"--sample-rate", true, SetSampleRate},
};

const OptionFlag* FindFlag(const std::string& name) {
    for (const OptionFlag& flag : kOptionFlags)
        if (name == flag.name) return &flag;
    return nullptr;
}

}  // namespace

bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The help wherever it stands: what follows is not looked at.
        if (a == "--help" || a == "-h") {
            o->help = true;
            return true;
        }
        if (const OptionFlag* flag = FindFlag(a)) {
            const char* v = nullptr;
            if (flag->takesValue) {
                if (i + 1 >= argc) return Refuse(error, a + " needs a value");
                v = argv[++i];
            }
            if (!flag->set(v, o, error)) return false;
        } else if (!a.empty() && a[0] == '-') {
            return Refuse(error, "unknown option " + a);
        } else if (o->image.empty()) {
            o->image = a;
        } else {
            return Refuse(error, "only one image may be given");
        }
    }
    return !o->image.empty() || Refuse(error, "no image given");
}

std::string HeadlessUsage() {
    return "usage: zelmo-headless IMAGE [--frames N] [--accurate] [--pal] [--entry HEX]\n"
           "       [--trace FILE] [--battery] [--until-status] [--input FRAME:KEYS[,...]]\n"
           "       [--keys FRAME:KEY[,...]] [--dir DIR] [--depth 8|16] [--filter 0|1|2]\n"
           "       [--dump-ram FILE] [--dump-sram FILE] [--dump-frame FILE.png]\n"
           "       [--dump-audio FILE.wav] [--sample-rate 0|1|2|" +
           std::to_string(Cpu::kLowestRate) + "-" + std::to_string(Cpu::kHighestRate) +
           "]\n"
           "       zelmo-headless --help\n";
}
