// The benchmark: every filter on 3840 x 2160 and 640 x 480 frames, each time set beside one memcpy of
// the frame and beside the filter's host-call floor (the same host calls with no work between them),
// all measured in the same run. Prints a table and writes the figures as a JSON list.
//
//   bench.exe [--runs N] [--json PATH] [--only TEXT]
#include "bmm_host.h"
#include "heap_count.h"
#include "host_image.h"
#include "library.h"
#include "progress_window.h"
#include "scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The stored settings records, byte for byte as each filter keeps them; magic first.
struct AmbientRecord {
    int32_t magic;         // 5883
    int32_t tintSource;    // 1008 average, 1009 highest, 1010 single colour
    int32_t blendMode;     // 1011 additive, 1012 subtractive
    float brightness;
    float colourFade;
    int32_t objectId;
    int32_t materialId;
    int32_t applyTo;       // 1004 entire view, 1005 object id, 1006 material id
    float solidOpacity;
    BMM_Color_64 tintColour;
};
static_assert(sizeof(AmbientRecord) == 44);
static_assert(offsetof(AmbientRecord, tintSource) == 4 && offsetof(AmbientRecord, blendMode) == 8);
static_assert(offsetof(AmbientRecord, brightness) == 12 && offsetof(AmbientRecord, colourFade) == 16);
static_assert(offsetof(AmbientRecord, objectId) == 20 && offsetof(AmbientRecord, materialId) == 24);
static_assert(offsetof(AmbientRecord, applyTo) == 28 && offsetof(AmbientRecord, solidOpacity) == 32);
static_assert(offsetof(AmbientRecord, tintColour) == 36);

struct CrunchRecord {
    int32_t magic;         // 102
    int32_t blockWidth;
    int32_t blockHeight;
    int32_t threshold;
    int32_t quadMode;      // 1003 smoothed, 1004 rough
    int32_t scanMode;      // 1005 RGB, 1006 intensity
};
static_assert(sizeof(CrunchRecord) == 24);
static_assert(offsetof(CrunchRecord, blockWidth) == 4 && offsetof(CrunchRecord, blockHeight) == 8);
static_assert(offsetof(CrunchRecord, threshold) == 12 && offsetof(CrunchRecord, quadMode) == 16);
static_assert(offsetof(CrunchRecord, scanMode) == 20);

struct OutlineRecord {
    uint32_t magic;        // 831
    int32_t channelMode;   // 1002 object id, 1003 material id
    int32_t objectId;
    int32_t materialId;
    BMM_Color_64 outlineColour;
};
static_assert(sizeof(OutlineRecord) == 24);
static_assert(offsetof(OutlineRecord, channelMode) == 4 && offsetof(OutlineRecord, objectId) == 8);
static_assert(offsetof(OutlineRecord, materialId) == 12 && offsetof(OutlineRecord, outlineColour) == 16);

struct LossyRecord {
    uint32_t magic;        // 911
    int32_t spacing;
    int32_t axis;          // 1009 rows, 1010 columns
    BMM_Color_64 fillColour;
};
static_assert(sizeof(LossyRecord) == 20);
static_assert(offsetof(LossyRecord, spacing) == 4 && offsetof(LossyRecord, axis) == 8);
static_assert(offsetof(LossyRecord, fillColour) == 12);

constexpr AmbientRecord kAmbientDefaults{5883, 1008, 1011, 1.0f, 1.0f, 1, 1, 1004, 0.5f, {65535, 65535, 65535, 65535}};
constexpr CrunchRecord kCrunchDefaults{102, 5, 5, 45, 1003, 1005};
constexpr OutlineRecord kOutlineDefaults{831, 1002, 1, 1, {65535, 65535, 65535, 65535}};
constexpr LossyRecord kLossyDefaults{911, 2, 1009, {0, 0, 0, 0}};

