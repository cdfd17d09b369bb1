#include "gui/hand_over.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <cstring>

#include "core/cpu2a03.h"

GuiHandOver& TheHandOver() {
    static GuiHandOver handOver;
    return handOver;
}

void GuiHandOver::SetTarget(Target* t) { target = t; }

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
    if (!wakePosted && wxTheApp) {
        wakePosted = true;
        // Drain through the one process-wide object, which outlives any
        // pending call.
        wxTheApp->CallAfter([] { TheHandOver().Drain(); });
    }
    return ticket;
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

void GuiHandOver::Append(const char* text, size_t length) { AppendText(text, length, false); }

void GuiHandOver::AppendBatched(const char* text, size_t length) { AppendText(text, length, true); }

void GuiHandOver::AppendText(const char* text, size_t length, bool batched) {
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
    // A print returns once its text is in the window, except for text that
    // floods it: a round trip to the GUI thread per print made tracing 75
    // times slower (40 KB of trace a second against 3 MB), and a program
    // running 100 undefined opcodes a frame lost a quarter of its frames.
    // So trace text and the lines an instruction can cause are batched, and
    // the writer waits only when 1 MB is pending. The GUI thread never
    // waits here: it drains directly instead.
    if (!batched) batched = Cpu2A03::IsTracing() != 0;
    if (!wxThread::IsMain() && (!batched || pendingText > kMaxPendingText)) WaitServed(ticket, hold);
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
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (items.empty()) {
                wakePosted = false;
                break;
            }
            item = std::move(items.front());
            items.pop_front();
            if (item.kind == Kind::Append) pendingText -= item.text.size();
        }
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
    draining = false;
}
