// The command line of zelmo-headless: its options and its usage text.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "host/host.h"
#include "tools/headless_run.h"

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
    static const std::pair<const char*, HostKey> kKeys[] = {
        {"F5", HostKey::F5}, {"F6", HostKey::F6}, {"F7", HostKey::F7}, {"F8", HostKey::F8}, {"F10", HostKey::F10}};
    for (const auto& k : kKeys)
        if (name == k.first) return *key = k.second, true;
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

}  // namespace

bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--help" || a == "-h") {
            o->help = true;
            return true;
        } else if (a == "--frames") {
            if (!value(&v)) return false;
            if (!ParseInt(v, 10, &o->frames)) return *error = "bad --frames value", false;
        } else if (a == "--accurate") {
            o->accurate = true;
        } else if (a == "--pal") {
            o->pal = true;
        } else if (a == "--entry") {
            if (!value(&v)) return false;
            if (!ParseInt(v, 16, &o->entry) || o->entry > 0xFFFF) return *error = "bad --entry address", false;
        } else if (a == "--trace") {
            if (!value(&v)) return false;
            o->traceFile = v;
        } else if (a == "--battery") {
            o->battery = true;
        } else if (a == "--until-status") {
            o->untilStatus = true;
        } else if (a == "--input") {
            if (!value(&v)) return false;
            if (!ParseFrameList<uint8_t>(v, "--input", ParseButtons, &o->input, error)) return false;
        } else if (a == "--keys") {
            if (!value(&v)) return false;
            if (!ParseFrameList<HostKey>(v, "--keys", ParseHotkey, &o->keys, error)) return false;
        } else if (a == "--dir") {
            if (!value(&v)) return false;
            o->dir = v;
        } else if (a == "--dump-ram") {
            if (!value(&v)) return false;
            o->dumpRam = v;
        } else if (a == "--dump-sram") {
            if (!value(&v)) return false;
            o->dumpSram = v;
        } else if (a == "--depth") {
            if (!value(&v)) return false;
            if (std::strcmp(v, "8") != 0 && std::strcmp(v, "16") != 0) return *error = "--depth takes 8 or 16", false;
            o->colorDepth = std::atoi(v);
        } else if (a == "--filter") {
            if (!value(&v)) return false;
            if (!ParseInt(v, 10, &o->filter) || o->filter > 2) return *error = "--filter takes 0, 1 or 2", false;
        } else if (a == "--dump-frame") {
            if (!value(&v)) return false;
            o->dumpFrame = v;
        } else if (a == "--dump-audio") {
            if (!value(&v)) return false;
            o->dumpAudio = v;
        } else if (a == "--sample-rate") {
            if (!value(&v)) return false;
            int rate;
            if (!ParseInt(v, 10, &rate) || (rate > 2 && (rate < Cpu::kLowestRate || rate > Cpu::kHighestRate)))
                return *error = "--sample-rate takes 0, 1, 2 or a rate of " + std::to_string(Cpu::kLowestRate) +
                                " to " + std::to_string(Cpu::kHighestRate) + " Hz",
                       false;
            o->sampleRate = rate;
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (o->image.empty()) {
            o->image = a;
        } else {
            *error = "only one image may be given";
            return false;
        }
    }
    if (o->image.empty()) {
        *error = "no image given";
        return false;
    }
    return true;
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
