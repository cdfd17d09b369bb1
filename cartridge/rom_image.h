#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// The cartridge image of one run (log prefix "ROM"): a plain iNES file or the
// first member of a ZIP archive.
class RomImage {
public:
    explicit RomImage(const char* path);
    ~RomImage();
    RomImage(const RomImage&) = delete;
    RomImage& operator=(const RomImage&) = delete;

    // 0 when the image is open and its header accepted, else 1.
    int16_t Open();
    // Offsets as in an image without a trainer. ZIP members are read in
    // order: the header, the program data, then the pattern data.
    void Read(void* buffer, uint32_t offset, uint32_t length);
    void Close();

    int32_t isZip = 0;
    char* path = nullptr;  // never modified
    FILE* file = nullptr;
    void* zip = nullptr;  // the unzip handle of a ZIP image
    int32_t mapperNumber = 0;
    int32_t prgPages = 0;
    int32_t chrPages = 0;
    int32_t hasTrainer = 0;
    int32_t mirroring = 0;
    int32_t hasSram = 0;
    // The 16 header bytes as read by Open; the header dump uses them.
    uint8_t header[16] = {};
    std::string memberName;  // the archive member in use, for the log
};