template <class Record>
std::vector<uint8_t> Bytes(const Record& record) {
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

struct Case {
    const char* name;
    const char* file;
    std::vector<uint8_t> record;  // the documented defaults, or the variant to load
    bool load;                    // false: run a fresh filter and check its defaults against record
    double memcpyTarget;          // at 3840 x 2160; 0 for none
};

std::vector<Case> Cases() {
    AmbientRecord ambientHighest = kAmbientDefaults;
    ambientHighest.tintSource = 1009;
    AmbientRecord ambientObject = kAmbientDefaults;
    ambientObject.applyTo = 1005;
    ambientObject.objectId = 1;
    CrunchRecord crunchRough = kCrunchDefaults;
    crunchRough.quadMode = 1004;
    CrunchRecord crunchIntensity = kCrunchDefaults;
    crunchIntensity.scanMode = 1006;
    CrunchRecord crunchLarge = kCrunchDefaults;
    crunchLarge.blockWidth = crunchLarge.blockHeight = 150;
    OutlineRecord outlineMaterial = kOutlineDefaults;
    outlineMaterial.channelMode = 1003;
    outlineMaterial.materialId = 1;
    LossyRecord lossyColumns = kLossyDefaults;
    lossyColumns.axis = 1010;

    return {
        {"lossy", "lossy.flt", Bytes(kLossyDefaults), false, 0.75},
        {"lossy vertical", "lossy.flt", Bytes(lossyColumns), true, 1.3},
        {"outline", "Outline.flt", Bytes(kOutlineDefaults), false, 1.5},
        {"outline material 1", "Outline.flt", Bytes(outlineMaterial), true, 0},
        {"ambient", "Korvo-Ambient.flt", Bytes(kAmbientDefaults), false, 4.5},
        {"ambient highest", "Korvo-Ambient.flt", Bytes(ambientHighest), true, 0},
        {"ambient object 1", "Korvo-Ambient.flt", Bytes(ambientObject), true, 0},
        {"crunch", "Korvo-Crunch.flt", Bytes(kCrunchDefaults), false, 0},
        {"crunch rough quads", "Korvo-Crunch.flt", Bytes(crunchRough), true, 0},
        {"crunch intensity", "Korvo-Crunch.flt", Bytes(crunchIntensity), true, 0},
        {"crunch 150x150", "Korvo-Crunch.flt", Bytes(crunchLarge), true, 4.0},
    };
}

constexpr double kFloorTarget = 1.25;

double Now() {
    static const double msPerTick = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1000.0 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    return static_cast<double>(ticks.QuadPart) * msPerTick;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Min(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

std::string BinaryDir() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, length);
    const size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

// One frame size: the pristine picture, and the frame the filters work on (with both id channels).
struct Frame {
    uint16_t width = 0, height = 0;
    size_t bytes = 0;
    Bitmap* master = nullptr;
    Bitmap* work = nullptr;
    SceneCoverage coverage{};

    void Refresh() const { std::memcpy(BitmapHost::Pixels(work), BitmapHost::Pixels(master), bytes); }
};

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

// What one Process sent to the host: calls and pixels per kind, and message pairs.
struct CallPattern {
    HostCallCounts counts{};
    int64_t progress = 0, queries = 0;
};

bool operator==(const CallPattern& a, const CallPattern& b) {
    return a.counts.reads == b.counts.reads && a.counts.readAlts == b.counts.readAlts &&
           a.counts.writes == b.counts.writes && a.counts.readPixels == b.counts.readPixels &&
           a.counts.readAltPixels == b.counts.readAltPixels && a.counts.writePixels == b.counts.writePixels &&
           a.progress == b.progress && a.queries == b.queries;
}

// One kind of call in the floor: `calls` runs of `size` pixels (the first `longer` one pixel more,
// so that the pixel total is exact). Runs follow each other along a row; the rows they fill are
// spread evenly over the frame, as a filter that visits every N-th row spreads them.
struct CallStream {
    int64_t calls = 0;
    int size = 0;
    int64_t longer = 0;
    int64_t done = 0;
    int64_t rows = 1;  // rows the calls fill, at most the frame's height
    int64_t row = 0;   // ordinal of the current one among them
    int x = 0, y = 0;

    CallStream(int64_t callCount, int64_t pixels, int width, int height) : calls(callCount) {
        if (calls <= 0) return;
        size = static_cast<int>(pixels / calls);
        longer = pixels % calls;
        const int64_t perRow = std::max<int64_t>(1, width / std::max(1, size + (longer > 0)));
        rows = std::clamp<int64_t>((calls + perRow - 1) / perRow, 1, std::max(1, height));
    }

    template <class Call>
    int64_t RunUntil(int64_t until, int width, int height, Call call) {
        int64_t succeeded = 0;
        while (done < until) {
            const int count = size + (done < longer);
            if (x + count > width) {
                x = 0;
                if (++row >= rows) row = 0;
                y = static_cast<int>(row * height / rows);
            }
            // As many calls of this size as the row holds, so that the inner loop is only the calls.
            int64_t n = until - done;
            if (count > 0) n = std::min<int64_t>(n, (width - x) / count);
            if (done < longer) n = std::min(n, longer - done);
            n = std::max<int64_t>(n, 1);
            for (int64_t i = 0; i < n; ++i, x += count) succeeded += call(x, y, count);
            done += n;
        }
        return succeeded;
    }
};

// The host-call floor: the pattern's calls and message pairs with no work between them, the calls
// spread evenly over the pairs as the filters spread them over rows or blocks. Returns milliseconds,
// or a negative value when a call failed.
double ReplayFloor(const CallPattern& pattern, const Frame& frame, BMM_Color_64* buffer, HWND window) {
    const int width = frame.width, height = frame.height;
    CallStream reads(pattern.counts.reads, pattern.counts.readPixels, width, height);
    CallStream alts(pattern.counts.readAlts, pattern.counts.readAltPixels, width, height);
    CallStream writes(pattern.counts.writes, pattern.counts.writePixels, width, height);
    Bitmap* bitmap = frame.work;
    PixelStore* store = bitmap->Store();
    auto read = [store, buffer](int x, int y, int n) { return store->ReadPixelRun(x, y, n, buffer); };
    auto readAlt = [store, buffer](int x, int y, int n) { return store->ReadPixelRunAlt(x, y, n, buffer); };
    auto write = [bitmap, buffer](int x, int y, int n) { return bitmap->PutPixels(x, y, n, buffer); };
    const int64_t pairs = std::max(pattern.progress, pattern.queries);
    int32_t abortFlag = 0;
    int64_t succeeded = 0;

    const double start = Now();
    for (int64_t i = 1; i <= pairs; ++i) {
        if (i <= pattern.progress) SendMessageA(window, PROGRESS_MESSAGE, static_cast<WPARAM>(i), pairs);
        if (i <= pattern.queries) SendMessageA(window, ABORT_QUERY_MESSAGE, 0, reinterpret_cast<LPARAM>(&abortFlag));
        succeeded += reads.RunUntil(reads.calls * i / pairs, width, height, read);
        succeeded += alts.RunUntil(alts.calls * i / pairs, width, height, readAlt);
        succeeded += writes.RunUntil(writes.calls * i / pairs, width, height, write);
    }
    succeeded += reads.RunUntil(reads.calls, width, height, read);
    succeeded += alts.RunUntil(alts.calls, width, height, readAlt);
    succeeded += writes.RunUntil(writes.calls, width, height, write);
    const double elapsed = Now() - start;
    return succeeded == reads.calls + alts.calls + writes.calls ? elapsed : -1;
}

bool PatternIsExact(const CallPattern& pattern) {
    auto uniform = [](int64_t calls, int64_t pixels) { return calls == 0 || pixels % calls == 0; };
    return uniform(pattern.counts.reads, pattern.counts.readPixels) &&
           uniform(pattern.counts.readAlts, pattern.counts.readAltPixels) &&
           uniform(pattern.counts.writes, pattern.counts.writePixels) && pattern.progress == pattern.queries;
}

// A loaded plug-in and its descriptor; loaded once, kept for the whole run.
struct Library {
    std::string file;
    std::unique_ptr<kit::Library> plugin = std::make_unique<kit::Library>();
    HMODULE module = nullptr;
    ClassDescriptor* descriptor = nullptr;
    bool heapCounted = false;
};

Library* Load(std::vector<Library>& libraries, const std::string& file) {
    for (Library& library : libraries)
        if (library.file == file) return &library;
    Library library;
    library.file = file;
    std::string error;
    const bool loaded = library.plugin->Load(BinaryDir() + "\\" + file, error);
    library.module = library.plugin->module();
    if (loaded && library.plugin->numberOfClasses == 1) library.descriptor = library.plugin->descriptor;
    if (library.module) library.heapCounted = CountHeapOf(library.module);
    libraries.push_back(std::move(library));
    return &libraries.back();
}

struct Result {
    std::string name;
    int width = 0, height = 0;
    std::string status = "ok";  // ok, or what went wrong (a plug-in that cannot be loaded: "missing")
    std::string note;
    double medianMs = 0, minMs = 0, memcpyMs = 0, floorMs = 0, floorMinMs = 0;
    int64_t peakBytes = 0;
    CallPattern pattern;
    bool floorExact = true;
    double memcpyTarget = 0;

    bool measured() const { return status == "ok"; }
    double megapixelsPerSecond() const { return medianMs > 0 ? width * double(height) / medianMs / 1000 : 0; }
    double memcpyRatio() const { return memcpyMs > 0 ? medianMs / memcpyMs : 0; }
    double floorRatio() const { return floorMs > 0 ? medianMs / floorMs : 0; }
    bool targeted() const { return width == 3840 && height == 2160; }
};

Result Measure(const Case& benchCase, Library& library, const Frame& frame, kit::ProgressWindow& progress, int runs) {
    HWND window = progress.handle();
    Result result;
    result.name = benchCase.name;
    result.width = frame.width;
    result.height = frame.height;
    result.memcpyTarget = benchCase.memcpyTarget;
    if (!library.module) {
        result.status = "missing";
        return result;
    }
    if (!library.descriptor) {
        result.status = "no descriptor";
        return result;
    }
    ImageFilter* filter = library.descriptor->CreateFilter(0);
    if (!filter) {
        result.status = "CreateFilter failed";
        return result;
    }
    std::vector<uint8_t> block = benchCase.record;
    if (filter->SettingsSize() != block.size()) {
        result.status = "settings size " + std::to_string(filter->SettingsSize());
    } else if (benchCase.load) {
        if (filter->LoadSettings(block.data()) != 1) result.status = "settings refused";
    } else {
        std::vector<uint8_t> saved(block.size());
        if (filter->SaveSettings(saved.data()) != 1 || saved != block) result.note = "defaults differ";
    }
    if (!library.heapCounted) result.note += result.note.empty() ? "heap not counted" : ", heap not counted";
    if (!result.measured()) {
        delete filter;
        return result;
    }
    filter->SetSource(frame.work);
    std::vector<BMM_Color_64> buffer(frame.width + 1);

    // The untimed first run finds the call pattern and warms the caches and the code.
    auto runOnce = [&](CallPattern& pattern, int64_t& peak) {
        BitmapHost::ResetCounts(frame.work);
        progress.reports = progress.queries = 0;
        ResetHeapPeak();
        const double start = Now();
        const int processed = filter->Process(window);
        const double elapsed = Now() - start;
        peak = HeapPeakSinceReset();
        pattern = {BitmapHost::Counts(frame.work), static_cast<int64_t>(progress.reports),
                   static_cast<int64_t>(progress.queries)};
        return processed == 1 ? elapsed : -1.0;
    };
    frame.Refresh();
    int64_t peak = 0;
    if (runOnce(result.pattern, peak) < 0) {
        result.status = "Process returned 0";
        delete filter;
        return result;
    }
    result.peakBytes = peak;
    result.floorExact = PatternIsExact(result.pattern);
    if (ReplayFloor(result.pattern, frame, buffer.data(), window) < 0) result.status = "floor call failed";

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
        const double elapsed = runOnce(pattern, peak);
        if (elapsed < 0) {
            result.status = "Process returned 0";
            break;
        }
        if (!(pattern == result.pattern)) result.note += result.note.empty() ? "calls vary" : ", calls vary";
        times.push_back(elapsed);
        result.peakBytes = std::max(result.peakBytes, peak);
        refresh();
        floors.push_back(ReplayFloor(result.pattern, frame, buffer.data(), window));
    }
    delete filter;
    result.medianMs = Median(times);
    result.minMs = Min(times);
    result.memcpyMs = Median(copies);
    result.floorMs = Median(floors);
    result.floorMinMs = Min(floors);
    return result;
}

// Nanoseconds for one progress message and abort query, as the filters send them.
double MessagePairNs(HWND window) {
    constexpr int kPairs = 100000;
    int32_t abortFlag = 0;
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        const double start = Now();
        for (int i = 0; i < kPairs; ++i) {
            SendMessageA(window, PROGRESS_MESSAGE, static_cast<WPARAM>(i), kPairs);
            SendMessageA(window, ABORT_QUERY_MESSAGE, 0, reinterpret_cast<LPARAM>(&abortFlag));
        }
        times.push_back((Now() - start) * 1e6 / kPairs);
    }
    return Median(times);
}

