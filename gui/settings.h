#pragma once
#include <string>
#include <utility>
#include <vector>

#include "gui/settings_keys.h"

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
    // The same through a key's definition: its group is selected first, and
    // a read passes the key's own default.
    long Read(const IntKey& key);
    bool Read(const BoolKey& key);
    std::string Read(const StringKey& key);
    void Write(const IntKey& key, long value);
    void Write(const BoolKey& key, bool value);
    void Write(const StringKey& key, const std::string& value);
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

    // A store file that cannot be parsed is reported once per change of its
    // content, as one WARNING line in the log window; the readers then get
    // what could be read and their defaults for the rest.
    static void ForgetReportedFile();

private:
    void* config;  // the wxFileConfig of this access
    bool wrote = false;
};

// Settings as the fixed store's text (for UseFixedStore): each key under
// its group, the groups in the order first used.
class FixedSettings {
public:
    void Put(const IntKey& key, long value);
    void Put(const BoolKey& key, bool value);
    void Put(const StringKey& key, const std::string& value);
    std::string Text() const;

private:
    void Add(const char* group, const char* name, const std::string& value);
    std::vector<std::pair<std::string, std::string>> groups;  // (group path, its lines)
};

// The three settings that the main frame shows as check marks, read with
// the main frame's defaults in one access.
struct FrameChecks {
    bool labelLogger = keys::kLabelHolder.defaultValue;
    bool activeWhileFocusLost = keys::kActiveWhileFocusLost.defaultValue;
    bool pal = keys::kMode.defaultValue;
};
FrameChecks ReadFrameChecks();
