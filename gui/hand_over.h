#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "core/log_sink.h"
#include "core/machine.h"

class wxTimer;

// Carries what a run shows (log text, the log window's visibility, the
// unsupported-board warning) from any thread to the GUI thread, in order.
// Text is queued: a print returns at once, the writer waiting only when too
// much is pending. The GUI thread takes all that is pending at each
// wake-up, the text of many prints in one append. Nothing is dropped while
// a target is set.
class GuiHandOver : public LogWindow, public UserNotifier {
public:
    // What the GUI thread does with the items; the main frame implements it.
    class Target {
    public:
        virtual ~Target() = default;
        virtual void ClearLog() = 0;
        virtual void AppendLog(const std::string& text) = 0;
        virtual void ShowLog(bool visible) = 0;
        // Shows the warning and returns once the user has dismissed it.
        virtual void ShowWarning(const std::string& caption, const std::string& text) = 0;
    };

    // Pending text above which a writer waits for the GUI to catch up.
    static constexpr size_t kMaxPendingText = 1 << 20;
    // The least time from one drain to the next that a wake-up brings.
    static constexpr std::chrono::milliseconds kWakeInterval{100};

    GuiHandOver() = default;
    ~GuiHandOver() override = default;

    // GUI thread. Items queued while no target is set are discarded when
    // drained; a warning then counts as dismissed.
    void SetTarget(Target* target);

    // LogWindow: any thread.
    void Clear() override;
    void Append(const char* text, size_t length) override;
    // Never waits: the writer of the open line may be the caller itself.
    void Report(const char* text, size_t length) override;
    uint64_t Clears() const override { return clears; }
    void Show(bool visible) override;
    // UserNotifier: returns once the GUI thread has shown and the user has
    // dismissed the warning.
    void Warning(const char* caption, const char* text) override;

    // Returns once everything queued so far is carried out (on the GUI
    // thread, by carrying it out): the end of a run waits so, which makes
    // its whole log show before the run is seen to end.
    void WaitShown();

    // GUI thread: carries out everything queued so far, in order; what is
    // queued meanwhile waits for the next wake-up. Nested calls (from inside
    // a warning's own event loop) return at once.
    void Drain();
    // True while a warning is on screen.
    bool ShowingWarning() const { return showingWarning; }

private:
    enum class Kind { Clear, Append, Show, Warning };
    struct Item {
        Kind kind;
        std::string text;
        std::string caption;
        bool visible = false;
        uint64_t ticket = 0;
    };
    // Queues an item and wakes the GUI thread unless a wake-up is pending.
    // Returns the item's ticket.
    uint64_t Push(Item item, std::unique_lock<std::mutex>& hold);
    // Asks the GUI thread for a wake-up, which drains (Wake).
    void PostWake(std::unique_lock<std::mutex>& hold);
    // GUI thread: drains now, or at kWakeInterval after the last drain.
    void Wake();
    void WaitServed(uint64_t ticket, std::unique_lock<std::mutex>& hold);

    std::mutex lock;
    std::condition_variable served;
    std::deque<Item> items;
    size_t pendingText = 0;
    bool wakePosted = false;
    uint64_t nextTicket = 1;
    uint64_t lastServed = 0;
    // Where the queued text stands: whether its last line is still open,
    // and the reports that wait for its end.
    bool lineOpen = false;
    std::string heldReports;
    std::atomic<uint64_t> clears{0};
    Target* target = nullptr;  // GUI thread only
    // GUI thread only: when the last drain that had items began, and the
    // timer of a wake-up that waits for the interval's end.
    std::chrono::steady_clock::time_point lastDrain;
    wxTimer* wakeTimer = nullptr;
    bool draining = false;     // GUI thread only
    bool showingWarning = false;
};

// The one hand-over of the process; the main frame becomes its target and
// installs it as g_logWindow and g_notifier.
GuiHandOver& TheHandOver();
