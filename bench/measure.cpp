#include "measure.h"

#include "heap_count.h"
#include "host_call_floor.h"
#include "timing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

void Frame::Refresh() const { std::memcpy(BitmapHost::Pixels(work), BitmapHost::Pixels(master), bytes); }

bool MakeFrame(Frame& frame, uint16_t width, uint16_t height) {
    frame.width = width;
    frame.height = height;
    frame.bytes = static_cast<size_t>(width) * height * sizeof(BMM_Color_64);
    frame.master = BitmapHost::Create(width, height);
    frame.work = BitmapHost::Create(width, height);
    if (!frame.master || !frame.work || !BitmapHost::AddObjectChannel(frame.work) ||
        !BitmapHost::AddMaterialChannel(frame.work))
        return false;
    frame.coverage = PaintScene(frame.work, width, height);
    std::memcpy(BitmapHost::Pixels(frame.master), BitmapHost::Pixels(frame.work), frame.bytes);
    return true;
}

void DestroyFrame(Frame& frame) {
    BitmapHost::Destroy(frame.master);
    BitmapHost::Destroy(frame.work);
    frame.master = frame.work = nullptr;
}

bool CallPattern::operator==(const CallPattern& other) const {
    const HostCallCounts& a = counts;
    const HostCallCounts& b = other.counts;
    return a.reads == b.reads && a.readAlts == b.readAlts && a.writes == b.writes && a.readPixels == b.readPixels &&
           a.readAltPixels == b.readAltPixels && a.writePixels == b.writePixels && progress == other.progress &&
           queries == other.queries;
}

namespace {

void AddNote(Result& result, const char* note) {
    if (result.note.find(note) != std::string::npos) return;
    result.note += result.note.empty() ? note : std::string(", ") + note;
}

// Runs Process once from a fresh copy of the frame: milliseconds (negative when it returned 0), with
// the calls it made and its peak heap.
double RunOnce(ImageFilter* filter, const Frame& frame, kit::ProgressWindow& window, CallPattern& pattern,
               int64_t& peak) {
    BitmapProbe::ResetCounts(frame.work);
    window.reports = window.queries = 0;
    ResetHeapPeak();
    const double start = Now();
    const int processed = filter->Process(window.handle());
    const double elapsed = Now() - start;
    peak = HeapPeakSinceReset();
    pattern = {BitmapProbe::Counts(frame.work), static_cast<int64_t>(window.reports),
               static_cast<int64_t>(window.queries)};
    return processed == 1 ? elapsed : -1.0;
}

// The floor of the filter's next Process, from the call log of one more (untimed) run; null when the
// run failed or made other calls than `pattern`.
std::unique_ptr<HostCallFloor> RecordFloor(ImageFilter* filter, const Frame& frame, kit::ProgressWindow& window,
                                           const CallPattern& pattern, std::vector<HostCall>& log) {
    const HostCallCounts& c = pattern.counts;
    log.assign(static_cast<size_t>(c.reads + c.readAlts + c.writes), HostCall{});
    std::vector<SentMessage> messages;
    messages.reserve(static_cast<size_t>(pattern.progress + pattern.queries));
    frame.Refresh();
    BitmapProbe::LogCalls(frame.work, log.data(), static_cast<int64_t>(log.size()));
    KeepMessages(window, &messages);
    CallPattern logged;
    int64_t peak = 0;
    const bool processed = RunOnce(filter, frame, window, logged, peak) >= 0;
    KeepMessages(window, nullptr);
    const int64_t calls = BitmapProbe::LoggedCalls();
    BitmapProbe::LogCalls(nullptr, nullptr, 0);
    if (!processed || !(logged == pattern) || calls != static_cast<int64_t>(log.size())) return nullptr;
    return std::make_unique<HostCallFloor>(log, messages);
}

// A new filter of the library with the case's settings; null, with the reason in result's status,
// when it cannot be measured.
kit::FilterPtr PrepareFilter(const Case& benchCase, Library& library, Result& result) {
    if (!library.module) {
        result.status = "missing";
        return nullptr;
    }
    if (!library.descriptor) {
        result.status = "no descriptor";
        return nullptr;
    }
    std::string error;
    kit::FilterPtr filter = library.plugin.Create(error);
    if (!filter) {
        result.status = error.empty() ? "CreateFilter failed" : error;
        return nullptr;
    }
    std::vector<uint8_t> block = benchCase.record;
    if (filter->SettingsSize() != block.size()) {
        result.status = "settings size " + std::to_string(filter->SettingsSize());
    } else if (benchCase.load) {
        if (filter->LoadSettings(block.data()) != 1) result.status = "settings refused";
    } else {
        std::vector<uint8_t> saved(block.size());
        if (filter->SaveSettings(saved.data()) != 1 || saved != block) AddNote(result, "defaults differ");
    }
    if (!library.heapCounted) AddNote(result, "heap not counted");
    return result.measured() ? std::move(filter) : nullptr;
}

}  // namespace

Result Measure(const Case& benchCase, Library& library, const Frame& frame, kit::ProgressWindow& window, int runs) {
    Result result;
    result.name = benchCase.name;
    result.width = frame.width;
    result.height = frame.height;
    result.memcpyTarget = benchCase.memcpyTarget;
    kit::FilterPtr filter = PrepareFilter(benchCase, library, result);
    if (!filter) return result;
    filter->SetSource(frame.work);

    // The untimed first run finds the call pattern and warms the caches and the code; a second one
    // logs the calls for the floor, and the floor's own replay is checked against that log.
    frame.Refresh();
    int64_t peak = 0;
    if (RunOnce(filter.get(), frame, window, result.pattern, peak) < 0) {
        result.status = "Process returned 0";
        return result;
    }
    result.peakBytes = peak;
    std::unique_ptr<HostCallFloor> floor;
    {
        std::vector<HostCall> log;
        floor = RecordFloor(filter.get(), frame, window, result.pattern, log);
        if (!floor) {
            result.status = "calls vary";
            return result;
        }
        frame.Refresh();
        result.floorExact = floor->Reproduces(frame.work, window, log);
        result.floorSteps = static_cast<int64_t>(floor->Steps());
    }
    frame.Refresh();
    if (floor->Replay(frame.work, window) < 0) result.status = "floor call failed";

    // Process and floor each start from a fresh copy, so that both find the caches alike;
    // both copies are memcpy samples.
    std::vector<double> times, copies, floors;
    auto refresh = [&] {
        const double copyStart = Now();
        frame.Refresh();
        copies.push_back(Now() - copyStart);
    };
    for (int run = 0; run < runs && result.measured(); ++run) {
        refresh();
        CallPattern pattern;
        const double elapsed = RunOnce(filter.get(), frame, window, pattern, peak);
        if (elapsed < 0) {
            result.status = "Process returned 0";
            break;
        }
        if (!(pattern == result.pattern)) AddNote(result, "calls vary");
        times.push_back(elapsed);
        result.peakBytes = std::max(result.peakBytes, peak);
        refresh();
        floors.push_back(floor->Replay(frame.work, window));
    }
    result.medianMs = Median(times);
    result.minMs = Min(times);
    result.memcpyMs = Median(copies);
    result.floorMs = Median(floors);
    result.floorMinMs = Min(floors);
    return result;
}
