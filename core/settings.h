#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/settings_keys.h"

// Where the process keeps its settings. The front end installs one store
// before any run (the program's keeps a file; zelmo-headless, the fuzz
// targets and the tests keep theirs in memory). Reads and writes come from
// the GUI thread and the emulation thread at once.
class SettingsStore {
public:
    // What one access sees and changes, from its start to its end.
    class Session {
    public:
        virtual ~Session() = default;
        virtual long ReadInt(const std::string& group, const char* key, long defaultValue) = 0;
        virtual std::string ReadString(const std::string& group, const char* key, const char* defaultValue) = 0;
        virtual void WriteInt(const std::string& group, const char* key, long value) = 0;
        virtual void WriteString(const std::string& group, const char* key, const std::string& value) = 0;
        // Keeps the writes made so far. False when the store could not:
        // it then holds its previous values.
        virtual bool Save() = 0;
    };

    virtual ~SettingsStore() = default;
    virtual std::unique_ptr<Session> Open() = 0;
};

// The store of the process; null: every read gets its default and writes
// are dropped.
extern SettingsStore* g_settings;

// One access to the installed store, for as long as this object lives.
// Readers pass their own defaults; nothing is written back for a missing
// key. Booleans are stored as numbers and any nonzero number reads as true.
class SettingsAccess {
public:
    SettingsAccess();
    ~SettingsAccess();
    SettingsAccess(const SettingsAccess&) = delete;
    SettingsAccess& operator=(const SettingsAccess&) = delete;

    // The group (an absolute path such as "/Video") of the reads and writes
    // by name that follow.
    void SetPath(const char* group) { path = group; }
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
    // Keeps the writes made so far (the destructor keeps them too). False
    // when the store could not keep them; it then holds its previous values.
    bool Flush();

private:
    std::unique_ptr<SettingsStore::Session> session;
    std::string path = "/";
    bool wrote = false;
};

// A store that lives in memory and starts empty; values are kept as the
// text a file would hold.
class MemorySettingsStore : public SettingsStore {
public:
    std::unique_ptr<Session> Open() override;
    void Clear();

private:
    class MemorySession;
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, std::string> values;  // (group, key) -> text
};
