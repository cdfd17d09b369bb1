#pragma once
#include <atomic>
#include <cstdint>
#include <string>

struct HostBitmap;
class SettingsAccess;

// The host video module of a run (log name "Graphics"): the frame bitmap,
// the output mode, the palette and colour table, frame presentation.
class Graphics {
public:
    Graphics();
    ~Graphics();

    void Configure();
    void PresentFrame();
    int ToggleFullscreen();
    void PutPixel(int x, int y, uint16_t colour);
    void BuildColorTable();

    HostBitmap* frame = nullptr;  // 264 x 240
    HostBitmap* filterTarget = nullptr;
    int16_t fullscreen = 0;
    bool vsyncEnabled = false;
    std::atomic<int16_t> reloadRequested{0};  // set by the GUI thread
    uint8_t colorDepth = 0;
    uint8_t filter = 0;
    int32_t width = 0, height = 0;

private:
    // The steps of Configure. The picture settings: the filter, the depth
    // (16 whenever a filter is on), the vertical-sync switch, the size.
    void ReadPictureSettings(SettingsAccess& settings);
    void ReadSize(SettingsAccess& settings);
    // The configured mode, else one fullscreen fallback; the configured size
    // stays what is presented.
    void OpenConfiguredMode();
    // A new frame bitmap; without one the frame under way draws into a
    // spare and the run ends.
    void CreateFrame();
    void CreateFilterTarget();
    // The palette file over g_paletteRgb, else the default file, else the
    // built-in palette with a warning.
    void LoadPalette(const std::string& path);

    // Sets a mode and remembers it as the one in force when it opens.
    bool OpenMode(bool full, int w, int h);

    // The mode in force: a fallback or a toggle may differ from the
    // configured one, and a failed toggle returns to it.
    bool modeOpen = false;
    bool modeFullscreen = false;
    int modeWidth = 0, modeHeight = 0;
};
