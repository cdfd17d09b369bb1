#pragma once
#include <string>

// One access to the settings store: a configuration object for "Zelmo" that
// lives as long as this object. Readers pass their own defaults; nothing is
// written back for a missing key. Booleans are stored as numbers and any
// nonzero number reads as true.
class SettingsAccess {
public:
    SettingsAccess();
    ~SettingsAccess();
    SettingsAccess(const SettingsAccess&) = delete;
    SettingsAccess& operator=(const SettingsAccess&) = delete;

    void SetPath(const char* group);
    long ReadInt(const char* key, long defaultValue);
    bool ReadBool(const char* key, bool defaultValue);
    std::string ReadString(const char* key, const char* defaultValue);
    void WriteInt(const char* key, long value);
    void WriteBool(const char* key, bool value);
    void WriteString(const char* key, const std::string& value);
    // Saves the writes made so far (the destructor saves them too).
    void Flush();

    // The store's file: $XDG_CONFIG_HOME/Zelmo/Zelmo.conf, with ~/.config
    // when the variable is unset.
    static std::string FilePath();
    // From now on every access reads this text instead of the file and saves
    // nothing (zelmo-headless runs on the readers' defaults and its options).
    static void UseFixedStore(const std::string& iniText);
    // Back to the file.
    static void UseFileStore();

private:
    void* config;  // the wxFileConfig of this access
    bool wrote = false;
};

// The three settings that the main frame shows as check marks, read with
// the main frame's defaults in one access.
struct FrameChecks {
    bool labelLogger = false;          // /Debug/Cpu LabelHolder
    bool activeWhileFocusLost = true;  // /Video ActiveWhileFocusLost
    bool pal = false;                  // /Emulation Mode
};
FrameChecks ReadFrameChecks();
