#include "host/graphics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "host/color_table.h"
#include "host/default_palette.h"
#include "host/host.h"
#include "host/scalers.h"
#include "platform/plain_file.h"

namespace {

// The frames-per-second counter lives for the whole process.
int fpsFrameCount = 0;
time_t fpsSecond = 0;
bool fpsSecondSet = false;

// Drawing target when no frame bitmap can be made: the run ends at the end
// of the frame under way, which must still have somewhere to draw.
uint8_t spareFramePixels[264 * 240 * 2];
HostBitmap spareFrame;

// The leading decimal number of a text, after optional blanks and a sign.
long LeadingNumber(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

// Reads up to 192 bytes of a palette file over g_paletteRgb; a shorter file
// replaces only its own length. False when nothing could be read (missing,
// empty, or no plain file: a pipe would hold the emulation thread).
bool ReadPalette(const std::string& path) {
    int error = 0;
    FILE* f = OpenPlainFileStream(path.c_str(), &error);
    if (!f) return false;
    uint8_t bytes[sizeof g_paletteRgb];
    size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    std::memcpy(g_paletteRgb, bytes, n);
    return n > 0;
}

}  // namespace

Graphics::Graphics() {
    LogSink& log = g_machine->logSink;
    log.Print("ss", "Graphics", ": Installing...");
    frame = nullptr;
    filterTarget = nullptr;
    Configure();
    InitScalerMasks(565);
    if (g_host->video->HasScreen()) g_host->video->ClearScreen(g_colorTable[0x0E]);
    log.Print("s", " OK.\r\n");
}

Graphics::~Graphics() {
    LogSink& log = g_machine->logSink;
    log.Print("ss", "Graphics", ": Uninstalling...");
    VideoOutput& video = *g_host->video;
    if (frame && frame != &spareFrame) video.DestroyBitmap(frame);
    if (filterTarget) video.DestroyBitmap(filterTarget);
    frame = filterTarget = nullptr;
    log.Print("s", " OK.\r\n");
}

void Graphics::Configure() {
    reloadRequested = 0;
    // One access serves the whole reading.
    SettingsAccess settings;
    ReadPictureSettings(settings);
    fullscreen = settings.Read(keys::kDriver) != 0 ? 1 : 0;
    const bool activeWhileFocusLost = settings.Read(keys::kActiveWhileFocusLost);
    OpenConfiguredMode();
    CreateFrame();
    g_host->video->SetFocusPolicy(activeWhileFocusLost);
    if (filter) CreateFilterTarget();  // without a filter an old target stays
    LoadPalette(settings.Read(keys::kPalettePath));
    if (colorDepth == 8) std::memcpy(g_paletteRgb + 3 * 0x21, g_paletteRgb + 3 * 0x2C, 3);
    BuildColorTable();
    // The keyboard is bound to the window of the new mode.
    g_host->input->RemoveKeyboard();
    g_host->input->InstallKeyboard();
}

void Graphics::ReadPictureSettings(SettingsAccess& settings) {
    const bool first = colorDepth == 0;
    filter = static_cast<uint8_t>(settings.Read(keys::kFilter) & 0xFF);
    long depthSetting = settings.Read(keys::kColorDepth);
    if (depthSetting == 0)
        colorDepth = filter ? 16 : 8;
    else if (depthSetting == 1)
        colorDepth = 16;
    else if (first)
        colorDepth = 8;  // other values keep the depth in force
    if (filter) colorDepth = 16;
    vsyncEnabled = settings.Read(keys::kVSync);
    ReadSize(settings);
}

void Graphics::ReadSize(SettingsAccess& settings) {
    static const int kSizes[4][2] = {{256, 224}, {320, 240}, {512, 448}, {768, 672}};
    long dimensions = settings.Read(keys::kDimensions);
    if (dimensions >= 0 && dimensions <= 3) {
        width = kSizes[dimensions][0];
        height = kSizes[dimensions][1];
    } else if (dimensions == 4) {
        long w = LeadingNumber(settings.Read(keys::kWidth));
        long h = LeadingNumber(settings.Read(keys::kHeight));
        if (w >= 1 && w <= keys::kCustomSizeMax && h >= 1 && h <= keys::kCustomSizeMax) {
            width = static_cast<int32_t>(w);
            height = static_cast<int32_t>(h);
        }
    }
    if (width == 0 || height == 0) {
        width = 256;
        height = 224;
    }
}

void Graphics::OpenConfiguredMode() {
    g_host->video->SetColorDepth(colorDepth);
    if (OpenMode(fullscreen != 0, width, height)) return;
    int w = width == 512 ? 640 : width == 768 ? 800 : 320;
    int h = width == 512 ? 480 : width == 768 ? 600 : 240;
    OpenMode(true, w, h);  // without it there is no screen, and nothing is drawn
}

void Graphics::CreateFrame() {
    VideoOutput& video = *g_host->video;
    if (frame && frame != &spareFrame) video.DestroyBitmap(frame);
    frame = video.CreateBitmap(264, 240);
    if (frame) return;
    g_machine->logSink.Print("s", "\r\nGraphics: WARNING: The frame bitmap cannot be created; the run ends.\r\n");
    spareFrame.pixels = spareFramePixels;
    spareFrame.pitch = 264 * (colorDepth / 8);
    spareFrame.width = 264;
    spareFrame.height = 240;
    spareFrame.depth = colorDepth;
    frame = &spareFrame;
    g_machine->Stop();
}

void Graphics::CreateFilterTarget() {
    VideoOutput& video = *g_host->video;
    if (filterTarget) video.DestroyBitmap(filterTarget);
    filterTarget = video.CreateBitmap(width, height);
    if (filterTarget)
        for (int y = 0; y < filterTarget->height; ++y)
            std::memset(filterTarget->pixels + y * filterTarget->pitch, 0,
                        static_cast<size_t>(filterTarget->width) * (filterTarget->depth / 8));
}

void Graphics::LoadPalette(const std::string& palettePath) {
    // A stored path that cannot be read falls back to the default file.
    const std::string defaultPath = keys::kPalettePath.defaultValue;
    if (ReadPalette(palettePath) || ReadPalette(defaultPath)) return;
    // Without any colours the picture would be black.
    const std::string alsoTried = palettePath == defaultPath ? "" : "\" or \"" + defaultPath;
    g_machine->logSink.Print("sssss", "\r\nGraphics: WARNING: No palette can be read from \"", palettePath, alsoTried,
                             "\"; the built-in palette is used.", "\r\n");
    std::memcpy(g_paletteRgb, kDefaultPalette, sizeof g_paletteRgb);
}

void Graphics::BuildColorTable() {
    ::BuildColorTable(colorDepth);
    if (colorDepth == 8) g_host->video->SetPalette(g_screenPalette);
}

void Graphics::PresentFrame() {
    VideoOutput& video = *g_host->video;
    time_t now = std::time(nullptr);
    if (!fpsSecondSet) {
        fpsSecond = now;
        fpsSecondSet = true;
    }
    ++fpsFrameCount;
    if (now != fpsSecond) {
        char title[32];
        std::snprintf(title, sizeof title, "%i FPS", fpsFrameCount);
        if (!fullscreen) video.SetTitle(title);
        fpsSecond = now;
        fpsFrameCount = 0;
    }
    if (!video.HasScreen()) return;
    if (width == 256 && height == 224) {
        video.Blit(frame, 0, 8, 0, 0, 256, 224);
        return;
    }
    if (filter == 0) {
        video.StretchBlit(frame, 0, 8, 256, 224, 0, 0, width, height);
        return;
    }
    if (filter > 2) return;  // the screen keeps its last picture
    // The scalers take 16-bit pixels only; without a target of that depth
    // the picture goes out unscaled.
    if (!filterTarget || filterTarget->depth != 16 || frame->depth != 16) {
        video.Blit(frame, 0, 8, 0, 0, 256, 224);
        return;
    }
    const uint8_t* shown = frame->pixels + 8 * frame->pitch;
    if (filter == 1)
        Super2xSaI(shown, frame->pitch, filterTarget, 256, 224);
    else
        SuperEagle(shown, frame->pitch, filterTarget, 256, 224);
    video.Blit(filterTarget, 0, 0, 0, 0, width, height);
}

bool Graphics::OpenMode(bool full, int w, int h) {
    modeOpen = g_host->video->SetMode(full, w, h);
    if (modeOpen) {
        // The new mode shows the library's own palette: the table's
        // indices mean ours.
        if (colorDepth == 8) g_host->video->SetPalette(g_screenPalette);
        modeFullscreen = full;
        modeWidth = w;
        modeHeight = h;
    }
    return modeOpen;
}

int Graphics::ToggleFullscreen() {
    const bool toFullscreen = !fullscreen;
    const bool hadMode = modeOpen;
    const bool oldFullscreen = modeFullscreen;
    const int oldWidth = modeWidth, oldHeight = modeHeight;
    if (toFullscreen ? OpenMode(true, 320, 240) : OpenMode(false, width, height)) {
        fullscreen = toFullscreen ? 1 : 0;
        return 0;
    }
    // Back to the mode in force before the toggle, which is not always the
    // one `fullscreen` names: the configured mode may have fallen back.
    if (hadMode) OpenMode(oldFullscreen, oldWidth, oldHeight);
    return -1;
}

void Graphics::PutPixel(int x, int y, uint16_t colour) {
    uint8_t* row = frame->pixels + y * frame->pitch;
    if (colorDepth == 8)
        row[x] = static_cast<uint8_t>(colour);
    else
        reinterpret_cast<uint16_t*>(row)[x] = colour;
}
