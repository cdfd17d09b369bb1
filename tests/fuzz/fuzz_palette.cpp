// Bytes as the palette file, read by the Graphics module at 8 and at 16 bits
// per pixel and turned into the colour table, then one frame presented.
#include "host/graphics.h"
#include "host/headless_host.h"
#include "core/machine.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSettings settings;
    settings.palette = WriteInput("fuzz.pal", data, size);
    for (int depth : {8, 16}) {
        FreshProcessState();
        settings.colorDepth = depth;
        UseSettings(settings);
        HeadlessHost host;
        host.Install();
        Machine machine;
        g_machine = &machine;
        {
            Graphics graphics;
            graphics.PresentFrame();
        }
        g_machine = nullptr;
    }
    return 0;
}
