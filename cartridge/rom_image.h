#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

class LogSink;

// The cartridge image of one run (log prefix "ROM"): a plain iNES file or the
// first member of a ZIP archive. Its lines go to the sink it is given, which
// outlives it.
class RomImage {
public:
    RomImage(const char* path, LogSink& log);
    ~RomImage();
    RomImage(const RomImage&) = delete;
    RomImage& operator=(const RomImage&) = delete;

    // 0 when the image is open and its header accepted, else 1.
    int16_t Open();
    // Offsets as in an image without a trainer. ZIP members are read in
    // order: the header, the program data, then the pattern data.
    void Read(void* buffer, uint32_t offset, uint32_t length);
    void Close();

    // Opens the image on its own, by the rules a run's load follows: true
    // when a run could be built from it. *lines receives what the check
    // printed, from "ROM: Loaded" to "ROM: Uninstalled.": on a refusal, the
    // lines a run's refused load prints. While another run is up the last
    // line is left out, since in that run's log it would read as the end of
    // its own image. Any thread; touches no run.
    static bool Check(const char* path, std::string* lines, bool anotherRunUp);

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

private:
    // The steps of Open. The open steps and the magic test log why they
    // refuse; `length` receives what the file or member holds.
    bool OpenFile(uint64_t* length);
    bool OpenArchive();
    bool OpenFirstMember(uint64_t* length);
    bool HasInesMagic();
    void ParseHeader();
    void LogCartridgeInformation();
    // False, with a warning, for an image without program pages; warns of
    // an image shorter than its header promises, which still runs.
    bool CheckSize(uint64_t length);

    LogSink* log;
    bool silentEnd = false;  // no "ROM: Uninstalled." at the destruction
};
