/*
 * Sends formatted text either to a file opened with fopen (mode 0) or to an attached log window
 * (mode 1). PrintArgs builds one line in the fixed text buffer from a code string and an argument
 * list, then hands it to whichever target the mode selects.
 */
#include "core/log_sink.h"

#include <cstring>

LogWindow* g_logWindow = nullptr;

LogSink::~LogSink() {
    if (mode == 0) Close();
}

void LogSink::AttachWindow(LogWindow* target) {
    window = target;
    mode = 1;
    if (window) window->Clear();
}

// openType picks write-binary, append or read-binary. A bad type or null path leaves the sink
// closed. Only a failed read open returns 1.
int LogSink::Open(const char* path, int openType) {
    static const char* const kModes[] = {"wb", "a", "rb"};
    Close();
    mode = 0;
    if (openType < 0 || openType > 2 || !path) return 0;
    file = std::fopen(path, kModes[openType]);
    return (openType == 2 && !file) ? 1 : 0;
}

void LogSink::Close() {
    if (file) std::fclose(file);
    file = nullptr;
}

size_t LogSink::Read(void* buffer, size_t count) {
    if (mode != 0 || !file) return 0;
    return std::fread(buffer, 1, count, file);
}

size_t LogSink::Write(const void* buffer, size_t count) {
    if (mode != 0 || !file) return 0;
    return std::fwrite(buffer, 1, count, file);
}

void LogSink::Put(const char* s, size_t n) {
    // One byte of text is kept for the terminator, so anything past that limit is silently
    // dropped.
    size_t room = kTextSize - 1 - static_cast<size_t>(length);
    if (n > room) n = room;
    std::memcpy(text + length, s, n);
    length += static_cast<int>(n);
}

void LogSink::PrintArgs(const char* codes, const LogArg* args, size_t count, bool batched) {
    static const char kHex[] = "0123456789abcdef";
    length = 0;
    size_t next = 0;
    char buf[32];
    // Characters outside the six codes use no argument. Each recognised code uses one argument
    // even when that argument is missing or of the wrong kind.
    for (const char* c = codes ? codes : ""; *c; ++c) {
        if (!std::strchr("bwndfs", *c)) continue;
        const LogArg* a = next < count ? &args[next] : nullptr;
        ++next;
        if (!a) continue;
        if (*c == 's') {
            if (a->isText && a->text) Put(a->text, std::strlen(a->text));
            continue;
        }
        if (a->isText) continue;
        unsigned long long v = static_cast<unsigned long long>(a->number);
        size_t n = 0;
        switch (*c) {
        case 'b':
            // Low byte as two hex digits: 0x1A7 gives $a7.
            buf[0] = '$'; buf[1] = kHex[(v >> 4) & 15]; buf[2] = kHex[v & 15];
            n = 3;
            break;
        case 'w':
        // The low 16 bits as four hex digits, with 'w' adding a dollar sign: 0x12345 gives $2345
        // or 2345.
        case 'n': {
            if (*c == 'w') buf[n++] = '$';
            for (int shift = 12; shift >= 0; shift -= 4) buf[n++] = kHex[(v >> shift) & 15];
            break;
        }
        case 'd':
            // Decimal padded to three digits, so 7 prints 007.
            n = static_cast<size_t>(std::snprintf(buf, sizeof buf, "%03i", static_cast<int>(a->number)));
            break;
        case 'f':
            buf[0] = static_cast<char>(v & 0xFF);
            n = 1;
            break;
        }
        Put(buf, n);
    }
    text[length] = 0;
    // Emit up to the terminating zero, as the text would be read back.
    size_t emit = std::strlen(text);
    if (mode == 1) {
        if (window && emit) {
            if (batched)
                window->AppendBatched(text, emit);
            else
                window->Append(text, emit);
        }
    } else if (file && emit) {
        std::fwrite(text, 1, emit, file);
    }
}
