// Bytes as the settings file, through the store the program reads it with:
// checked, read by the toolkit, every key of the program read and written,
// and written back. A toolkit assertion or message is a finding; so is a
// report without its line number, a checked text that a second check would
// change, and a written file that does not read back as what loaded plus
// what was written.
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>

#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "core/log_sink.h"
#include "core/settings.h"
#include "gui/settings.h"
#include "gui/settings_text.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/files.h"
#include "tests/support/test_machine.h"

namespace {

[[noreturn]] void Finding(const std::string& what, const std::string& detail) {
    std::fprintf(stderr, "%s:\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

void OnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    Finding("toolkit assertion", Utf8(file) + ":" + std::to_string(line) + " in " + Utf8(func) + ": " +
                                     Utf8(cond) + " " + Utf8(msg));
}

// Anything the toolkit says outside the store's own capture.
class FindingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        if (level <= wxLOG_Warning) Finding("toolkit message", Utf8(msg));
    }
};

// Every key with its raw value, by group path and name in lower case (the
// reader's names are not case-sensitive). A name with a '/' cannot be read
// by a name at all: only its being there counts.
using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// Groups nested deeper count as there: every step into a group costs the
// length of its path.
constexpr int kDeepestGroup = 32;

void Collect(wxFileConfig& config, const wxString& path, int depth, Entries* entries) {
    config.SetPath(path.empty() ? wxString("/") : path);
    wxString name;
    long at = 0;
    for (bool more = config.GetFirstEntry(name, at); more; more = config.GetNextEntry(name, at)) {
        wxString value;
        if (!name.empty() && name.Find('/') == wxNOT_FOUND) config.Read(name, &value);
        (*entries)[{Utf8(path.Lower()), Utf8(name.Lower())}] = Utf8(value);
    }
    std::vector<wxString> groups;
    for (bool more = config.GetFirstGroup(name, at); more; more = config.GetNextGroup(name, at)) groups.push_back(name);
    for (const wxString& group : groups) {
        if (depth < kDeepestGroup)
            Collect(config, path + "/" + group, depth + 1, entries);
        else
            (*entries)[{Utf8((path + "/" + group).Lower()), ""}] = "(deeper)";
    }
    config.SetPath(path.empty() ? wxString("/") : path);
}

Entries Collect(wxFileConfig& config) {
    Entries entries;
    config.SetExpandEnvVars(false);
    Collect(config, wxString(), 0, &entries);
    config.SetExpandEnvVars(true);
    return entries;
}

// A string value with everything a value must escape.
const char kOddValue[] = " \"a\\b\" ${HOME} = ; #";

// Reads every key of the program as its readers do, then writes each.
// Returns what the writes set, as Collect gives it.
Entries ReadAndWriteEveryKey(SettingsAccess& s) {
    Entries wrote;
    auto lower = [](const char* text) { return Utf8(wxString::FromUTF8(text).Lower()); };
    for (const IntKey* key : {&keys::kDriver, &keys::kColorDepth, &keys::kDimensions, &keys::kFilter,
                              &keys::kSamplingRate, &keys::kBitsPerSample}) {
        s.Read(*key);
        s.Write(*key, 7);
        wrote[{lower(key->group), lower(key->name)}] = "7";
    }
    for (const BoolKey* key : {&keys::kVSync, &keys::kActiveWhileFocusLost, &keys::kStereo, &keys::kAccuracy,
                               &keys::kApuIrqs, &keys::kMode, &keys::kLabelHolder}) {
        s.Read(*key);
        s.Write(*key, true);
        wrote[{lower(key->group), lower(key->name)}] = "1";
    }
    for (const StringKey* key : {&keys::kWidth, &keys::kHeight, &keys::kPalettePath}) {
        s.Read(*key);
        s.Write(*key, kOddValue);
        wrote[{lower(key->group), lower(key->name)}] = kOddValue;
    }
    return wrote;
}

