// Writes the seed corpora of the fuzz targets: small images of our own, and
// state files and sound texts saved by running each board's game.
//   fuzz_seeds [corpus folder]   (default: tests/fuzz/corpus of the source tree)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "cartridge/mapper.h"
#include "core/state_stream.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/test_machine.h"

namespace fs = std::filesystem;

namespace {

std::string g_root;

void Seed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path dir = fs::path(g_root) / target;
    fs::create_directories(dir);
    WriteFile((dir / name).string(), bytes);
}

// The game in one program page and one pattern page (24592 bytes): its code
// lies in the last 8 KB, which every board shows at $E000.
std::vector<uint8_t> SmallGame(int board, uint8_t options) {
    TestImage game = RoundTripGame(board);
    game.bytes[7] = static_cast<uint8_t>(board & 0xF0);
    std::vector<uint8_t> bytes(game.bytes.begin(), game.bytes.begin() + 16);
    bytes[4] = 1;
    bytes[5] = 1;
    bytes[9] = options;
    bytes.insert(bytes.end(), game.bytes.begin() + 16 + game.prgSize - 16384, game.bytes.begin() + 16 + game.prgSize);
    bytes.insert(bytes.end(), game.bytes.begin() + 16 + game.prgSize, game.bytes.begin() + 16 + game.prgSize + 8192);
    return bytes;
}

std::vector<uint8_t> ApuText(Apu& apu) {
    char* text = nullptr;
    size_t length = 0;
    std::vector<uint8_t> bytes;
    if (FILE* stream = open_memstream(&text, &length)) {
        apu.SaveState(stream);
        std::fclose(stream);
        bytes.assign(text, text + length);
    }
    std::free(text);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    g_root = argc > 1 ? fs::absolute(argv[1]).string() : std::string(ZELMO_SOURCE_DIR) + "/tests/fuzz/corpus";
    FuzzSetUp();
    std::vector<int> boards;
    for (int n = 0; n < 256; ++n)
        if (Mapper::Supports(n)) boards.push_back(n);

    // Images: the reader's paths and small programs to run.
    Seed("fuzz_rom_image", "loop.nes", LoopImage().bytes);
    Seed("fuzz_rom_image", "battery-board1.nes", LoopImage(0x02, 1).bytes);
    Seed("fuzz_rom_image", "four-screen-board4.nes", LoopImage(0x08, 4).bytes);
    {
        TestImage trainer(1, 1, 0x04);
        trainer.bytes.insert(trainer.bytes.begin() + 16, 512, 0xEA);
        Seed("fuzz_rom_image", "trainer.nes", trainer.bytes);
        std::vector<uint8_t> cut = LoopImage().bytes;
        cut.resize(1000);
        Seed("fuzz_rom_image", "truncated.nes", cut);
        const std::string zip = WriteInput("seed.zip", nullptr, 0);
        WriteZip(zip, {{"game.nes", LoopImage(0, 1).bytes}, {"readme.txt", {'h', 'i'}}});
        Seed("fuzz_rom_image", "archive.zip", ReadFile(zip));
        Seed("fuzz_rom_image", "text.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    }
    for (int board : boards) Seed("fuzz_whole_run", "game-board" + std::to_string(board) + ".nes", SmallGame(board, 0));
    Seed("fuzz_whole_run", "game-traced-labels.nes", SmallGame(4, 0x30));
    Seed("fuzz_whole_run", "game-pal.nes", SmallGame(0, 0x01));
    Seed("fuzz_whole_run", "game-16bit-2xsai.nes", SmallGame(4, 0x06));
    Seed("fuzz_whole_run", "game-supereagle.nes", SmallGame(1, 0x0A));
    Seed("fuzz_whole_run", "tones.nes", ReadFile(FixtureRom("tones.nes")));

    // State files of each board's game under both engines (and, for the
    // first boards, PAL), with the two bytes that pick them in front; their
    // sound texts on their own.
    for (int board : boards) {
        for (int flags = 0; flags < (board <= 4 ? 4 : 2); ++flags) {
            FreshProcessState();
            FuzzSettings settings;
            settings.accurate = flags & 1;
            settings.pal = flags & 2;
            UseSettings(settings);
            const std::vector<uint8_t>& game = BoardGame(board);
            TestMachine t;
            t.DiscardLog();
            if (!t.BuildFile(WriteInput("game.nes", game.data(), game.size()))) return 1;
            t.RunFrames(25);
            StateWriter out;
            t.machine.WriteState(out);
            std::vector<uint8_t> bytes = {static_cast<uint8_t>(board), static_cast<uint8_t>(flags)};
            bytes.insert(bytes.end(), out.bytes.begin(), out.bytes.end());
            const std::string name = "board" + std::to_string(board) + (flags & 1 ? "-accurate" : "") + (flags & 2 ? "-pal" : "");
            Seed("fuzz_state_file", name + ".state", bytes);
            if (board <= 4 || flags == 0) Seed("fuzz_apu_state", name + ".txt", ApuText(t.machine.apu));
        }
    }
    for (bool pal : {false, true}) {
        Apu apu;
        apu.Reset(pal, 0);
        Seed("fuzz_apu_state", std::string("reset") + (pal ? "-pal" : "") + ".txt", ApuText(apu));
    }

    // Palettes: whole, short and long.
    const std::vector<uint8_t> palette = ReadFile(SourcePalette());
    Seed("fuzz_palette", "Corvane.pal", palette);
    Seed("fuzz_palette", "short.pal", std::vector<uint8_t>(palette.begin(), palette.begin() + 100));
    std::vector<uint8_t> longer = palette;
    longer.insert(longer.end(), palette.begin(), palette.end());
    Seed("fuzz_palette", "long.pal", longer);
    std::printf("seeds written to %s\n", g_root.c_str());
    return 0;
}
