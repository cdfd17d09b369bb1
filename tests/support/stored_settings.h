#pragma once
// Settings stored as a test case needs them.
#include <string>

#include "core/settings.h"

// The /Video keys and the palette path that the Graphics module reads.
struct VideoSettings {
    long filter = 0, colorDepth = 0, dimensions = 0, driver = 0;
    std::string width = keys::kWidth.defaultValue, height = keys::kHeight.defaultValue;
    bool activeWhileFocusLost = true;
    std::string palette = keys::kPalettePath.defaultValue;
};
void WriteVideoSettings(const VideoSettings& settings);

// Stores a number under a key's group and name, as a hand-edited store
// might hold it: any number, a flag's too.
template <class Key>
void WriteSettingNumber(const Key& key, long value) {
    SettingsAccess s;
    s.SetPath(key.group);
    s.WriteInt(key.name, value);
}