struct SinglePixelCosts {
    double readNs, writeNs;
};

// Nanoseconds for one single-pixel ReadPixelRun and PutPixels, walking the whole frame.
SinglePixelCosts SinglePixelCallNs(const Frame& frame) {
    PixelStore* store = frame.work->Store();
    BMM_Color_64 pixel{};
    std::vector<double> reads, writes;
    const double pixels = static_cast<double>(frame.width) * frame.height;
    for (int run = 0; run < 5; ++run) {
        double start = Now();
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) store->ReadPixelRun(x, y, 1, &pixel);
        reads.push_back((Now() - start) * 1e6 / pixels);
        start = Now();
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) frame.work->PutPixels(x, y, 1, &pixel);
        writes.push_back((Now() - start) * 1e6 / pixels);
    }
    frame.Refresh();
    return {Median(reads), Median(writes)};
}

std::string Verdict(const Result& result) {
    if (!result.measured() || !result.targeted()) return "";
    std::string verdict;
    if (result.memcpyTarget > 0) verdict = result.memcpyRatio() <= result.memcpyTarget ? "ok" : "MISS";
    verdict += verdict.empty() ? "" : "/";
    verdict += result.floorRatio() <= kFloorTarget ? "ok" : "MISS";
    return verdict;
}

void PrintTable(const std::vector<Result>& results) {
    std::printf("\n%-20s %9s %9s %9s %8s %8s %7s %6s %9s %7s %9s %9s %9s %9s %8s  %s\n", "case", "size", "median ms",
                "min ms", "MP/s", "memcpy", "x mcpy", "target", "floor ms", "x floor", "peak KiB", "pairs", "reads",
                "writes", "verdict", "note");
    for (const Result& r : results) {
        char size[16];
        std::snprintf(size, sizeof size, "%dx%d", r.width, r.height);
        if (!r.measured()) {
            std::printf("%-20s %9s %s\n", r.name.c_str(), size, r.status.c_str());
            continue;
        }
        char target[16] = "";
        if (r.targeted() && r.memcpyTarget > 0) std::snprintf(target, sizeof target, "%.2f", r.memcpyTarget);
        std::string note = r.note;
        if (!r.floorExact) note += note.empty() ? "floor approximate" : ", floor approximate";
        std::printf("%-20s %9s %9.2f %9.2f %8.1f %8.2f %7.2f %6s %9.2f %7.2f %9.1f %9lld %9lld %9lld %8s  %s\n",
                    r.name.c_str(), size, r.medianMs, r.minMs, r.megapixelsPerSecond(), r.memcpyMs, r.memcpyRatio(),
                    target, r.floorMs, r.floorRatio(), r.peakBytes / 1024.0, static_cast<long long>(r.pattern.queries),
                    static_cast<long long>(r.pattern.counts.reads + r.pattern.counts.readAlts),
                    static_cast<long long>(r.pattern.counts.writes), Verdict(r).c_str(), note.c_str());
    }
}

