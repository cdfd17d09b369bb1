/*
 * One SettingsAccess opens a session on g_settings when it is built and keeps it for its life;
 * reads and writes by name use the group last set by SetPath, and the key overloads set that group
 * first. Writes only mark the access; Flush asks the session to Save once, and the destructor
 * flushes. MemorySettingsStore's sessions share the store's map of (group, key) to text under its
 * mutex.
 */
#include "core/settings.h"

#include <cerrno>
#include <cstdlib>

SettingsStore* g_settings = nullptr;

SettingsAccess::SettingsAccess() {
    // Without an installed store the session stays null: reads return their defaults, and writes
    // are dropped but still mark the access, so Flush then reports false.
    if (g_settings) session = g_settings->Open();
}

SettingsAccess::~SettingsAccess() { Flush(); }

long SettingsAccess::ReadInt(const char* key, long defaultValue) {
    return session ? session->ReadInt(path, key, defaultValue) : defaultValue;
}

bool SettingsAccess::ReadBool(const char* key, bool defaultValue) {
    // A stored 0 reads false and any other number true; text that is no number falls back to the
    // default's 0 or 1.
    return ReadInt(key, defaultValue ? 1 : 0) != 0;
}

std::string SettingsAccess::ReadString(const char* key, const char* defaultValue) {
    return session ? session->ReadString(path, key, defaultValue) : defaultValue;
}

void SettingsAccess::WriteInt(const char* key, long value) {
    if (session) session->WriteInt(path, key, value);
    wrote = true;
}

void SettingsAccess::WriteBool(const char* key, bool value) { WriteInt(key, value ? 1 : 0); }

void SettingsAccess::WriteString(const char* key, const std::string& value) {
    if (session) session->WriteString(path, key, value);
    wrote = true;
}

long SettingsAccess::Read(const IntKey& key) {
    // The group stays set afterwards, so later reads and writes by name use it too.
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

bool SettingsAccess::Flush() {
    // The flag is cleared before saving, so a failed Save is not tried again by a later Flush or
    // the destructor.
    if (!wrote) return true;
    wrote = false;
    return session && session->Save();
}

// Every read and write goes to the shared values at once, under the lock.
class MemorySettingsStore::MemorySession : public SettingsStore::Session {
public:
    explicit MemorySession(MemorySettingsStore& s) : store(s) {}

    long ReadInt(const std::string& group, const char* key, long defaultValue) override {
        std::string text;
        if (!Find(group, key, &text)) return defaultValue;
        // As a settings file is read: the whole text one decimal number,
        // blanks at its end ignored.
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        // errno is cleared because strtol sets it only on overflow. Example: "42\t" trims to "42"
        // and gives 42; "42x", an empty text or a number beyond long's range gives the default.
        errno = 0;
        char* end = nullptr;
        long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || errno == ERANGE) return defaultValue;
        return value;
    }
    std::string ReadString(const std::string& group, const char* key, const char* defaultValue) override {
        std::string text;
        return Find(group, key, &text) ? text : std::string(defaultValue);
    }
    void WriteInt(const std::string& group, const char* key, long value) override {
        // Numbers are kept as decimal text, the form ReadInt parses back.
        WriteString(group, key, std::to_string(value));
    }
    void WriteString(const std::string& group, const char* key, const std::string& value) override {
        std::lock_guard<std::mutex> hold(store.lock);
        store.values[{group, key}] = value;
    }
    // Every write already sits in the shared map, so there is nothing left to keep.
    bool Save() override { return true; }

private:
    bool Find(const std::string& group, const char* key, std::string* text) {
        // The value is copied out under the lock, so the caller has its own text once the lock is
        // released.
        std::lock_guard<std::mutex> hold(store.lock);
        auto at = store.values.find({group, key});
        if (at == store.values.end()) return false;
        *text = at->second;
        return true;
    }
    MemorySettingsStore& store;
};

std::unique_ptr<SettingsStore::Session> MemorySettingsStore::Open() { return std::make_unique<MemorySession>(*this); }

void MemorySettingsStore::Clear() {
    std::lock_guard<std::mutex> hold(lock);
    values.clear();
}
