#pragma once
// Every settings key of the program: its group, name, type and the default
// its readers use when it is absent. The core, the commands and the dialogs
// read and write through these alone (core/settings.h).

struct IntKey {
    const char* group;
    const char* name;
    long defaultValue;
};
struct BoolKey {
    const char* group;
    const char* name;
    bool defaultValue;
};
struct StringKey {
    const char* group;
    const char* name;
    const char* defaultValue;
};

namespace keys {

// /Video: Graphics::Configure, the Video dialog, Active While Focus Lost.
inline constexpr IntKey kDriver{"/Video", "Driver", 0};           // 0 windowed, else fullscreen
inline constexpr IntKey kColorDepth{"/Video", "ColorDepth", 0};   // 0 8 bits (16 with a filter), 1 16 bits
inline constexpr BoolKey kVSync{"/Video", "VSync", false};
inline constexpr IntKey kDimensions{"/Video", "Dimensions", 0};   // 0-3 fixed sizes, 4 Width x Height
inline constexpr StringKey kWidth{"/Video", "Width", "256"};
inline constexpr StringKey kHeight{"/Video", "Height", "224"};
// The largest Width or Height the output window opens with (the least is 1).
inline constexpr long kCustomSizeMax = 4096;
// The Video dialog's W: and H: fields show this for an absent Width or
// Height; the core's own default stays the one above.
inline constexpr const char* kCustomSizeShownWhenAbsent = "0";
inline constexpr IntKey kFilter{"/Video", "Filter", 0};           // 0 none, 1 Super2xSaI, 2 SuperEagle
inline constexpr BoolKey kActiveWhileFocusLost{"/Video", "ActiveWhileFocusLost", true};

// /Audio: Cpu::LoadSettings and the Audio dialog.
inline constexpr IntKey kSamplingRate{"/Audio", "SamplingRate", 1};  // 0-2 fixed rates, else samples per second
inline constexpr IntKey kBitsPerSample{"/Audio", "BitsPerSample", 0};
inline constexpr BoolKey kStereo{"/Audio", "Stereo", false};  // shown and stored, read by nothing else

// /Emulation: Ppu, Graphics, Cpu::LoadSettings, the Emulation dialog, NTSC/PAL.
// true: the accurate engine (tile fetches step by step, the processor
// interleaved dot by dot); false: the scanline engine.
inline constexpr BoolKey kAccuracy{"/Emulation", "Accuracy", false};
inline constexpr StringKey kPalettePath{"/Emulation", "PalettePath", "Corvane.pal"};
inline constexpr BoolKey kApuIrqs{"/Emulation", "ApuIrqs", false};  // true: sound interrupts disabled
inline constexpr BoolKey kMode{"/Emulation", "Mode", false};        // stored 0 NTSC, 1 PAL

// /Debug/Cpu: Cpu::LoadSettings and Enable Label Logger.
inline constexpr BoolKey kLabelHolder{"/Debug/Cpu", "LabelHolder", false};

}  // namespace keys
