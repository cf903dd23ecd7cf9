/*
 * Counts finished frames from all workers under one mutex and, when drawing, rewrites the progress
 * line with the average rate since construction.
 */
#include "run_meter.h"

#include "report.h"

#include <windows.h>

#include <cstdio>

RunMeter::RunMeter(uint64_t frames, bool draw) : frames_(frames), draw_(draw), start_(GetTickCount64()) {}

RunMeter::~RunMeter() {
    // Nothing is cleared unless a line was drawn.
    if (shown_) ClearProgressLine();
}

void RunMeter::FrameDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!draw_) return;
    const double seconds = static_cast<double>(GetTickCount64() - start_) / 1000.0;
    // Zero elapsed ticks give rate 0, which picks the line without a time left and avoids dividing
    // by zero. With 10 of 40 frames done in 5 s: 2.00 frames/s, 15 s left.
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    char line[128];
    if (rate > 0)
        std::snprintf(line, sizeof line, "%llu/%llu frames, %.2f frames/s, %.0f s left",
                      static_cast<unsigned long long>(done_), static_cast<unsigned long long>(frames_), rate,
                      static_cast<double>(frames_ - done_) / rate);
    else
        std::snprintf(line, sizeof line, "%llu/%llu frames", static_cast<unsigned long long>(done_),
                      static_cast<unsigned long long>(frames_));
    ShowProgressLine(line);
    shown_ = true;
}
