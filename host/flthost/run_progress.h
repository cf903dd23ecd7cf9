// The progress of a run as the user sees it: the kit's progress window, with a bar on a terminal
// (report.h's progress line, which other lines never end up glued to) and every message of the
// filter for the message log when asked.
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

    // The abort rule of a run, shared by every worker's window: queries are counted over the whole
    // run, and the abortAt-th (0: never) sets stop, after which every query of every worker is
    // answered with an abort. Ctrl-C sets stop too, at the next query.
    void ShareAbortRule(std::atomic<uint64_t>* queries, uint64_t abortAt, std::atomic<bool>* stop);
    // Every message the filter sends, one line each, into the text that TakeLog hands over (a
    // frame's lines, written in frame order by the run).
    void LogToMemory() { memoryLog_ = true; }
    // One line of the run's own (a frame's number, a filter of the queue) among the messages.
    void Log(const std::string& line);
    std::string TakeLog() { return std::move(memory_); }
    void DrawBar(bool draw) { drawBar_ = draw; }

    // Before and after each Process call; label names the frame on the bar.
    void BeginFrame(const std::string& label);
    void EndFrame();

private:
    void OnMessage(const kit::Message& message);
    void Draw(bool force);
    void ClearBar();

    void Put(const char* text);

    // Before the window: the thread goes to the run's desktop first.
    struct OnRunDesktop {
        OnRunDesktop();
    } desktop_;
    kit::ProgressWindow window_;
    bool memoryLog_ = false;
    std::string memory_;
    std::atomic<uint64_t>* queries_ = nullptr;
    uint64_t abortAt_ = 0;
    std::atomic<bool>* stop_ = nullptr;
    bool drawBar_ = false;
    std::string label_;
    int64_t done_ = 0, total_ = 0;
    bool barShown_ = false;
    uint64_t lastDraw_ = 0;
    std::string lastBar_;
};
