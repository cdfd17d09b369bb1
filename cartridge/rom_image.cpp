#include "cartridge/rom_image.h"

#include <minizip/unzip.h>

#include <cstring>

#include "core/log_sink.h"
#include "core/machine.h"

RomImage::RomImage(const char* imagePath) {
    size_t n = std::strlen(imagePath);
    path = new char[n + 1];
    std::memcpy(path, imagePath, n + 1);
    const char* dot = std::strrchr(path, '.');
    isZip = dot && std::strcmp(dot, ".zip") == 0;
    g_machine->logSink.Print("sss", "ROM: Loaded ", path, "\r\n");
}

RomImage::~RomImage() {
    Close();
    delete[] path;
    g_machine->logSink.Print("s", "ROM: Uninstalled.\r\n");
}

void RomImage::Close() {
    if (zip) {
        unzCloseCurrentFile(zip);
        unzClose(zip);
        zip = nullptr;
    }
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

int16_t RomImage::Open() {
    std::memset(header, 0, sizeof header);
    if (!isZip) {
        file = std::fopen(path, "rb");
        if (!file) return 1;
        // Bytes 8-15 of a plain file are never looked at; the header dump
        // reads them again from the file.
        (void)std::fread(header, 1, 8, file);
    } else {
        zip = unzOpen(path);
        if (!zip) return 1;
        unzGoToFirstFile(zip);
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, header, 16);
    }
    if (std::memcmp(header, "NES\x1A", 4) != 0) return 1;

    LogSink& log = g_machine->logSink;
    log.Print("s", "ROM: iNES format identified.\r\n");
    prgPages = header[4];
    chrPages = header[5];
    mirroring = header[6] & 1;
    if (header[6] & 8) mirroring = 3;
    hasSram = (header[6] >> 1) & 1;
    hasTrainer = (header[6] >> 2) & 1;
    uint8_t byte7 = (header[7] & 0x0F) ? 0 : header[7];
    mapperNumber = (header[6] >> 4) | (byte7 & 0xF0);

    static const char* const kMirroring[] = {"horizontal", "vertical", "", "four-screen"};
    log.Print("s", "ROM: Cartridge information:\r\n");
    log.Print("sbs", "PRG-ROM pages: ", prgPages, "\r\n");
    log.Print("sbs", "CHR-ROM pages: ", chrPages, "\r\n");
    log.Print("sss", "mirroring: ", kMirroring[mirroring], "\r\n");
    log.Print("sss", "SRAM: ", hasSram ? "available" : "not available", "\r\n");
    log.Print("sss", "Trainer: ", hasTrainer ? "available" : "not available", ".\r\n");
    log.Print("sbs", "Mapper: ", mapperNumber, "\r\n");

    if (prgPages == 0) {
        // Nothing could be shown at $8000-$FFFF.
        log.Print("s", "ROM: WARNING: The image holds no program pages; it cannot be run.\r\n");
        return 1;
    }
    if (isZip && hasTrainer) {
        uint8_t trainer[512];
        unzReadCurrentFile(zip, trainer, sizeof trainer);
    }
    return 0;
}

void RomImage::Read(void* buffer, uint32_t offset, uint32_t length) {
    if (isZip) {
        if (zip) unzReadCurrentFile(zip, buffer, length);
        return;
    }
    if (!file) return;
    long at = static_cast<long>(offset) + ((hasTrainer && offset >= 16) ? 512 : 0);
    if (std::fseek(file, at, SEEK_SET) == 0) (void)std::fread(buffer, 1, length, file);
}
