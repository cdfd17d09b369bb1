#include "gui/settings.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sstream.h>
#include <wx/thread.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "core/log_sink.h"

namespace {

std::mutex fixedLock;
bool useFixed = false;
std::string fixedText;

wxFileConfig* Cfg(void* p) { return static_cast<wxFileConfig*>(p); }

// What the store's parser complains about while a file is read; without it
// each access would raise the toolkit's error box anew.
class ParseComplaints : public wxLog {
public:
    std::string text;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        if (level > wxLOG_Warning) return;
        if (!text.empty()) text += " ";
        text += std::string(msg.utf8_str());
    }
};

// The content of the last file reported, so that it is reported once.
std::mutex reportLock;
bool reported = false;
size_t reportedHash = 0;

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

wxFileConfig* OpenFile(const std::string& path) {
    ParseComplaints complaints;
    // The main thread's target serves the whole GUI; other threads log to
    // a target of their own.
    wxLog* (*setTarget)(wxLog*) = wxThread::IsMain() ? wxLog::SetActiveTarget : wxLog::SetThreadActiveTarget;
    wxLog* previous = setTarget(&complaints);
    wxFileConfig* config = new wxFileConfig("Zelmo", wxEmptyString, wxString::FromUTF8(path.c_str()), wxEmptyString,
                                            wxCONFIG_USE_LOCAL_FILE);
    setTarget(previous);
    std::lock_guard<std::mutex> hold(reportLock);
    if (complaints.text.empty()) {
        reported = false;
        return config;
    }
    size_t hash = std::hash<std::string>()(FileText(path));
    if (reported && hash == reportedHash) return config;
    reported = true;
    reportedHash = hash;
    std::string line = "Settings: WARNING: " + complaints.text + " The rest of the file is used.\r\n";
    if (g_logWindow) g_logWindow->Append(line.c_str(), line.size());
    return config;
}

}  // namespace

std::string SettingsAccess::FilePath() {
    // A relative XDG_CONFIG_HOME is invalid and is ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.config";
    }
    return base + "/Zelmo/Zelmo.conf";
}

void SettingsAccess::UseFixedStore(const std::string& iniText) {
    std::lock_guard<std::mutex> hold(fixedLock);
    useFixed = true;
    fixedText = iniText;
}

void SettingsAccess::UseFileStore() {
    std::lock_guard<std::mutex> hold(fixedLock);
    useFixed = false;
    fixedText.clear();
}

void FixedSettings::Put(const IntKey& key, long value) { Add(key.group, key.name, std::to_string(value)); }

void FixedSettings::Put(const BoolKey& key, bool value) { Add(key.group, key.name, value ? "1" : "0"); }

void FixedSettings::Put(const StringKey& key, const std::string& value) { Add(key.group, key.name, value); }

std::string FixedSettings::Text() const {
    std::string text;
    for (const auto& group : groups) text += "[" + group.first.substr(1) + "]\n" + group.second;
    return text;
}

void FixedSettings::Add(const char* group, const char* name, const std::string& value) {
    auto at = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
    if (at == groups.end()) at = groups.insert(groups.end(), {group, ""});
    at->second += std::string(name) + "=" + value + "\n";
}

SettingsAccess::SettingsAccess() {
    bool fixed;
    std::string text;
    {
        std::lock_guard<std::mutex> hold(fixedLock);
        fixed = useFixed;
        text = fixedText;
    }
    if (fixed) {
        wxStringInputStream in(wxString::FromUTF8(text.c_str()));
        config = new wxFileConfig(in);
    } else {
        config = OpenFile(FilePath());
    }
}

void SettingsAccess::ForgetReportedFile() {
    std::lock_guard<std::mutex> hold(reportLock);
    reported = false;
}

SettingsAccess::~SettingsAccess() {
    Flush();
    delete Cfg(config);
}

void SettingsAccess::SetPath(const char* group) { Cfg(config)->SetPath(group); }

long SettingsAccess::ReadInt(const char* key, long defaultValue) {
    long v = defaultValue;
    Cfg(config)->Read(key, &v, defaultValue);
    return v;
}

bool SettingsAccess::ReadBool(const char* key, bool defaultValue) {
    return ReadInt(key, defaultValue ? 1 : 0) != 0;
}

std::string SettingsAccess::ReadString(const char* key, const char* defaultValue) {
    wxString v = Cfg(config)->Read(key, wxString::FromUTF8(defaultValue));
    return std::string(v.utf8_str());
}

void SettingsAccess::WriteInt(const char* key, long value) {
    Cfg(config)->Write(key, value);
    wrote = true;
}

void SettingsAccess::WriteBool(const char* key, bool value) { WriteInt(key, value ? 1 : 0); }

void SettingsAccess::WriteString(const char* key, const std::string& value) {
    Cfg(config)->Write(key, wxString::FromUTF8(value.c_str()));
    wrote = true;
}

long SettingsAccess::Read(const IntKey& key) {
    SetPath(key.group);
    return ReadInt(key.name, key.defaultValue);
}

bool SettingsAccess::Read(const BoolKey& key) {
    SetPath(key.group);
    return ReadBool(key.name, key.defaultValue);
}

std::string SettingsAccess::Read(const StringKey& key) {
    SetPath(key.group);
    return ReadString(key.name, key.defaultValue);
}

void SettingsAccess::Write(const IntKey& key, long value) {
    SetPath(key.group);
    WriteInt(key.name, value);
}

void SettingsAccess::Write(const BoolKey& key, bool value) {
    SetPath(key.group);
    WriteBool(key.name, value);
}

void SettingsAccess::Write(const StringKey& key, const std::string& value) {
    SetPath(key.group);
    WriteString(key.name, value);
}

void SettingsAccess::Flush() {
    if (!wrote) return;
    bool fixed;
    {
        std::lock_guard<std::mutex> hold(fixedLock);
        fixed = useFixed;
    }
    if (!fixed) {
        // Writes fail without the directory.
        wxFileName::Mkdir(wxFileName(wxString::FromUTF8(FilePath().c_str())).GetPath(), 0700,
                          wxPATH_MKDIR_FULL);
        Cfg(config)->Flush();
    }
    wrote = false;
}

FrameChecks ReadFrameChecks() {
    FrameChecks checks;
    SettingsAccess settings;
    checks.labelLogger = settings.Read(keys::kLabelHolder);
    checks.activeWhileFocusLost = settings.Read(keys::kActiveWhileFocusLost);
    checks.pal = settings.Read(keys::kMode);
    return checks;
}
