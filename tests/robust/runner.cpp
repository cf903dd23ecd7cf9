// Running one case on a loaded plug-in, as the host would, and checking what came out against the
// model and against the rules that hold whatever the settings.
#include "robust.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

namespace robust {
namespace {

// The state of the run in progress, for the progress window's procedure (one run per thread).
struct Recording {
    // Not owned: RunOnce destroys the bitmap when it returns, so this pointer must not be followed
    // afterwards. The checks work on copies.
    Bitmap* bitmap = nullptr;
    // The number of the query to answer with an abort, counted from 1; 0 means none.
    int64_t abortAt = 0;
    int64_t queries = 0;
    std::vector<Sent> messages;
    // Set when a query carried a null pointer. It is noted here and reported by GeneralRules,
    // since the window procedure has no way to fail the case itself.
    bool nullFlag = false;
    // The frame and the call counts at the first query answered with an abort.
    bool aborted = false;
    std::vector<BMM_Color_64> atAbort;
    HostCallCounts countsAtAbort{};
    // Counts the aborted query too, which is already in the list when this is taken; it is
    // therefore also the index of the first message that came later.
    size_t messagesAtAbort = 0;
};
// Null outside RunOnce, so messages that come while the window is created or destroyed go to the
// default procedure. Being per thread, it needs the window and the run on the same thread.
thread_local Recording* Current = nullptr;

// A bitmap without pixels gives an empty vector. The count must not exceed the pixels of the
// store.
std::vector<BMM_Color_64> PixelsOf(Bitmap* bitmap, size_t count) {
    const BMM_Color_64* first = BitmapHost::Pixels(bitmap);
    return first ? std::vector<BMM_Color_64>(first, first + count) : std::vector<BMM_Color_64>{};
}

// Stands in for the host's progress window: records each progress message and abort query together
// with the host calls made so far, and sets the flag of the query when the case asks for an abort.
LRESULT CALLBACK RecordingProcedure(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
    Recording* r = Current;
    if (!r || (id != PROGRESS_MESSAGE && id != ABORT_QUERY_MESSAGE)) return DefWindowProcA(window, id, wParam, lParam);
    const HostCallCounts counts = BitmapProbe::Counts(r->bitmap);
    // For an abort query lParam is the address of the flag, which may differ from run to run; 0 is
    // stored so that two runs and the model can be compared. The call counts fix where each
    // message falls among the reads and writes.
    r->messages.push_back(
        {id, wParam, id == PROGRESS_MESSAGE ? lParam : 0, counts.reads, counts.readAlts, counts.writes});
    if (id == ABORT_QUERY_MESSAGE) {
        ++r->queries;
        if (!lParam) {
            r->nullFlag = true;
        } else if (r->abortAt > 0 && r->queries >= r->abortAt) {
            *reinterpret_cast<int32_t*>(lParam) = 1;
            // From abortAt on, each query is answered with an abort, but the snapshot is taken at
            // the first. Taking it again would hide writes made after the abort.
            if (!r->aborted) {
                r->aborted = true;
                r->countsAtAbort = counts;
                r->messagesAtAbort = r->messages.size();
                // A bitmap may come without a store; the snapshot then stays empty.
                const PixelStore* store = r->bitmap ? r->bitmap->Store() : nullptr;
                if (store)
                    r->atAbort = PixelsOf(r->bitmap, static_cast<size_t>(store->Description().Width()) *
                                                         store->Description().Height());
            }
        }
    }
    return 0;
}

struct BitmapDeleter {
    void operator()(Bitmap* bitmap) const { BitmapHost::Destroy(bitmap); }
};
using BitmapPtr = std::unique_ptr<Bitmap, BitmapDeleter>;

// Builds a new bitmap for each run, so a second run starts from the same frame as the first. The
// result is null for a case without a source, and also when the bitmap cannot be created.
BitmapPtr MakeBitmap(const Case& c, const FrameData& data) {
    if (c.frame == FrameKind::NoSource) return nullptr;
    if (c.frame == FrameKind::NoStore) return BitmapPtr(BitmapHost::CreateWithoutStore());
    // The sides are narrowed to 16 bits, so a case must keep them within 0 to 65535.
    BitmapPtr bitmap(BitmapHost::Create(static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height)));
    if (!bitmap) return nullptr;
    std::copy(data.pixels.begin(), data.pixels.end(), BitmapHost::Pixels(bitmap.get()));
    if (c.objectChannel)
        std::copy(data.objectIds.begin(), data.objectIds.end(), BitmapHost::AddObjectChannel(bitmap.get()));
    if (c.materialChannel)
        std::copy(data.materialIds.begin(), data.materialIds.end(), BitmapHost::AddMaterialChannel(bitmap.get()));
    // Faults are set last, when the frame and its channels are already filled in.
    BitmapProbe::SetFaults(bitmap.get(), PlanOf(c));
    return bitmap;
}

struct FilterDeleter {
    void operator()(ImageFilter* filter) const { delete filter; }
};

std::ostream& operator<<(std::ostream& out, const Sent& m) {
    if (m.id == PROGRESS_MESSAGE) out << "progress(" << m.wParam << ", " << m.lParam << ")";
    else out << "abort-query";
    return out << " after " << m.reads << " reads, " << m.readAlts << " alt reads, " << m.writes << " writes";
}

std::ostream& operator<<(std::ostream& out, const BMM_Color_64& p) {
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// Compares the bytes of all four channels, alpha included.
bool Same(const BMM_Color_64& a, const BMM_Color_64& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first differing pixel, as text; empty when the frames agree.
std::string FrameDifference(const std::vector<BMM_Color_64>& got, const std::vector<BMM_Color_64>& want, int width,
                            const char* what) {
    // Checked first, since the loop below indexes both frames with the same i.
    if (got.size() != want.size()) return std::string(what) + ": frame sizes differ";
    for (size_t i = 0; i < got.size(); ++i)
        if (!Same(got[i], want[i])) {
            std::ostringstream out;
            // Index 23 in a frame 9 wide is pixel (5, 2). Callers pass width 0 for a case without
            // a store, and the test keeps that from dividing by zero.
            out << what << ": pixel (" << (width ? i % width : 0) << ", " << (width ? i / width : 0) << ") is "
                << got[i] << ", should be " << want[i];
            return out.str();
        }
    return {};
}

// Reports the first message that differs and, when the shorter list agrees throughout, the first
// extra or missing one. Empty means the lists are equal.
std::string MessageDifference(const std::vector<Sent>& got, const std::vector<Sent>& want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (!(got[i] == want[i])) {
            std::ostringstream out;
            out << "message " << i << " is " << got[i] << ", should be " << want[i];
            return out.str();
        }
    if (got.size() == want.size()) return {};
    std::ostringstream out;
    out << got.size() << " messages, should be " << want.size();
    // The lists agree up to n, so the longer one has its first surplus entry at index n.
    if (got.size() > n) out << "; the first extra is " << got[n];
    else out << "; the first missing is " << want[n];
    return out.str();
}

const char* CallName(HostCall::Kind kind) {
    return kind == HostCall::Read ? "ReadPixelRun" : kind == HostCall::ReadAlt ? "ReadPixelRunAlt" : "PutPixels";
}

std::ostream& operator<<(std::ostream& out, const HostCall& call) {
    return out << CallName(call.kind) << "(" << call.x << ", " << call.y << ", " << call.count << ")";
}

// Works like MessageDifference, on the order and the arguments of the calls.
std::string CallDifference(const std::vector<HostCall>& got, const std::vector<HostCall>& want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (!(got[i] == want[i])) {
            std::ostringstream out;
            out << "host call " << i << " is " << got[i] << ", should be " << want[i];
            return out.str();
        }
    if (got.size() == want.size()) return {};
    std::ostringstream out;
    out << got.size() << " host calls, should be " << want.size();
    if (got.size() > n) out << "; the first extra is " << got[n];
    else out << "; the first missing is " << want[n];
    return out.str();
}

std::string CountDifference(const Outcome& got, const Outcome& want) {
    if (got.reads == want.reads && got.readAlts == want.readAlts && got.writes == want.writes) return {};
    std::ostringstream out;
    out << "host calls: " << got.reads << " reads, " << got.readAlts << " alt reads, " << got.writes
        << " writes; should be " << want.reads << ", " << want.readAlts << ", " << want.writes;
    return out.str();
}

// Everything the checks need, copied out of the bitmap so that it can still be used after the
// bitmap is gone.
struct Run {
    Outcome outcome;
    Recording recording;
    std::vector<uint16_t> objectIds;
    std::vector<uint8_t> materialIds;
};

// One pass as the host would make it: build the bitmap, attach the recorders, set the source,
// process, and copy the results out before the bitmap is destroyed. The filter belongs to the
// caller and can be used for another run.
Run RunOnce(const Case& c, const FrameData& data, ImageFilter& filter, HWND window) {
    Run run;
    BitmapPtr bitmap = MakeBitmap(c, data);
    Recording& r = run.recording;
    r.bitmap = bitmap.get();
    r.abortAt = c.fault == FaultKind::AbortAtQuery ? c.faultAt : 0;
    // The window procedure writes through this pointer during Process. It refers to a member of
    // the local run, so it is reset before the function returns.
    Current = &r;
    // Room for every call a filter may make on the frame: per-pixel reads and writes, and per-row runs.
    std::vector<HostCall> log(bitmap ? 2 * data.pixels.size() + 4 * static_cast<size_t>(c.height) + 64 : 0);
    // The log gets its full size before the run, so its memory does not move while calls are
    // recorded. A frame of 9 by 7 pixels gets 2 * 63 + 4 * 7 + 64 = 218 entries.
    BitmapProbe::LogCalls(bitmap.get(), log.data(), static_cast<int64_t>(log.size()));
    filter.SetSource(bitmap.get());
    run.outcome.result = filter.Process(window);
    // The filter lives longer than this bitmap and must not keep a pointer to it.
    filter.SetSource(nullptr);
    // Read while the log is still attached; the next line detaches it.
    const int64_t logged = bitmap ? BitmapProbe::LoggedCalls() : 0;
    BitmapProbe::LogCalls(nullptr, nullptr, 0);
    // Cuts the log to the entries filled in. The minimum keeps resize from growing the vector with
    // made-up calls if more were counted than fit.
    log.resize(static_cast<size_t>(std::min<int64_t>(logged, static_cast<int64_t>(log.size()))));
    run.outcome.calls = std::move(log);
    Current = nullptr;
    run.outcome.messages = r.messages;
    if (bitmap) {
        const HostCallCounts counts = BitmapProbe::Counts(bitmap.get());
        run.outcome.reads = counts.reads;
        run.outcome.readAlts = counts.readAlts;
        run.outcome.writes = counts.writes;
        run.outcome.pixels = PixelsOf(bitmap.get(), data.pixels.size());
        // A channel that is absent leaves its vector empty. GeneralRules compares it with the
        // frame data, which therefore has to be empty for that channel as well.
        if (const uint16_t* ids = BitmapHost::ObjectChannel(bitmap.get()))
            run.objectIds.assign(ids, ids + data.objectIds.size());
        if (const uint8_t* ids = BitmapHost::MaterialChannel(bitmap.get()))
            run.materialIds.assign(ids, ids + data.materialIds.size());
    }
    return run;
}

// The index in the call log of the first call the injected fault made fail; -1 when none did.
int64_t FailedCall(const Case& c, const std::vector<HostCall>& calls) {
    // Grows just for calls of the kind the fault names, because the increment stands behind the
    // kind test. With WriteAtCall 3 and the calls read, write, write, read, write, the result is
    // index 4.
    int64_t seen = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const HostCall& call = calls[i];
        const bool read = call.kind == HostCall::Read, alt = call.kind == HostCall::ReadAlt,
                   write = call.kind == HostCall::Write;
        switch (c.fault) {
            case FaultKind::ReadAtCall:
                if (read && ++seen == c.faultAt) return static_cast<int64_t>(i);
                break;
            case FaultKind::ReadAltAtCall:
                if (alt && ++seen == c.faultAt) return static_cast<int64_t>(i);
                break;
            case FaultKind::WriteAtCall:
                if (write && ++seen == c.faultAt) return static_cast<int64_t>(i);
                break;
            // For the row kinds, the first call of that kind on the row is the one that failed.
            case FaultKind::ReadAtRow:
                if (read && call.y == c.faultAt) return static_cast<int64_t>(i);
                break;
            case FaultKind::ReadAltAtRow:
                if (alt && call.y == c.faultAt) return static_cast<int64_t>(i);
                break;
            case FaultKind::WriteAtRow:
                if (write && call.y == c.faultAt) return static_cast<int64_t>(i);
                break;
            // No fault, or an abort, which makes no host call fail.
            default: return -1;
        }
    }
    return -1;
}

// What holds whatever the settings: 0 or 1, messages in pairs, and nothing after an abort or a failure.
std::string GeneralRules(const Case& c, const FrameData& data, const Run& run) {
    // These rules use what was recorded and not the model, so they hold for each tier. The first
    // one broken is returned as text; empty means all were kept.
    const Outcome& o = run.outcome;
    std::ostringstream out;
    if (o.result != 0 && o.result != 1) {
        out << "Process returned " << o.result;
        return out.str();
    }
    if (run.recording.nullFlag) return "an abort query came without a flag";
    // Even indexes must be progress and odd ones abort queries. A last progress message without
    // its query passes here.
    for (size_t i = 0; i < o.messages.size(); ++i)
        if (o.messages[i].id != (i % 2 == 0 ? PROGRESS_MESSAGE : ABORT_QUERY_MESSAGE)) {
            out << "message " << i << " breaks the progress / abort-query pairs: " << o.messages[i];
            return out.str();
        }
    const Recording& r = run.recording;
    if (r.aborted) {
        if (o.result != 0) return "Process returned 1 after an abort";
        // Ambient's analysis pass hands the set flag to the apply pass, whose first query ends it.
        const bool analysis =
            c.filter == Filter::Ambient && static_cast<int64_t>(r.messagesAtAbort) <= 2 * int64_t{c.height};
        // The analysis pass sends one pair per row, so with a height of 7 messages 1 to 14 can
        // belong to it. An abort at message 14 allows one more pair, 16 in all; an abort at
        // message 16 allows none.
        const size_t allowed = r.messagesAtAbort + (analysis ? 2 : 0);
        if (o.messages.size() > allowed) {
            out << "message " << allowed << " came after the abort: " << o.messages[allowed];
            return out.str();
        }
        // The allowance above is for messages alone: no write may follow the abort, not even in
        // Ambient.
        if (o.writes != r.countsAtAbort.writes) {
            out << o.writes - r.countsAtAbort.writes << " writes after the abort";
            return out.str();
        }
        const int width = c.frame == FrameKind::Store ? c.width : 0;
        // Catches a frame that changed without a counted write.
        if (std::string d = FrameDifference(o.pixels, r.atAbort, width, "after the abort"); !d.empty()) return d;
    }
    // Found from the log of the run itself, so a fault planned for a call that was never made asks
    // nothing here.
    if (const int64_t failed = FailedCall(c, o.calls); failed >= 0) {
        const bool write = o.calls[static_cast<size_t>(failed)].kind == HostCall::Write;
        // Ambient does not look at its writes, and goes on to the apply pass after a failed analysis read.
        const bool ambientGoesOn =
            c.filter == Filter::Ambient && o.calls[static_cast<size_t>(failed)].kind != HostCall::ReadAlt;
        // A failed write in Ambient may end in either result; any other failed call must give 0.
        if (!(c.filter == Filter::Ambient && write) && o.result != 0) return "Process returned 1 after a failed call";
        if (!ambientGoesOn) {
            // The index counts from 0, so when the failed call is the last one the log holds
            // failed + 1 entries.
            if (static_cast<int64_t>(o.calls.size()) != failed + 1) {
                out << "host call " << failed + 1 << " came after the failed call " << failed;
                return out.str();
            }
            // At most failed calls come before a message sent ahead of the failure. With the
            // failure at index 4, a message that follows 4 calls is in order and one that follows
            // 5 is too late.
            for (const Sent& m : o.messages)
                if (m.reads + m.readAlts + m.writes > failed) {
                    out << "a message after the failed call: " << m;
                    return out.str();
                }
        }
    }
    // Filters may read the id channels but not change them; this is checked for each case that
    // gets this far.
    if (run.objectIds != data.objectIds || run.materialIds != data.materialIds) return "a G-buffer channel changed";
    return {};
}

// The general rules come first, so a case that breaks them is reported that way and does not enter
// the coverage. The model then says how closely the outcome can be judged.
std::string Check(const Case& c, const FrameData& data, const Run& run, Coverage* coverage) {
    if (std::string general = GeneralRules(c, data, run); !general.empty()) return general;
    const Expectation e = Model(c, data);
    if (coverage) {
        ++coverage->tiers[static_cast<int>(e.tier)];
        if (run.recording.aborted) ++coverage->abortsFired;
        if (run.outcome.result == 1) ++coverage->succeeded;
        const Outcome& m = e.outcome;
        // Judged by the model's outcome and not by the run. A result of 0 counts as a fault that
        // fired; Ambient can succeed in spite of one, so there an expected write is enough.
        if (c.fault != FaultKind::None && c.fault != FaultKind::AbortAtQuery &&
            (m.result == 0 || (c.filter == Filter::Ambient && m.writes > 0)))
            ++coverage->faultsFired;
    }
    const Outcome& o = run.outcome;
    const Outcome& want = e.outcome;
    const int width = c.frame == FrameKind::Store ? c.width : 0;
    std::ostringstream out;
    switch (e.tier) {
        case Tier::Exact:
        case Tier::WrittenPixels:
            if (o.result != want.result) {
                out << "Process returned " << o.result << ", should be " << want.result;
                return out.str();
            }
            // Messages, then totals, then single calls: a wrong number of calls is reported as
            // totals before the lists are compared entry by entry.
            if (std::string d = MessageDifference(o.messages, want.messages); !d.empty()) return d;
            if (std::string d = CountDifference(o, want); !d.empty()) return d;
            if (std::string d = CallDifference(o.calls, want.calls); !d.empty()) return d;
            // At this tier each pixel must match the model. The loop below serves WrittenPixels,
            // where the model knows which pixels may change but not their new colour.
            if (e.tier == Tier::Exact) return FrameDifference(o.pixels, want.pixels, width, "frame");
            for (size_t i = 0; i < o.pixels.size(); ++i) {
                const BMM_Color_64 before = data.pixels[i];
                // A pixel that may change must keep its alpha, and its colour is free; any other
                // pixel must keep all four channels.
                if (e.mayChange[i] ? o.pixels[i].a == before.a : Same(o.pixels[i], before)) continue;
                out << "pixel (" << i % width << ", " << i / width << ") is " << o.pixels[i] << ", was " << before
                    << (e.mayChange[i] ? ": its alpha changed" : ": the filter may not change it");
                return out.str();
            }
            return {};
        // Just the frame is compared here; the result and the messages have passed the general
        // rules and are not held against the model.
        case Tier::Unchanged: return FrameDifference(o.pixels, data.pixels, width, "the frame should stay unchanged");
        case Tier::General: return {};
    }
    return {};
}

}  // namespace

// Has to be called on the thread that will run the cases, since the procedure finds its recording
// through a thread-local pointer.
HWND CreateRecordingWindow() {
    // A class name can be registered once per process, and each test makes its own window, so the
    // registration sits in a static initialiser.
    static const ATOM registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &RecordingProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "KorvoRobustProgress";
        return RegisterClassA(&windowClass);
    }();
    (void)registered;
    // A message-only window: it is never shown but still receives messages sent to it. The class
    // name must match the registered one.
    return CreateWindowExA(0, "KorvoRobustProgress", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

// Takes one filter through its whole life: create, load, process, save and, for cases without a
// fault, process again. Returns the first failure as text, or an empty string.
std::string RunCase(const Case& c, ImageFilterFactory& factory, HWND window, Coverage* coverage) {
    std::unique_ptr<ImageFilter, FilterDeleter> filter(factory.Create());
    if (!filter) return "CreateFilter gave no filter";
    // The filter gets a copy, so the block in the case stays as it was drawn and can serve below
    // as the reference for the saved one.
    std::vector<uint8_t> block = c.block;
    // Compared before loading, because LoadSettings gets no length and would read past a block
    // that is too short.
    if (filter->SettingsSize() != block.size()) return "SettingsSize is " + std::to_string(filter->SettingsSize());
    if (filter->LoadSettings(block.data()) != 1) return "LoadSettings refused a block with the right magic";
    const unsigned long channels = filter->ChannelsRequired();

    const FrameData data = FillFrame(c);
    const Run first = RunOnce(c, data, *filter, window);
    if (std::string failure = Check(c, data, first, coverage); !failure.empty()) return failure;

    // Eight marker bytes follow the block: a 24-byte block gets a 32-byte buffer whose last 8
    // bytes must still be 0xA5 after the save.
    std::vector<uint8_t> saved(block.size() + 8, 0xA5);
    if (filter->SaveSettings(saved.data()) != 1) return "SaveSettings failed";
    // Saved after Process, so this also shows that the run left the settings as they were loaded,
    // byte for byte.
    if (!std::equal(c.block.begin(), c.block.end(), saved.begin()))
        return "the saved block differs from the loaded one";
    if (std::any_of(saved.begin() + static_cast<std::ptrdiff_t>(block.size()), saved.end(),
                    [](uint8_t b) { return b != 0xA5; }))
        return "SaveSettings wrote past the block";
    if (filter->ChannelsRequired() != channels) return "ChannelsRequired changed during Process";

    // The same filter on a new copy of the frame: anything it kept from the first run would show
    // as a difference. The first run takes the place of the expected outcome.
    if (c.fault == FaultKind::None) {
        const Run second = RunOnce(c, data, *filter, window);
        if (second.outcome.result != first.outcome.result) return "a second run returned another result";
        if (std::string d = MessageDifference(second.outcome.messages, first.outcome.messages); !d.empty())
            return "a second run differs: " + d;
        const int width = c.frame == FrameKind::Store ? c.width : 0;
        if (std::string d = FrameDifference(second.outcome.pixels, first.outcome.pixels, width, "a second run");
            !d.empty())
            return d;
    }
    return {};
}

}  // namespace robust
