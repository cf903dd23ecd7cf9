// The message log of a run whose frames finish in any order: each frame's lines, in frame order,
// on disk before that frame's output is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class OrderedLog {
public:
    explicit OrderedLog(FILE* file) : file_(file) {}
    // The lines of the index-th frame of the run: waits until every earlier frame's lines are in,
    // writes and flushes them. False when the file did not take them (this one or an earlier one's).
    // Every frame handed out must come here once, even with no lines.
    bool Commit(size_t index, const std::string& text);

private:
    FILE* file_;
    size_t next_ = 0;
    bool failed_ = false;
    std::mutex mutex_;
    std::condition_variable turn_;
};
