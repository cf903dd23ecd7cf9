// One progress line for a sequence on a terminal: frames done, frames a second, time left.
#pragma once

#include <cstdint>
#include <mutex>

class RunMeter {
public:
    RunMeter(uint64_t frames, bool draw);
    ~RunMeter();
    void FrameDone();

private:
    uint64_t frames_, done_ = 0;
    bool draw_, shown_ = false;
    uint64_t start_;
    std::mutex mutex_;
};
