#include "gui/settings.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/sstream.h>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex fixedLock;
bool useFixed = false;
std::string fixedText;

wxFileConfig* Cfg(void* p) { return static_cast<wxFileConfig*>(p); }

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
        wxString file = wxString::FromUTF8(FilePath().c_str());
        config = new wxFileConfig("Zelmo", wxEmptyString, file, wxEmptyString,
                                  wxCONFIG_USE_LOCAL_FILE);
    }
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
    settings.SetPath("/Debug/Cpu");
    checks.labelLogger = settings.ReadBool("LabelHolder", false);
    settings.SetPath("/Video");
    checks.activeWhileFocusLost = settings.ReadBool("ActiveWhileFocusLost", true);
    settings.SetPath("/Emulation");
    checks.pal = settings.ReadBool("Mode", false);
    return checks;
}
