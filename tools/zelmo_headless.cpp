// zelmo-headless IMAGE [options]: runs an image with no display and no pacing
// and prints one summary line; its sound can go to a WAV file.
#include <cstdio>

#include "tools/headless_run.h"

int main(int argc, char** argv) {
    HeadlessOptions options;
    std::string error;
    if (!ParseHeadlessOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr,
                     "zelmo-headless: %s\n"
                     "usage: zelmo-headless IMAGE [--frames N] [--accurate] [--pal] [--entry HEX]\n"
                     "       [--trace FILE] [--battery] [--until-status] [--input FRAME:KEYS[,...]]\n"
                     "       [--keys FRAME:KEY[,...]] [--dir DIR] [--depth 8|16] [--filter 0|1|2]\n"
                     "       [--dump-ram FILE] [--dump-sram FILE] [--dump-frame FILE.png]\n"
                     "       [--dump-audio FILE.wav] [--sample-rate 0|1|2|HZ]\n",
                     error.c_str());
        return 2;
    }
    HeadlessResult result;
    if (!RunHeadless(options, &result)) {
        if (!result.error.empty())
            std::fprintf(stderr, "zelmo-headless: %s\n", result.error.c_str());
        else
            std::fprintf(stderr, "zelmo-headless: %s could not be loaded as an iNES image\n", options.image.c_str());
        return 1;
    }
    std::printf("%s\n", FormatSummary(result).c_str());
    // The run itself went through; a dump it could not write still fails it.
    for (const std::string& path : result.unwritten)
        std::fprintf(stderr, "zelmo-headless: could not write %s\n", path.c_str());
    return result.unwritten.empty() ? 0 : 1;
}
