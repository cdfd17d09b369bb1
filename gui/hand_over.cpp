#include "gui/hand_over.h"

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <cstring>

GuiHandOver& TheHandOver() {
    static GuiHandOver handOver;
    return handOver;
}

void GuiHandOver::SetTarget(Target* t) {
    target = t;
    if (t || !wakeTimer) return;
    // The timer goes with the target; a wake-up it held is posted again, so
    // that whoever waits is served.
    const bool held = wakeTimer->IsRunning();
    delete wakeTimer;
    wakeTimer = nullptr;
    if (held) {
        std::unique_lock<std::mutex> hold(lock);
        PostWake(hold);
    }
}

uint64_t GuiHandOver::Push(Item item, std::unique_lock<std::mutex>& hold) {
    (void)hold;
    item.ticket = nextTicket++;
    uint64_t ticket = item.ticket;
    if (item.kind == Kind::Append) pendingText += item.text.size();
    // Consecutive text is joined into one append.
    if (item.kind == Kind::Append && !items.empty() && items.back().kind == Kind::Append) {
        items.back().text += item.text;
        items.back().ticket = ticket;
    } else {
        items.push_back(std::move(item));
    }
    if (!wakePosted) PostWake(hold);
    return ticket;
}

void GuiHandOver::PostWake(std::unique_lock<std::mutex>& hold) {
    (void)hold;
    if (!wxTheApp) return;
    wakePosted = true;
    // Drain through the one process-wide object, which outlives any pending
    // call.
    wxTheApp->CallAfter([] { TheHandOver().Wake(); });
}

void GuiHandOver::Wake() {
    // Each append costs the text view a relayout, a scroll and a redraw,
    // whatever its length: a game printing 30 lines a frame kept the GUI
    // thread a quarter busy with a wake-up or two a frame. So a wake-up
    // soon after a drain waits for the interval's end, and the text of that
    // time goes in one append.
    const auto now = std::chrono::steady_clock::now();
    const auto due = lastDrain + kWakeInterval;
    if (!target || now >= due) {
        Drain();
        return;
    }
    if (!wakeTimer) {
        wakeTimer = new wxTimer;
        wakeTimer->Bind(wxEVT_TIMER, [](wxTimerEvent&) { TheHandOver().Drain(); });
    }
    if (!wakeTimer->IsRunning())
        wakeTimer->StartOnce(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
}

void GuiHandOver::WaitServed(uint64_t ticket, std::unique_lock<std::mutex>& hold) {
    served.wait(hold, [&] { return lastServed >= ticket; });
}

void GuiHandOver::Clear() {
    std::unique_lock<std::mutex> hold(lock);
    Push(Item{Kind::Clear, {}, {}, false, 0}, hold);
    ++clears;
    // The clear ends the open line: what waited for it opens the new log.
    lineOpen = false;
    if (!heldReports.empty()) {
        Push(Item{Kind::Append, std::move(heldReports), {}, false, 0}, hold);
        heldReports.clear();
    }
}

void GuiHandOver::Append(const char* text, size_t length) {
    if (!length) return;
    std::unique_lock<std::mutex> hold(lock);
    std::string joined(text, length);
    if (!heldReports.empty()) {
        // The reports follow the end of the line they waited for.
        if (const void* end = std::memchr(text, '\n', length)) {
            joined.insert(static_cast<const char*>(end) - text + 1, heldReports);
            heldReports.clear();
        }
    }
    lineOpen = text[length - 1] != '\n';
    uint64_t ticket = Push(Item{Kind::Append, std::move(joined), {}, false, 0}, hold);
    // No print waits for its text to be appended: a round trip to the GUI
    // thread per print made tracing 75 times slower, and slowed a game that
    // refuses 30 writes a frame to a few frames a second, the GUI thread
    // busy appending line by line. The writer waits only when 1 MB is pending;
    // the GUI thread never waits here (it drains directly instead). What
    // must follow the text waits for it: the warning box is queued behind
    // it, and a run ends only once its text is shown (WaitShown).
    if (!wxThread::IsMain() && pendingText > kMaxPendingText) WaitServed(ticket, hold);
}

void GuiHandOver::WaitShown() {
    if (wxThread::IsMain()) {
        Drain();
        return;
    }
    std::unique_lock<std::mutex> hold(lock);
    WaitServed(nextTicket - 1, hold);
}

void GuiHandOver::Report(const char* text, size_t length) {
    if (!length) return;
    std::unique_lock<std::mutex> hold(lock);
    if (lineOpen) {
        heldReports.append(text, length);
        return;
    }
    lineOpen = text[length - 1] != '\n';
    Push(Item{Kind::Append, std::string(text, length), {}, false, 0}, hold);
}

void GuiHandOver::Show(bool visible) {
    std::unique_lock<std::mutex> hold(lock);
    // Served by the next drain, never here: the caller may hold
    // machineLock, under which no warning may be shown.
    Push(Item{Kind::Show, {}, {}, visible, 0}, hold);
}

void GuiHandOver::Warning(const char* caption, const char* text) {
    std::unique_lock<std::mutex> hold(lock);
    uint64_t ticket = Push(Item{Kind::Warning, text ? text : "", caption ? caption : "", false, 0}, hold);
    if (wxThread::IsMain()) {
        hold.unlock();
        Drain();
        return;
    }
    WaitServed(ticket, hold);
}

void GuiHandOver::Drain() {
    if (draining) return;
    draining = true;
    // What is pending now, at once: consecutive text is one item, so one
    // append however many prints it holds.
    std::deque<Item> batch;
    {
        std::lock_guard<std::mutex> hold(lock);
        batch.swap(items);
        if (!batch.empty()) lastDrain = std::chrono::steady_clock::now();
        for (const Item& item : batch)
            if (item.kind == Kind::Append) pendingText -= item.text.size();
    }
    for (Item& item : batch) {
        if (target) {
            switch (item.kind) {
            case Kind::Clear: target->ClearLog(); break;
            case Kind::Append: target->AppendLog(item.text); break;
            case Kind::Show: target->ShowLog(item.visible); break;
            case Kind::Warning:
                showingWarning = true;
                target->ShowWarning(item.caption, item.text);
                showingWarning = false;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            lastServed = item.ticket;
        }
        served.notify_all();
    }
    {
        // What came meanwhile waits for the next wake-up: a writer that
        // keeps up with the appends would otherwise hold the GUI thread here,
        // its windows never redrawn.
        std::unique_lock<std::mutex> hold(lock);
        if (items.empty())
            wakePosted = false;
        else
            PostWake(hold);
    }
    draining = false;
}