// The settings file's place: a folder in memory where there is one, as
// each write syncs its folder.
std::string g_file;

void RemoveFolder() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(g_file).parent_path(), ec);
}

std::string WriteSettingsFile(const uint8_t* data, size_t size) {
    if (g_file.empty()) return WriteInput("Zelmo.conf", data, size);
    WriteFile(g_file, std::vector<uint8_t>(data, data + size));
    return g_file;
}

std::string Describe(const Entries& entries) {
    std::string text;
    for (const auto& [where, value] : entries) text += where.first + " | " + where.second + " = " + value + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    // The program runs in the user's locale, where names beyond ASCII have
    // their case too.
    std::setlocale(LC_ALL, "C.UTF-8");
    static wxInitializer toolkit;
    wxSetAssertHandler(OnAssert);
    wxLog::SetActiveTarget(new FindingLog);
    char pattern[] = "/dev/shm/zelmo-fuzz-XXXXXX";
    if (const char* folder = mkdtemp(pattern)) {
        g_file = std::string(folder) + "/Zelmo.conf";
        std::atexit(RemoveFolder);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The checked text is final: checked again, it stays as it is.
    const CheckedSettings checked = CheckSettingsText(bytes);
    const CheckedSettings again = CheckSettingsText(checked.text);
    if (!again.problems.empty() || again.text != checked.text)
        Finding("a checked text changes when checked again",
                checked.text + "--- becomes\n" + again.text + "--- with the problem at line " +
                    (again.problems.empty() ? "-" : std::to_string(again.problems[0].line) + ": " +
                                                        again.problems[0].what));

    // Through the store: every report names its line.
    const std::string path = WriteSettingsFile(data, size);
    FileSettingsStore store(path);
    CaptureLog log;
    g_logWindow = &log;
    g_settings = &store;
    Entries loaded, wrote;
    {
        SettingsAccess s;
        wrote = ReadAndWriteEveryKey(s);
        if (!s.Flush()) Finding("a write failed", log.text);
    }
    const std::string numbered = "Settings: WARNING: " + path + ", line ";
    const std::string summary = "Settings: WARNING: " + path + ": ";
    size_t lines = 0;
    for (size_t at = 0; at < log.text.size(); ++lines) {
        const size_t end = log.text.find("\r\n", at);
        const std::string line = log.text.substr(at, end - at);
        const bool counted = line.compare(0, summary.size(), summary) == 0 &&
                             line.find(" more problems after line ") != std::string::npos;
        if (line.compare(0, numbered.size(), numbered) != 0 && !counted) Finding("a report without its line", line);
        if (end == std::string::npos) Finding("a report without its line end", line);
        at = end + 2;
    }
    // A hundred listed, then one line counts the rest.
    if (lines != std::min<size_t>(checked.problems.size(), 100) + (checked.problems.size() > 100))
        Finding("the reports are not one line per problem", log.text);

    // What loaded stays, with the writes, and the written file has no problem
    // (nor anything the toolkit would say of it).
    {
        std::unique_ptr<wxFileConfig> config = ReadCheckedSettings(checked.text);
        loaded = Collect(*config);
    }
    for (const auto& [where, value] : wrote) loaded[where] = value;
    std::vector<uint8_t> written = ReadFile(path);
    const std::string text(written.begin(), written.end());
    const CheckedSettings reread = CheckSettingsText(text);
    if (!reread.problems.empty() || reread.text != text)
        Finding("the written file has a problem",
                text + "--- line " +
                    (reread.problems.empty() ? "-"
                                             : std::to_string(reread.problems[0].line) + ": " + reread.problems[0].what));
    std::unique_ptr<wxFileConfig> config = ReadCheckedSettings(text);
    const Entries now = Collect(*config);
    if (now != loaded)
        Finding("the written file does not hold what loaded and what was written",
                "expected\n" + Describe(loaded) + "written\n" + Describe(now) + "file\n" + text);
    g_settings = nullptr;
    g_logWindow = nullptr;
    return 0;
}
