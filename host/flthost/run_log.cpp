/*
 * Workers take turns here by frame index to append to one file.
 */
#include "run_log.h"

bool OrderedLog::Commit(size_t index, const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_.wait(lock, [&] { return next_ == index; });
    if (!failed_ && !text.empty())
        failed_ = std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0 || std::ferror(file_);
    // Moves on after a failure too, or later frames would wait forever.
    ++next_;
    turn_.notify_all();
    return !failed_;
}
