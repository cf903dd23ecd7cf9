/*
 * Compresses a logged sequence of host calls and messages into a short list of steps, then replays
 * it under the clock. The constructor makes one pass over the log, growing evenly spaced calls
 * into runs and evenly spaced runs into groups, and cuts both wherever a message was sent. Replay
 * walks the steps in order with a shared scratch buffer, and Reproduces runs the same replay with
 * logging on, comparing it with the messages and the hash kept from construction.
 */
#include "host_call_floor.h"

#include "timing.h"

#include <algorithm>
#include <limits>

namespace {

// An FNV-1a style hash taken over whole 64-bit words instead of bytes. Each step depends on the
// previous one, so the same calls in another order give a different result. It lets the object
// check a replay without keeping the full log.
uint64_t Hash(const HostCall* calls, int64_t count) {
    uint64_t hash = 14695981039346656037ull;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t words[4] = {calls[i].kind, calls[i].x, calls[i].y, calls[i].count};
        for (int64_t word : words) hash = (hash ^ static_cast<uint64_t>(word)) * 1099511628211ull;
    }
    return hash;
}

bool FitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// Makes m runs of n calls each and adds up what they return. Replay compares that sum with the
// number of calls, so a call must return exactly 1 for success.
template <class Call>
int64_t Walk(int32_t m, int32_t n, int64_t x, int64_t y, int32_t dx, int32_t dy, int32_t mx, int32_t my, int32_t count,
             Call call) {
    int64_t succeeded = 0;
    for (int32_t j = 0; j < m; ++j, x += mx, y += my) {
        // Every call's coordinates were logged as int, so each fits; the step past the last may not.
        int64_t cx = x, cy = y;
        for (int32_t i = 0; i < n; ++i, cx += dx, cy += dy)
            succeeded += call(static_cast<int>(cx), static_cast<int>(cy), count);
    }
    return succeeded;
}

}  // namespace

void KeepMessages(kit::ProgressWindow& window, std::vector<SentMessage>* messages) {
    window.onMessage = nullptr;
    // The handler keeps the raw pointer, so the vector must outlive it: call again with null
    // before the vector goes away.
    if (messages)
        window.onMessage = [messages](const kit::Message& message) {
            if (message.id == PROGRESS_MESSAGE || message.id == ABORT_QUERY_MESSAGE)
                messages->push_back({message, BitmapProbe::LoggedCalls()});
        };
}

// Builds the steps greedily in one pass. Reading a block 4 wide and 2 high pixel by pixel gives a
// run n=4, dx=1 from (0,0); the call at (0,1) breaks it and opens a second run of the same shape,
// which joins the first as m=2, mx=0, my=1. Eight calls become one step.
HostCallFloor::HostCallFloor(const std::vector<HostCall>& calls, const std::vector<SentMessage>& messages)
    : messages_(messages),
      callHash_(Hash(calls.data(), static_cast<int64_t>(calls.size()))),
      calls_(static_cast<int64_t>(calls.size())) {
    Step run{}, group{};
    bool runOpen = false, groupOpen = false;
    int32_t widest = 1;
    auto closeGroup = [&] {
        if (groupOpen) steps_.push_back(group);
        groupOpen = false;
    };
    // A run joins the open group when it has the group's shape and starts one group step further.
    auto closeRun = [&] {
        if (!runOpen) return;
        runOpen = false;
        const bool sameShape = groupOpen && group.kind == run.kind && group.count == run.count && group.n == run.n &&
                               group.dx == run.dx && group.dy == run.dy;
        // With only one run in the group its step is still free, so the second run defines it.
        // Later runs must land exactly on x + m * mx and y + m * my, computed in 64 bits so that
        // the product cannot overflow.
        if (sameShape && group.m == 1) {
            const int64_t mx = int64_t{run.x} - group.x, my = int64_t{run.y} - group.y;
            if (FitsInt32(mx) && FitsInt32(my)) {
                group.mx = static_cast<int32_t>(mx);
                group.my = static_cast<int32_t>(my);
                group.m = 2;
                return;
            }
        } else if (sameShape && int64_t{group.x} + int64_t{group.m} * group.mx == run.x &&
                   int64_t{group.y} + int64_t{group.m} * group.my == run.y && group.m < INT32_MAX) {
            ++group.m;
            return;
        }
        closeGroup();
        group = run;
        groupOpen = true;
    };
    // Emits the messages sent before the call with this index, that is, those logged with a count
    // up to it. The open run and group are closed first so that their calls stay ahead of the
    // messages; when nothing is due they stay open and can go on growing.
    auto sendMessagesUpTo = [&](int64_t call, size_t& next) {
        const size_t first = next;
        while (next < messages.size() && messages[next].call <= call) ++next;
        if (next == first) return;
        closeRun();
        closeGroup();
        // A message step reuses x as the index of its first message and n as the number of
        // messages.
        steps_.push_back(
            {kMessages, 0, static_cast<int32_t>(first), 0, 0, 0, static_cast<int32_t>(next - first), 1, 0, 0});
    };

    size_t nextMessage = 0;
    for (int64_t i = 0; i < calls_; ++i) {
        sendMessagesUpTo(i, nextMessage);
        const HostCall& call = calls[static_cast<size_t>(i)];
        widest = std::max(widest, call.count);
        if (runOpen && run.kind == call.kind && run.count == call.count && run.n < INT32_MAX) {
            const int64_t dx = int64_t{call.x} - run.x, dy = int64_t{call.y} - run.y;
            // The second call sets the run's step, whatever its direction. An offset too large for
            // int32_t falls through and starts a new run instead.
            if (run.n == 1 && FitsInt32(dx) && FitsInt32(dy)) {
                run.dx = static_cast<int32_t>(dx);
                run.dy = static_cast<int32_t>(dy);
                run.n = 2;
                continue;
            }
            if (run.n > 1 && dx == int64_t{run.n} * run.dx && dy == int64_t{run.n} * run.dy) {
                ++run.n;
                continue;
            }
        }
        closeRun();
        run = {call.kind, call.count, call.x, call.y, 0, 0, 1, 1, 0, 0};
        runOpen = true;
    }
    closeRun();
    closeGroup();
    // The largest possible index collects the messages sent after the last call.
    sendMessagesUpTo(std::numeric_limits<int64_t>::max(), nextMessage);
    // All replayed calls share this buffer, so it must hold the widest one.
    buffer_.resize(static_cast<size_t>(widest) + 1);
}

