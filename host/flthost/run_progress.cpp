/*
 * Turns what the filter sends to the progress window into log lines, a terminal bar and the run's
 * abort decision. The window passes its messages to OnMessage, which adds a line to memory_ when
 * logging is on and, for a progress message, stores position and total before Draw. The query
 * counter and the stop flag belong to the caller and are held as plain pointers, so they must
 * outlive their use here.
 */
#include "run_progress.h"

#include "hidden_desktop.h"
#include "interrupt.h"
#include "report.h"

#include <algorithm>

RunProgress::OnRunDesktop::OnRunDesktop() { EnterRunDesktop(); }

RunProgress::RunProgress() {
    window_.onMessage = [this](const kit::Message& message) { OnMessage(message); };
}

void RunProgress::ShareAbortRule(std::atomic<uint64_t>* queries, uint64_t abortAt, std::atomic<bool>* stop) {
    queries_ = queries;
    abortAt_ = abortAt;
    stop_ = stop;
    window_.StopWhen(stop);
}

void RunProgress::Put(const char* text) {
    if (memoryLog_) memory_.append(text);
}

void RunProgress::Log(const std::string& line) { Put((line + "\n").c_str()); }

void RunProgress::BeginFrame(const std::string& label) {
    label_ = label;
    // An empty last text lets a new frame's bar be drawn even when it reads the same as the one
    // just cleared.
    lastBar_.clear();
}

void RunProgress::EndFrame() { ClearBar(); }

void RunProgress::OnMessage(const kit::Message& m) {
    char line[96];
    if (m.id == ABORT_QUERY_MESSAGE) {
        // Decided here, before the window answers this very query.
        if (stop_ && (Interrupted() || (queries_ && abortAt_ && ++*queries_ >= abortAt_))) stop_->store(true);
        Put("abort\n");
        return;
    }
    if (m.id != PROGRESS_MESSAGE) {
        std::snprintf(line, sizeof line, "message %u %lld %lld\n", m.id, static_cast<long long>(m.wParam),
                      static_cast<long long>(m.lParam));
        Put(line);
        return;
    }
    std::snprintf(line, sizeof line, "progress %llu %lld\n", static_cast<unsigned long long>(m.wParam),
                  static_cast<long long>(m.lParam));
    Put(line);
    done_ = static_cast<int64_t>(m.wParam);
    total_ = static_cast<int64_t>(m.lParam);
    Draw(false);
}

// Redrawn only when the text changes, and at most about eight times a second.
void RunProgress::Draw(bool force) {
    if (!drawBar_) return;
    const uint64_t now = GetTickCount64();
    // ClearBar resets barShown_, so a frame's first bar skips the wait. An update dropped here
    // still left done_ and total_ stored for the next draw.
    if (!force && barShown_ && now - lastDraw_ < 125) return;
    constexpr int kWidth = 30;
    std::string bar = label_;
    bar.append(" [");
    if (total_ > 0) {
        // 50 of 200 gives 0.25: 7 marks, 23 dots and 25%. The clamp keeps both append counts from
        // going negative.
        const double fraction = std::clamp(static_cast<double>(done_) / static_cast<double>(total_), 0.0, 1.0);
        const int filled = static_cast<int>(fraction * kWidth);
        bar.append(filled, '#').append(kWidth - filled, '.').append("] ");
        bar.append(std::to_string(static_cast<int>(fraction * 100))).append("%");
    } else {
        // A total of 0 (a frame of one row, say) has no fraction: show the position alone.
        bar.append(kWidth, '#').append("] at ").append(std::to_string(done_));
    }
    if (bar == lastBar_ && !force) return;
    ShowProgressLine(bar);
    lastBar_ = bar;
    barShown_ = true;
    lastDraw_ = now;
}

void RunProgress::ClearBar() {
    if (!barShown_) return;
    ClearProgressLine();
    barShown_ = false;
}
