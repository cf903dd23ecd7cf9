// The progress of a run as the user sees it: the kit's progress window, with a bar on a terminal
// and every message of the filter in the message log when asked.
#pragma once

#include "progress_window.h"

#include <cstdint>
#include <cstdio>
#include <string>

class RunProgress {
public:
    RunProgress();

    bool ok() const { return window_.ok(); }
    HWND handle() const { return window_.handle(); }
    // True once any abort query of the run was answered with an abort.
    bool aborted() const { return window_.aborted; }

    void AbortAtQuery(uint64_t n) { window_.AbortAtQuery(n); }
    void StopWhen(const std::atomic<bool>* stop) { window_.StopWhen(stop); }
    // Every message the filter sends, one line each, to this open file.
    void LogTo(FILE* log) { log_ = log; }
    void DrawBar(bool draw) { drawBar_ = draw; }

    // Before and after each Process call; label names the frame on the bar.
    void BeginFrame(const std::string& label);
    void EndFrame();

private:
    void OnMessage(const kit::Message& message);
    void Draw(bool force);
    void ClearBar();

    kit::ProgressWindow window_;
    FILE* log_ = nullptr;
    bool drawBar_ = false;
    std::string label_;
    int64_t done_ = 0, total_ = 0;
    bool barShown_ = false;
    uint64_t lastDraw_ = 0;
    std::string lastBar_;
};