double HostCallFloor::Replay(Bitmap* bitmap, kit::ProgressWindow& progress) const {
    const HWND window = progress.handle();
    PixelStore* store = bitmap->Store();
    BMM_Color_64* buffer = buffer_.data();
    auto read = [store, buffer](int x, int y, int n) { return store->ReadPixelRun(x, y, n, buffer); };
    auto readAlt = [store, buffer](int x, int y, int n) { return store->ReadPixelRunAlt(x, y, n, buffer); };
    auto write = [bitmap, buffer](int x, int y, int n) { return bitmap->PutPixels(x, y, n, buffer); };
    int32_t abortFlag = 0;
    int64_t succeeded = 0;

    const double start = Now();
    for (const Step& s : steps_) {
        switch (s.kind) {
            case HostCall::Read: succeeded += Walk(s.m, s.n, s.x, s.y, s.dx, s.dy, s.mx, s.my, s.count, read); break;
            case HostCall::ReadAlt:
                succeeded += Walk(s.m, s.n, s.x, s.y, s.dx, s.dy, s.mx, s.my, s.count, readAlt);
                break;
            case HostCall::Write: succeeded += Walk(s.m, s.n, s.x, s.y, s.dx, s.dy, s.mx, s.my, s.count, write); break;
            default:
                for (int32_t i = s.x; i < s.x + s.n; ++i) {
                    const kit::Message& message = messages_[static_cast<size_t>(i)].message;
                    // The logged pointer of an abort query belonged to the filter's own run, so
                    // the replay passes a flag of its own.
                    const LPARAM lParam =
                        message.id == ABORT_QUERY_MESSAGE ? reinterpret_cast<LPARAM>(&abortFlag) : message.lParam;
                    SendMessageA(window, message.id, message.wParam, lParam);
                }
        }
    }
    const double elapsed = Now() - start;
    return succeeded == calls_ ? elapsed : -1;
}

bool HostCallFloor::Reproduces(Bitmap* bitmap, kit::ProgressWindow& window, std::vector<HostCall>& log) const {
    // A replay can log up to calls_ entries, so a smaller buffer is refused before anything runs.
    if (static_cast<int64_t>(log.size()) < calls_) return false;
    std::vector<SentMessage> sent;
    sent.reserve(messages_.size());
    BitmapProbe::LogCalls(bitmap, log.data(), static_cast<int64_t>(log.size()));
    KeepMessages(window, &sent);
    const bool replayed = Replay(bitmap, window) >= 0;
    KeepMessages(window, nullptr);
    const int64_t logged = BitmapProbe::LoggedCalls();
    BitmapProbe::LogCalls(nullptr, nullptr, 0);
    // The count is compared before hashing, which keeps Hash within the entries that were logged.
    return replayed && logged == calls_ && Hash(log.data(), logged) == callHash_ && sent == messages_;
}
