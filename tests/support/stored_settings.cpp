/*
 * Writes each VideoSettings field under its key through one SettingsAccess; vertical sync is
 * stored off whatever the caller passes.
 */
#include "tests/support/stored_settings.h"

void WriteVideoSettings(const VideoSettings& v) {
    SettingsAccess s;
    s.Write(keys::kFilter, v.filter);
    s.Write(keys::kColorDepth, v.colorDepth);
    s.Write(keys::kDimensions, v.dimensions);
    s.Write(keys::kWidth, v.width);
    s.Write(keys::kHeight, v.height);
    s.Write(keys::kDriver, v.driver);
    s.Write(keys::kVSync, false);
    s.Write(keys::kActiveWhileFocusLost, v.activeWhileFocusLost);
    s.Write(keys::kPalettePath, v.palette);
}
