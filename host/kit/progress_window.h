// The progress window a host hands to Process: a real message-only window that answers the filter's
// two messages, counts and (when asked) records them, and answers abort queries by a rule.
#pragma once

#include "host_image.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace kit {

// One message sent to the window. Abort queries keep their wParam only: the flag's address says nothing.
struct Message {
    UINT id;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Message&) const = default;
};

// The window belongs to the thread that makes it, and the filter sends to it from that thread, so
// each worker thread has its own window and filter; nothing in here is shared between windows.
class ProgressWindow {
public:
    ProgressWindow();
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    HWND handle() const { return window_; }
    bool ok() const { return window_ != nullptr; }

    // The abort rule: the k-th abort query (1-based, counted in queries) and every later one are
    // answered with an abort. kNever never, kAlways every query.
    static constexpr uint64_t kNever = 0;
    static constexpr uint64_t kAlways = 1;
    void AbortAtQuery(uint64_t k) { abortAt_ = k; }
    // Every query after *stop became true is answered with an abort as well (a stop for the whole
    // run: Ctrl-C, or another worker's abort). The flag outlives the window.
    void StopWhen(const std::atomic<bool>* stop) { stop_ = stop; }
    // Keep every progress report and abort query in messages (off: counted only).
    void Record(bool on) { record_ = on; }

    // Called for every private message (WM_USER up to the registered range) before it is answered.
    std::function<void(const Message&)> onMessage;

    std::vector<Message> messages;
    uint64_t reports = 0;             // progress reports
    uint64_t queries = 0;             // abort queries
    uint64_t queriesWithoutFlag = 0;  // abort queries whose flag pointer was null
    // True once a query was answered with an abort. Answering "carry on" leaves the flag alone:
    // only the filter clears it.
    bool aborted = false;

private:
    static LRESULT CALLBACK Procedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT Handle(UINT id, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    uint64_t abortAt_ = kNever;
    const std::atomic<bool>* stop_ = nullptr;
    bool record_ = false;
};

}  // namespace kit