bool WriteJson(const std::vector<Result>& results, const char* path, double pairNs) {
    FILE* out = std::fopen(path, "w");
    if (!out) return false;
    std::fprintf(out, "[\n");
    for (size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        std::fprintf(out, "  {\"case\": \"%s\", \"width\": %d, \"height\": %d, ", r.name.c_str(), r.width, r.height);
        if (r.measured()) {
            std::fprintf(out,
                         "\"median_ms\": %.3f, \"min_ms\": %.3f, \"memcpy_ms\": %.3f, \"floor_ms\": %.3f, "
                         "\"peak_bytes\": %lld, \"mpix_per_s\": %.1f, \"memcpy_ratio\": %.3f, \"floor_ratio\": %.3f, "
                         "\"floor_min_ms\": %.3f, \"floor_exact\": %s, \"message_pairs\": %lld, \"reads\": %lld, "
                         "\"read_alts\": %lld, \"writes\": %lld, \"pixels_read\": %lld, \"pixels_written\": %lld, "
                         "\"message_pair_ns\": %.1f, \"status\": \"ok\"",
                         r.medianMs, r.minMs, r.memcpyMs, r.floorMs, static_cast<long long>(r.peakBytes),
                         r.megapixelsPerSecond(), r.memcpyRatio(), r.floorRatio(), r.floorMinMs,
                         r.floorExact ? "true" : "false", static_cast<long long>(r.pattern.queries),
                         static_cast<long long>(r.pattern.counts.reads),
                         static_cast<long long>(r.pattern.counts.readAlts),
                         static_cast<long long>(r.pattern.counts.writes),
                         static_cast<long long>(r.pattern.counts.readPixels + r.pattern.counts.readAltPixels),
                         static_cast<long long>(r.pattern.counts.writePixels), pairNs);
        } else {
            std::fprintf(out,
                         "\"median_ms\": null, \"min_ms\": null, \"memcpy_ms\": null, \"floor_ms\": null, "
                         "\"peak_bytes\": null, \"status\": \"%s\"",
                         r.status.c_str());
        }
        std::fprintf(out, "}%s\n", i + 1 < results.size() ? "," : "");
    }
    std::fprintf(out, "]\n");
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    std::string jsonPath = BinaryDir() + "\\..\\bench.json";
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--json" && i + 1 < argc) {
            jsonPath = argv[++i];
        } else if (argument == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench.exe [--runs N] [--json PATH] [--only TEXT]\n");
            return 2;
        }
    }

    kit::ProgressWindow progress;  // answers both messages at once and never asks for an abort
    HWND window = progress.handle();
    if (!window) {
        std::fprintf(stderr, "bench: cannot create the progress window\n");
        return 1;
    }
    Frame frames[2];
    const uint16_t sizes[2][2] = {{3840, 2160}, {640, 480}};
    for (int i = 0; i < 2; ++i) {
        if (!MakeFrame(frames[i], sizes[i][0], sizes[i][1])) {
            std::fprintf(stderr, "bench: cannot make a %ux%u frame\n", sizes[i][0], sizes[i][1]);
            return 1;
        }
        const SceneCoverage& c = frames[i].coverage;
        std::printf("frame %ux%u: object ids on %.1f %% (id 1: %.1f %%), material ids on %.1f %% (id 1: %.1f %%)\n",
                    sizes[i][0], sizes[i][1], c.objectIds * 100, c.objectOne * 100, c.materialIds * 100,
                    c.materialOne * 100);
    }

    const double pairNs = MessagePairNs(window);
    const SinglePixelCosts single = SinglePixelCallNs(frames[0]);
    std::printf("one message pair to the progress window: %.0f ns\n", pairNs);
    std::printf("one single-pixel call: ReadPixelRun %.1f ns, Bitmap::PutPixels %.1f ns\n", single.readNs,
                single.writeNs);
    std::printf("peak: most bytes of the plug-in's own heap blocks (malloc, calloc, realloc) live during Process\n");
    std::printf("%d timed runs per case, each on a fresh copy of the frame\n", runs);
    std::fflush(stdout);

    std::vector<Library> libraries;
    libraries.reserve(8);
    std::vector<Result> results;
    for (const Case& benchCase : Cases()) {
        if (!only.empty() && std::string(benchCase.name).find(only) == std::string::npos) continue;
        Library* library = Load(libraries, benchCase.file);
        for (const Frame& frame : frames) {
            results.push_back(Measure(benchCase, *library, frame, progress, runs));
            const Result& r = results.back();
            if (r.measured())
                std::printf("  %-20s %4dx%-4d %9.2f ms\n", r.name.c_str(), r.width, r.height, r.medianMs);
            else
                std::printf("  %-20s %4dx%-4d %s\n", r.name.c_str(), r.width, r.height, r.status.c_str());
            std::fflush(stdout);
        }
    }
    PrintTable(results);
    if (!WriteJson(results, jsonPath.c_str(), pairNs)) {
        std::fprintf(stderr, "bench: cannot write %s\n", jsonPath.c_str());
        return 1;
    }
    std::printf("\nwritten to %s\n", jsonPath.c_str());

    for (Frame& frame : frames) {
        BitmapHost::Destroy(frame.master);
        BitmapHost::Destroy(frame.work);
    }

    bool failed = false;
    for (const Result& r : results) failed |= !r.measured();
    return failed ? 1 : 0;
}
