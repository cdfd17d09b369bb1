// Bytes as a cartridge image, three ways: a plain file, the raw bytes of a
// ZIP archive, and the first member of a valid archive. Each is opened by a
// machine's build: the image reader, the program and pattern reads and the
// board factory.
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/files.h"
#include "tests/support/test_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string member = WriteInput("member.zip", nullptr, 0);
    WriteZip(member, {{"game.nes", std::vector<uint8_t>(data, data + size)}});
    for (const std::string& path : {WriteInput("image.nes", data, size), WriteInput("archive.zip", data, size), member}) {
        FreshProcessState();
        UseSettings(FuzzSettings());
        TestMachine t;
        t.BuildFile(path);
    }
    return 0;
}
