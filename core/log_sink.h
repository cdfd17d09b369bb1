#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

// Where a window-mode sink sends its text. The GUI hands it to its log
// control; headless hosts and tests capture it.
class LogWindow {
public:
    virtual ~LogWindow() = default;
    virtual void Clear() = 0;
    virtual void Append(const char* text, size_t length) = 0;
    // Lines a program can cause on every instruction (an undefined opcode,
    // SED), in order with all other text. A window may take them in bulk;
    // the GUI's takes all text so, none of it waiting for the GUI thread.
    virtual void AppendBatched(const char* text, size_t length) { Append(text, length); }
    // A whole line from outside the run's prints (the settings store's
    // warnings), from any thread. One that comes while a line is still open
    // waits for that line's end and follows it, so it never splits a line.
    virtual void Report(const char* text, size_t length) { Append(text, length); }
    // The clears so far, counted in the order of the text: what was added
    // while the count was N is gone once it has passed N. A window that does
    // not count them says 0.
    virtual uint64_t Clears() const { return 0; }
    virtual void Show(bool visible) = 0;
};

// The log window of the process; set by the front end before any run.
extern LogWindow* g_logWindow;

// One argument of LogSink::Print: a number or a string.
struct LogArg {
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    LogArg(T v) : number(static_cast<long long>(v)) {}
    LogArg(const char* s) : text(s), isText(true) {}
    LogArg(const std::string& s) : text(s.c_str()), isText(true) {}

    long long number = 0;
    const char* text = nullptr;
    bool isText = false;
};

// The core's output channel: window mode appends text to a LogWindow, file
// mode wraps a standard-library stream (open types 0 "wb", 1 "a", 2 "rb").
class LogSink {
public:
    static constexpr int kTextSize = 1024;

    LogSink() = default;
    LogSink(const char* path, int openType) { Open(path, openType); }
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Clears the window and sends every later print to it.
    void AttachWindow(LogWindow* target);
    int Open(const char* path, int openType);
    void Close();
    size_t Read(void* buffer, size_t count);
    size_t Write(const void* buffer, size_t count);
    bool HasFile() const { return file != nullptr; }
    FILE* Stream() const { return file; }

    // One letter per argument: b "$%02x", w "$%04x", n "%04x", d "%03i",
    // f "%c", s "%s". Other letters take no argument and add nothing. At
    // most 1023 characters are built; the rest is cut. A sink without a
    // window or file builds nothing (a run without a log window prints on
    // every undefined opcode).
    template <class... Args>
    void Print(const char* codes, const Args&... args) {
        if (mode == 1 ? !window : !file) return;
        const LogArg list[] = {LogArg(args)..., LogArg(0)};
        PrintArgs(codes, list, sizeof...(Args), false);
    }
    // As Print, for the lines a program can cause on every instruction (see
    // LogWindow::AppendBatched).
    template <class... Args>
    void PrintBatched(const char* codes, const Args&... args) {
        if (mode == 1 ? !window : !file) return;
        const LogArg list[] = {LogArg(args)..., LogArg(0)};
        PrintArgs(codes, list, sizeof...(Args), true);
    }

    int mode = 0;  // 1 window, 0 file
    int length = 0;
    FILE* file = nullptr;
    LogWindow* window = nullptr;
    char text[kTextSize] = {};

private:
    void PrintArgs(const char* codes, const LogArg* args, size_t count, bool batched);
    void Put(const char* s, size_t n);
};
