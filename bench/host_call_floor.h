// The host-call floor of one case: the filter's own host calls and messages, in the filter's own
// order and with the same arguments, replayed with no work between them. Made from the stand-in
// bitmap's call log of one Process; calls that step evenly (along a row, down a block) are kept as
// runs of runs, so that the replay walks them with two loops, as a filter does, not through the log.
#pragma once

#include "bmm_host.h"
#include "bmm_probe.h"
#include "progress_window.h"

#include <cstdint>
#include <vector>

// One message as the filter sent it, after `call` host calls on the logged bitmap.
struct SentMessage {
    kit::Message message;
    int64_t call;
    bool operator==(const SentMessage&) const = default;
};

// Keeps every message `window` is sent from now in `messages`, with its place among the logged
// calls (null: stop keeping them).
void KeepMessages(kit::ProgressWindow& window, std::vector<SentMessage>* messages);

class HostCallFloor {
public:
    // `calls` and `messages` of one Process, as logged.
    HostCallFloor(const std::vector<HostCall>& calls, const std::vector<SentMessage>& messages);

    // Replays every call on `bitmap` and every message to `window`. Milliseconds, or a negative value
    // when a call failed.
    double Replay(Bitmap* bitmap, kit::ProgressWindow& window) const;

    // Replays with the log on and compares: true when the replay makes exactly the logged calls and
    // sends exactly the logged messages. `log` is the buffer of the filter's log, overwritten.
    bool Reproduces(Bitmap* bitmap, kit::ProgressWindow& window, std::vector<HostCall>& log) const;

    size_t Steps() const { return steps_.size(); }

private:
    enum : int32_t { kMessages = 3 };  // beside HostCall::Kind
    struct Step {
        int32_t kind;          // HostCall::Kind, or kMessages
        int32_t count;         // pixels per call
        int32_t x, y, dx, dy;  // the first call, and the step from one call to the next
        int32_t n;             // calls in a run; messages: how many, from messages_[x]
        int32_t m, mx, my;     // runs, and the step from one run's first call to the next
    };
    std::vector<Step> steps_;
    std::vector<SentMessage> messages_;
    uint64_t callHash_ = 0;
    int64_t calls_ = 0;
    mutable std::vector<BMM_Color_64> buffer_;
};
