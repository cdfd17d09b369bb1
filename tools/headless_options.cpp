// The command line of zelmo-headless: its options, its usage text and its
// help.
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

// The letters of --input, the button of bit 0 (A) first.
constexpr char kButtonLetters[] = "ABsSUDLR";

// The items of a list, each after a space but the first, with "or" before
// the last when `orLast`, else a comma: "F5, F6 or F7", "A B s".
std::string Listed(const std::vector<std::string>& items, bool orLast) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += !orLast ? " " : i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

bool ParseButtons(const std::string& keys, uint8_t* buttons) {
    *buttons = 0;
    if (keys == "-") return true;
    if (keys.empty()) return false;
    for (char c : keys) {
        const char* at = std::strchr(kButtonLetters, c);
        if (!at || !c) return false;
        *buttons |= static_cast<uint8_t>(1 << (at - kButtonLetters));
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
    std::string value;    // the name of its value in the usage; empty: it takes none
    std::string meaning;  // its line under the usage
    SetOption set;
};

std::string ButtonLetters() {
    std::vector<std::string> letters;
    for (const char* c = kButtonLetters; *c; ++c) letters.emplace_back(1, *c);
    return Listed(letters, false);
}

std::string HotkeyNames() {
    std::vector<std::string> names;
    for (const NamedHotkey& hotkey : kHotkeys) names.emplace_back(hotkey.name);
    return Listed(names, true);
}

// The flags in the order that the usage lists them, each with the line that
// --help gives it.
const std::vector<OptionFlag>& OptionFlags() {
    static const std::vector<OptionFlag> flags = {
        {"--frames", "N", "frames to run (600)", SetFrames},
        {"--accurate", "", "the accurate picture engine, dot by dot", Switch<&HeadlessOptions::accurate>},
        {"--pal", "", "PAL timing", Switch<&HeadlessOptions::pal>},
        {"--entry", "HEX", "start at HEX after the reset, with P = $24", SetEntry},
        {"--trace", "FILE", "every instruction, and the log, into FILE", Path<&HeadlessOptions::traceFile>},
        {"--battery", "", "set the battery flag, so $6000-$7FFF keeps writes", Switch<&HeadlessOptions::battery>},
        {"--until-status", "", "stop once the $6000 status protocol has a result",
         Switch<&HeadlessOptions::untilStatus>},
        {"--input", "FRAME:KEYS[,...]", "buttons from FRAME on: " + ButtonLetters() + ", - for none", SetInput},
        {"--keys", "FRAME:KEY[,...]", HotkeyNames() + " down at the poll after FRAME", SetKeys},
        {"--dir", "DIR", "run in DIR, made if missing; .sav and states stay", Path<&HeadlessOptions::dir>},
        {"--depth", "8|16", "bits per pixel of the picture (8)", SetDepth},
        {"--filter", "0|1|2", "none, Super2xSaI or SuperEagle, at 512x448", SetFilter},
        {"--dump-ram", "FILE", "the 2 KB of work RAM, at the end", Path<&HeadlessOptions::dumpRam>},
        {"--dump-sram", "FILE", "the 8 KB of cartridge RAM, at the end", Path<&HeadlessOptions::dumpSram>},
        {"--dump-frame", "FILE.png", "the last picture", Path<&HeadlessOptions::dumpFrame>},
        {"--dump-audio", "FILE.wav", "every sample of the run, 16-bit mono", Path<&HeadlessOptions::dumpAudio>},
        {"--sample-rate",
         "0|1|2|" + std::to_string(Cpu::kLowestRate) + "-" + std::to_string(Cpu::kHighestRate),
         "0: 22050, 1: 44100, 2: 88200 Hz, or the rate in Hz", SetSampleRate},
    };
    return flags;
}

const OptionFlag* FindFlag(const std::string& name) {
    for (const OptionFlag& flag : OptionFlags())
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
            if (!flag->value.empty()) {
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

namespace {

constexpr size_t kLineWidth = 80;  // of the usage's lines

std::string FlagWithValue(const OptionFlag& flag) {
    return flag.value.empty() ? flag.name : flag.name + (" " + flag.value);
}

// "  TERM  MEANING", the meanings in one column; a term too wide for it
// stands on a line of its own.
std::string MeaningLine(const std::string& term, const std::string& meaning) {
    constexpr size_t kIndent = 2, kColumn = 28;
    std::string text = std::string(kIndent, ' ') + term;
    if (text.size() + 2 > kColumn)
        text += "\n" + std::string(kColumn, ' ');
    else
        text.resize(kColumn, ' ');
    return text + meaning + "\n";
}

}  // namespace

std::string HeadlessUsage() {
    const std::string indent = "       ";
    std::string usage = "usage: zelmo-headless IMAGE";
    size_t lineStart = 0;
    for (const OptionFlag& flag : OptionFlags()) {
        const std::string item = "[" + FlagWithValue(flag) + "]";
        if (usage.size() - lineStart + 1 + item.size() > kLineWidth) {
            usage += "\n";
            lineStart = usage.size();
            usage += indent + item;
        } else {
            usage += " " + item;
        }
    }
    return usage + "\n" + indent + "zelmo-headless --help\n";
}

std::string HeadlessHelp() {
    std::string help = HeadlessUsage() + "\n" + MeaningLine("IMAGE", "the iNES image (.nes) or ZIP archive to run");
    for (const OptionFlag& flag : OptionFlags()) help += MeaningLine(FlagWithValue(flag), flag.meaning);
    return help + MeaningLine("-h, --help", "this text, and no run");
}
