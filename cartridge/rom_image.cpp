#include "cartridge/rom_image.h"

#include <minizip/unzip.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/log_sink.h"
#include "platform/plain_file.h"

namespace {

// "ROM: Cannot open PATH: REASON." with the system's reason in the log's
// lower case ("no such file or directory", "not a regular file"); without
// one, no reason.
void CannotOpen(LogSink& log, const char* path, int error) {
    const std::string why = FileReason(error);
    if (why.empty())
        log.Print("sss", "ROM: Cannot open ", path, ".\r\n");
    else
        log.Print("sssss", "ROM: Cannot open ", path, ": ", why, ".\r\n");
}

// The error of an archive that the unzip library refused before its open.
constexpr int kArchiveNotOpened = -1000;

// The unzip library's open of the archive: a plain file only, waiting for
// nothing but another process's lease on it (OpenPlainFile). `opaque`
// receives the open's error, 0 when it opened; only the open uses it.
voidpf ZCALLBACK OpenArchiveFile(voidpf opaque, const void* name, int mode) {
    int* error = static_cast<int*>(opaque);
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !name) {
        *error = EINVAL;
        return nullptr;
    }
    return OpenPlainFileStream(static_cast<const char*>(name), error);
}

// What a check prints, kept for the caller.
class CollectedLines : public LogWindow {
public:
    void Clear() override { text.clear(); }
    void Append(const char* t, size_t n) override { text.append(t, n); }
    void Show(bool) override {}
    std::string text;
};

}  // namespace

RomImage::RomImage(const char* imagePath, LogSink& sink) : log(&sink) {
    size_t n = std::strlen(imagePath);
    path = new char[n + 1];
    std::memcpy(path, imagePath, n + 1);
    const char* dot = std::strrchr(path, '.');
    isZip = dot && std::strcmp(dot, ".zip") == 0;
    log->Print("sss", "ROM: Loaded ", path, "\r\n");
}

RomImage::~RomImage() {
    Close();
    delete[] path;
    if (!silentEnd) log->Print("s", "ROM: Uninstalled.\r\n");
}

bool RomImage::Check(const char* path, std::string* lines, bool anotherRunUp) {
    CollectedLines collected;
    bool loads = false;
    {
        LogSink sink;
        sink.AttachWindow(&collected);
        RomImage image(path, sink);
        image.silentEnd = anotherRunUp;
        loads = image.Open() == 0;
    }
    if (lines) *lines = std::move(collected.text);
    return loads;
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
    // What the file holds, to compare with what the header promises.
    uint64_t length = 0;
    // Each refusal says why: without a line the log would read as a load.
    const bool opened = isZip ? OpenArchive() && OpenFirstMember(&length) : OpenFile(&length);
    if (!opened) return 1;
    if (!HasInesMagic()) return 1;
    log->Print("s", "ROM: iNES format identified.\r\n");
    ParseHeader();
    LogCartridgeInformation();
    if (!CheckSize(length)) return 1;
    if (isZip && hasTrainer) {
        // A member is read in order: the next read must find the program.
        uint8_t trainer[512];
        unzReadCurrentFile(zip, trainer, sizeof trainer);
    }
    return 0;
}

// Only a plain file is read: a pipe would hold the open for ever, and both
// File > Open's check and the run read the image through here.
bool RomImage::OpenFile(uint64_t* length) {
    int error = 0;
    file = OpenPlainFileStream(path, &error);
    if (!file) {
        CannotOpen(*log, path, error);
        return false;
    }
    // Bytes 8-15 of a plain file are never looked at; the header dump
    // reads them again from the file.
    (void)std::fread(header, 1, 8, file);
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long end = std::ftell(file);
        if (end > 0) *length = static_cast<uint64_t>(end);
    }
    return true;
}

// The archive is opened through OpenPlainFile too; the unzip library gives
// no reason, so the open's own error tells a file that cannot be opened
// from a damaged archive.
bool RomImage::OpenArchive() {
    int error = kArchiveNotOpened;
    zlib_filefunc64_def files;
    fill_fopen64_filefunc(&files);
    files.zopen64_file = OpenArchiveFile;
    files.opaque = &error;
    zip = unzOpen2_64(path, &files);
    if (zip) return true;
    if (error == 0)
        log->Print("sss", "ROM: Cannot read ", path, " as a ZIP archive: it is damaged or holds no member.\r\n");
    else
        CannotOpen(*log, path, error == kArchiveNotOpened ? 0 : error);
    return false;
}

// The archive's first member, whatever its name, and its first 16 bytes.
bool RomImage::OpenFirstMember(uint64_t* length) {
    if (unzGoToFirstFile(zip) != UNZ_OK) {
        log->Print("s", "ROM: The archive holds no member.\r\n");
        return false;
    }
    char name[256] = {};
    unz_file_info info = {};
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) == UNZ_OK)
        *length = info.uncompressed_size;
    memberName = name;
    // A damaged member fails here or at its first read.
    if (unzOpenCurrentFile(zip) != UNZ_OK || unzReadCurrentFile(zip, header, 16) < 0) {
        log->Print("sss", "ROM: The archive's first member, ", memberName, ", cannot be read.\r\n");
        return false;
    }
    return true;
}

bool RomImage::HasInesMagic() {
    if (std::memcmp(header, "NES\x1A", 4) == 0) return true;
    static const char kWhy[] = " is not an iNES image: it does not start with \"NES\" and $1a.\r\n";
    if (isZip)
        log->Print("ssss", "ROM: The archive's first member, ", memberName, ",", kWhy);
    else
        log->Print("ss", "ROM: The file", kWhy);
    return false;
}

void RomImage::ParseHeader() {
    prgPages = header[4];
    chrPages = header[5];
    mirroring = header[6] & 1;
    if (header[6] & 8) mirroring = 3;
    hasSram = (header[6] >> 1) & 1;
    hasTrainer = (header[6] >> 2) & 1;
    uint8_t byte7 = (header[7] & 0x0F) ? 0 : header[7];
    mapperNumber = (header[6] >> 4) | (byte7 & 0xF0);
}

void RomImage::LogCartridgeInformation() {
    static const char* const kMirroring[] = {"horizontal", "vertical", "", "four-screen"};
    log->Print("s", "ROM: Cartridge information:\r\n");
    log->Print("sbs", "PRG-ROM pages: ", prgPages, "\r\n");
    log->Print("sbs", "CHR-ROM pages: ", chrPages, "\r\n");
    log->Print("sss", "mirroring: ", kMirroring[mirroring], "\r\n");
    log->Print("sss", "SRAM: ", hasSram ? "available" : "not available", "\r\n");
    log->Print("sss", "Trainer: ", hasTrainer ? "available" : "not available", ".\r\n");
    log->Print("sbs", "Mapper: ", mapperNumber, "\r\n");
}

bool RomImage::CheckSize(uint64_t length) {
    if (prgPages == 0) {
        // Nothing could be shown at $8000-$FFFF.
        log->Print("s", "ROM: WARNING: The image holds no program pages; it cannot be run.\r\n");
        return false;
    }
    const uint64_t promised = 16 + (hasTrainer ? 512 : 0) + static_cast<uint64_t>(prgPages) * 16384 +
                              static_cast<uint64_t>(chrPages) * 8192;
    if (length < promised) {
        // It still runs: the program and pattern memories start zeroed.
        log->Print("sssss", "ROM: WARNING: The image holds ", std::to_string(length), " bytes of the ",
                   std::to_string(promised), " its header promises; the rest reads as zero.\r\n");
    }
    return true;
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
