// The property program. Under ctest it runs a share of the cases of every plug-in, the regression
// cases and the guard-page probes. With --cases=N (make robust) it runs N cases per plug-in and ends
// with the line "P passed, F failed".
//
//   robust_test.exe --cases=N [--first=K] [--plugin=NAME] [--seed=S]   a run of cases
//   robust_test.exe --case=I --plugin=NAME [--seed=S]                 one case, described
#include "robust.h"
#include "guarded_heap.h"
#include "harness.h"

#include "../../ambient/ambient_settings.h"
#include "../../crunch/crunch_settings.h"
#include "../../lossy/lossy_settings.h"
#include "../../outline/outline_settings.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace robust;

namespace {

// A case that runs longer than this is a hang: the watchdog ends the program and names the case.
constexpr int64_t kCaseLimitMs = 20000;

// The running case, shared by the thread that runs cases, the watchdog thread and the crash
// filter. It points at a local of the caller, so it has to go back to null before that case leaves
// scope.
std::atomic<const Case*> Running{nullptr};
// The start time from NowMs, with 0 for no case in progress. It is stored after Running and
// cleared before it, so that a time is not published ahead of the case it belongs to.
std::atomic<int64_t> RunningSince{0};

// The steady clock does not jump when the system time is set, so a time difference can be held
// against the case limit.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Called from the watchdog thread and from the crash filter. Running is loaded once into a local,
// so the pointer cannot turn null between the test and the use.
void PrintRunning(const char* what) {
    if (const Case* c = Running.load()) {
        std::fprintf(stdout, "\nFAILED: %s\n  %s\n", what, Describe(*c).c_str());
    } else {
        std::fprintf(stdout, "\nFAILED: %s outside a case\n", what);
    }
    // Both callers go on to TerminateProcess, which does not flush stdio buffers; without this the
    // report could be lost.
    std::fflush(stdout);
}

// Ends the program with exit code 3, where the watchdog uses 4, failed cases give 1 and a bad
// command line gives 2. The text goes into a fixed local buffer, so it needs no heap after a
// crash.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    char what[96];
    std::snprintf(what, sizeof what, "exception 0x%08lX at %p", exception->ExceptionRecord->ExceptionCode,
                  exception->ExceptionRecord->ExceptionAddress);
    PrintRunning(what);
    TerminateProcess(GetCurrentProcess(), 3);
    // Not reached in practice; the signature asks for a value.
    return EXCEPTION_EXECUTE_HANDLER;
}

// May be called before any number of cases: call_once installs the crash filter and starts the
// thread a single time per process. The thread is detached and polls until the process ends.
void StartWatchdog() {
    static std::once_flag started;
    std::call_once(started, [] {
        SetUnhandledExceptionFilter(&ReportCrash);
        std::thread([] {
            for (;;) {
                // The polling step adds up to about 250 ms to the limit before a hang is reported.
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                const int64_t since = RunningSince.load();
                // The test for 0 matters between cases: without it the whole clock reading would
                // count as elapsed time, and an idle program would be ended as hung.
                if (since && NowMs() - since > kCaseLimitMs) {
                    // The text spells out the limit, so it has to change together with
                    // kCaseLimitMs.
                    PrintRunning("the case did not finish within 20 s");
                    TerminateProcess(GetCurrentProcess(), 4);
                }
            }
        }).detach();
    });
}

// Keeps one plug-in loaded for a whole run of cases and makes a new filter for each RunCase.
// RunCase deletes its filter before it returns, so none of them outlives the factory.
class PluginFactory : public ImageFilterFactory {
public:
    // The plug-in's own heap blocks get guard pages too: its row buffers are where an overrun would hide.
    explicit PluginFactory(Filter filter) : plugin_(FilterFile(filter)), guarded_(GuardHeapOf(plugin_.module())) {}
    // Has to be checked before Create, which uses the descriptor without a test. A result below 2
    // from GuardHeapOf counts as not loaded, so cases do not run with a plug-in heap that is only
    // partly guarded.
    bool loaded() const { return plugin_.descriptor() != nullptr && guarded_ >= 2; }
    ImageFilter* Create() override { return plugin_.descriptor()->CreateFilter(0); }

private:
    // Declared before guarded_ because members are initialised in this order, and guarded_ is
    // computed from the module of plugin_.
    Plugin plugin_;
    int guarded_;
};

struct Tally {
    uint64_t passed = 0, failed = 0;
};

// Runs cases [first, first + count) of one plug-in; prints the first few failures in full.
Tally RunCases(Filter filter, uint64_t seed, uint64_t first, uint64_t count, ImageFilterFactory& factory, HWND window,
               int printLimit, std::string* firstFailure = nullptr, Coverage* coverage = nullptr) {
    // Here and not in main, so the ctest run and the command-line run are both watched.
    StartWatchdog();
    Tally tally;
    for (uint64_t i = first; i < first + count; ++i) {
        const Case c = DrawCase(filter, seed, i);
        // Pointer first, then time; after the run, time first, then pointer. The watchdog looks at
        // the time before it asks for the case.
        Running.store(&c);
        RunningSince.store(NowMs());
        const std::string failure = RunCase(c, factory, window, coverage);
        RunningSince.store(0);
        Running.store(nullptr);
        if (failure.empty()) {
            ++tally.passed;
            continue;
        }
        ++tally.failed;
        const std::string text = failure + "\n  " + Describe(c);
        // Only the first failure is kept: later ones find the string filled.
        if (firstFailure && firstFailure->empty()) *firstFailure = text;
        // The failure is already counted here, so a limit of 10 prints failures 1 to 10 and a
        // limit of 0 prints none.
        if (static_cast<int>(tally.failed) <= printLimit) std::printf("FAILED: %s\n", text.c_str());
    }
    return tally;
}

// The %llu format needs exactly unsigned long long, and uint64_t may be another type of the same
// size.
unsigned long long U(uint64_t value) { return static_cast<unsigned long long>(value); }

// Base 0 takes decimal, hexadecimal and octal: 0x5EED reads as 24301 and 010 as 8. Text without a
// number gives 0.
uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 0); }

// The command-line run; returns the exit code.
int Drive(int argc, char** argv) {
    uint64_t cases = 0, first = 0, seed = kDefaultSeed, single = 0;
    // Tells --case=0, a valid index, from no --case at all.
    bool one = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Gives the text after the prefix, or null when the argument does not start with it. The
        // equals sign is part of the prefix, so --cases=5 is not taken for --case=.
        const auto value = [&](const char* name) -> const char* {
            const size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--cases=")) cases = Number(v);
        else if (const char* v = value("--first=")) first = Number(v);
        else if (const char* v = value("--seed=")) seed = Number(v);
        else if (const char* v = value("--plugin=")) only = v;
        else if (const char* v = value("--case=")) single = Number(v), one = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    Filter chosen{};
    // An empty name means all plug-ins, and chosen is then not looked at.
    if (!only.empty() && !FilterFromName(only, chosen)) {
        std::fprintf(stderr, "no plug-in called %s (ambient, crunch, outline, lossy)\n", only.c_str());
        return 2;
    }
    HWND window = CreateRecordingWindow();
    Tally total;
    for (Filter filter : kFilters) {
        if (!only.empty() && filter != chosen) continue;
        PluginFactory factory(filter);
        if (!factory.loaded()) {
            std::printf("%s: cannot load %s, or guard its heap\n", FilterName(filter), FilterFile(filter));
            // A plug-in that does not load counts as one failure, so the exit code shows it while
            // the other plug-ins still run.
            ++total.failed;
            continue;
        }
        if (one) {
            // Drawn here just for the description, which is printed before the run; RunCases draws
            // the same case again from the same three values. Without --plugin, the index is run
            // for each plug-in in turn.
            const Case c = DrawCase(filter, seed, single);
            std::printf("%s\n", Describe(c).c_str());
            const Tally t = RunCases(filter, seed, single, 1, factory, window, 1);
            total.passed += t.passed, total.failed += t.failed;
            continue;
        }
        const auto start = NowMs();
        Coverage coverage;
        const Tally t = RunCases(filter, seed, first, cases, factory, window, 10, nullptr, &coverage);
        // The second number is one past the last case: --first=100 --cases=50 prints 100 to 150
        // and runs 100 to 149.
        std::printf("%s: cases %llu to %llu: %llu passed, %llu failed (%.1f s)\n", FilterName(filter),
                    static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + cases),
                    static_cast<unsigned long long>(t.passed), static_cast<unsigned long long>(t.failed),
                    (NowMs() - start) / 1000.0);
        // The labels follow the indexes of tiers, which Check takes from the value of Tier; a
        // reordered Tier needs its labels moved here too.
        std::printf(
            "%s: checked %llu exact, %llu written-pixels, %llu unchanged, %llu general; "
            "%llu faults and %llu aborts fired, %llu runs succeeded\n",
            FilterName(filter), U(coverage.tiers[0]), U(coverage.tiers[1]), U(coverage.tiers[2]), U(coverage.tiers[3]),
            U(coverage.faultsFired), U(coverage.abortsFired), U(coverage.succeeded));
        total.passed += t.passed, total.failed += t.failed;
    }
    DestroyWindow(window);
    std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(total.passed),
                static_cast<unsigned long long>(total.failed));
    std::fflush(stdout);
    // Any failure gives 1, however many there are, so a large count cannot wrap round to a
    // successful exit code.
    return total.failed ? 1 : 0;
}

// ---- Under ctest.

// Cases per plug-in in the suite; `make robust` runs the long share.
uint64_t CiCases(Filter filter) {
    switch (filter) {
        case Filter::Ambient: return 5000;  // a write per pixel: the slowest per case
        default: return 8000;
    }
}

class RobustCases : public testing::TestWithParam<Filter> {};

TEST_P(RobustCases, EveryCaseKeepsTheRules) {
    const Filter filter = GetParam();
    PluginFactory factory(filter);
    ASSERT_TRUE(factory.loaded()) << FilterFile(filter);
    // Created after the assertion, because a failed ASSERT returns from the test at once and would
    // skip DestroyWindow.
    HWND window = CreateRecordingWindow();
    std::string failure;
    // Prints nothing itself (limit 0); the first failure comes back in the string and goes into
    // the message of the expectation below.
    const Tally t = RunCases(filter, kDefaultSeed, 0, CiCases(filter), factory, window, 0, &failure);
    DestroyWindow(window);
    EXPECT_EQ(t.failed, 0u) << "first failure: " << failure;
}

INSTANTIATE_TEST_SUITE_P(Plugins, RobustCases, testing::ValuesIn(kFilters),
                         [](const testing::TestParamInfo<Filter>& info) {
                             return std::string(FilterName(info.param));
                         });

// ---- Pinned cases: the sharpest edges, kept whatever the generator draws.

struct Pinned {
    // The last three fields have defaults, so an entry without a fault stops after the pixel mode.
    // An entry that needs just a spread still has to write the fault kind and position before it,
    // as CrunchWholeColumnBlock does.
    const char* name;
    Filter filter;
    std::vector<uint8_t> block;
    int width, height;
    PixelMode pixels;
    FaultKind fault = FaultKind::None;
    // What it counts depends on the kind: the nth call or query, from 1, for the AtCall and
    // AtQuery kinds, and the y of a row, from 0, for the AtRow kinds.
    int64_t faultAt = 0;
    uint32_t spread = 0;
};

// Fills in what the table leaves out with fixed values, so a pinned case does not depend on
// DrawCase. Fields not set here, such as the frame kind, keep the defaults of Case.
Case CaseOf(const Pinned& p) {
    Case c;
    c.filter = p.filter;
    c.index = 0;
    c.block = p.block;
    c.width = p.width;
    c.height = p.height;
    // Both channels are present, so entries that select by object or material have ids to compare
    // with.
    c.objectChannel = c.materialChannel = true;
    c.pixels = p.pixels;
    c.pixelSpread = p.spread;
    c.ids = IdMode::Rectangles;
    // The same 5 that most entries put in their settings. Entries with 0x10005 or 0x105 have 5 in
    // the low 16 or 8 bits, so a filter that cuts the setting down to the width of the channel
    // would match where a full comparison does not.
    c.selectedObject = 5;
    c.selectedMaterial = 5;
    c.fillSeed = 0x5EED;
    c.fault = p.fault;
    c.faultAt = p.faultAt;
    return c;
}

const float kHuge = std::numeric_limits<float>::max();
// Ordered comparisons with NaN are false, so a clamp built from them can let it through; the
// ambient entries put it in several settings at once.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using namespace ambient;
using namespace crunch;
using namespace lossy;

// The magic is written with its namespace because several namespaces with a kMagic are imported
// above. The values are positional and mostly of one type, so two swapped arguments would still
// compile.
CrunchSettings Crunch(int32_t width, int32_t height, int32_t threshold, int32_t quadMode, int32_t scanMode) {
    return {crunch::kMagic, width, height, threshold, quadMode, scanMode};
}

constexpr BMM_Color_64 kWhite{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

AmbientSettings Ambient(int32_t source, int32_t blend, float brightness, float fade, int32_t objectId,
                        int32_t materialId, int32_t applyTo, float opacity) {
    return {ambient::kMagic, source, blend, brightness, fade, objectId, materialId, applyTo, opacity, kWhite};
}

// The colour defaults to white; OutlineTallStrip passes its own, with a different value in most
// channels.
OutlineSettings Outline(int32_t mode, int32_t objectId, int32_t materialId, BMM_Color_64 colour = kWhite) {
    return {outline::kMagic, mode, objectId, materialId, colour};
}

// Four different channel values, so a mix-up of channels would show in the written pixels.
LossySettings Lossy(int32_t spacing, int32_t axis) {
    return {lossy::kMagic, spacing, axis, {0x1111, 0x2222, 0x3333, 0x4444}};
}

// Names become test names, so they have to be unique and made of letters, digits and underscores.
// Some numbers: three times INT32_MAX is 6442450941, far past 32 bits; the 26 by 20 frame is
// exactly four blocks of 13 by 10, 130 pixels each; row 40000 lies above 32767, the largest signed
// 16-bit value.
const Pinned kPinned[] = {
    // One block the width of the frame: its channel sums pass 32 bits.
    {"CrunchWholeStripBlock", Filter::Crunch, BytesOf(Crunch(65535, 1, 65535, kSmoothedQuads, kRgbScan)), 65535, 1,
     PixelMode::Extremes},
    {"CrunchWholeColumnBlock", Filter::Crunch, BytesOf(Crunch(1, 65535, 65535, kRoughQuads, kIntensityScan)), 1, 65535,
     PixelMode::NearFlat, FaultKind::None, 0, 100},
    {"CrunchLargestSides", Filter::Crunch, BytesOf(Crunch(INT32_MAX, INT32_MAX, 45, kSmoothedQuads, kRgbScan)), 70, 70,
     PixelMode::Random},
    {"CrunchSidesBelowOne", Filter::Crunch, BytesOf(Crunch(0, INT32_MIN, 45, kSmoothedQuads, kRgbScan)), 9, 9,
     PixelMode::Random},
    {"CrunchTripledThresholdOverflows", Filter::Crunch,
     BytesOf(Crunch(3, 3, INT32_MAX, kSmoothedQuads, kIntensityScan)), 12, 9, PixelMode::Random},
    {"CrunchMostNegativeThreshold", Filter::Crunch, BytesOf(Crunch(2, 2, INT32_MIN, kRoughQuads, kIntensityScan)), 12,
     9, PixelMode::NearFlat},
    {"CrunchJustPastTheStore", Filter::Crunch, BytesOf(Crunch(13, 10, 65535, kSmoothedQuads, kRgbScan)), 26, 20,
     PixelMode::NearFlat, FaultKind::WriteAtCall, 300, 10},
    {"AmbientHugeBrightness", Filter::Ambient,
     BytesOf(Ambient(kSingleColour, kAdditive, kHuge, 1, 5, 5, kEntireView, 1)), 9, 7, PixelMode::Random},
    {"AmbientNaNEverywhere", Filter::Ambient,
     BytesOf(Ambient(kHighest, kSubtractive, kNaN, kNaN, 5, 5, kObjectBuffer, kNaN)), 9, 7, PixelMode::Random},
    {"AmbientFadeZero", Filter::Ambient, BytesOf(Ambient(kAverage, kAdditive, 1, 0, 5, 5, kMaterialBuffer, 0.5f)), 9, 7,
     PixelMode::Random},
    {"AmbientInfiniteOpacity", Filter::Ambient,
     BytesOf(Ambient(kHighest, kAdditive, 0, -kInf, 5, 5, kEntireView, kInf)), 9, 7, PixelMode::Random},
    {"AmbientAbortAtTheOnlyAnalysisQuery", Filter::Ambient,
     BytesOf(Ambient(kAverage, kAdditive, 1, 1, 5, 5, kEntireView, 0.5f)), 5, 1, PixelMode::Random,
     FaultKind::AbortAtQuery, 1},
    {"AmbientAverageOfALongStrip", Filter::Ambient,
     BytesOf(Ambient(kAverage, kSubtractive, 10, 1, 5, 5, kEntireView, 0.5f)), 65535, 1, PixelMode::Extremes},
    {"AmbientIdsAboveTheirChannels", Filter::Ambient,
     BytesOf(Ambient(kSingleColour, kAdditive, 1, 1, 0x10005, 0x105, kObjectBuffer, 1)), 9, 7, PixelMode::Random},
    {"OutlineIdAboveTheChannel", Filter::Outline, BytesOf(Outline(outline::kObjectChannel, 0x10005, 5)), 20, 20,
     PixelMode::Random},
    {"OutlineMaterialAboveTheChannel", Filter::Outline, BytesOf(Outline(outline::kMaterialChannel, 5, 0x105)), 20, 20,
     PixelMode::Random},
    {"OutlineTallStrip", Filter::Outline, BytesOf(Outline(7, 5, 5, {0x00FF, 0x00FF, 0x5678, 0x1234})), 3, 65535,
     PixelMode::Random, FaultKind::WriteAtRow, 40000},
    {"LossyLargestSpacingAcrossAStrip", Filter::Lossy, BytesOf(Lossy(INT32_MAX, kVertical)), 65535, 1,
     PixelMode::Random},
    {"LossyLargestSpacingDownAStrip", Filter::Lossy, BytesOf(Lossy(INT32_MAX, kHorizontal)), 1, 65535,
     PixelMode::Random},
    {"LossyMostNegativeSpacing", Filter::Lossy, BytesOf(Lossy(INT32_MIN, kVertical)), 9, 9, PixelMode::Random},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Pinned; without
// it the parameter would be printed as raw bytes.
void PrintTo(const Pinned& p, std::ostream* out) { *out << p.name; }

class PinnedCases : public testing::TestWithParam<Pinned> {};

TEST_P(PinnedCases, KeepsTheRules) {
    const Pinned& p = GetParam();
    PluginFactory factory(p.filter);
    ASSERT_TRUE(factory.loaded()) << FilterFile(p.filter);
    // LoadSettings gets a pointer without a length, so a block of the wrong size has to be stopped
    // before the run.
    ASSERT_EQ(p.block.size(), BlockSize(p.filter));
    HWND window = CreateRecordingWindow();
    const Case c = CaseOf(p);
    // A pinned test can be run alone, so it cannot count on RunCases having started the watchdog.
    StartWatchdog();
    // The same order as in RunCases. The case is a local of this test, so both are cleared before
    // it ends.
    Running.store(&c);
    RunningSince.store(NowMs());
    const std::string failure = RunCase(c, factory, window);
    RunningSince.store(0);
    Running.store(nullptr);
    DestroyWindow(window);
    EXPECT_EQ(failure, "") << Describe(c);
}

INSTANTIATE_TEST_SUITE_P(Edges, PinnedCases, testing::ValuesIn(kPinned),
                         [](const testing::TestParamInfo<Pinned>& info) { return std::string(info.param.name); });

// ---- The stand-in bmm's guard pages: one byte past any array faults at once.

constexpr int kFaulted = 77;

// Replaces the filter for crashes inside a death-test child. An access violation gives kFaulted
// and any other exception 78, so a child that dies for another reason does not pass.
LONG WINAPI ExitOnFault(EXCEPTION_POINTERS* exception) {
    const bool access = exception->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
    TerminateProcess(GetCurrentProcess(), access ? kFaulted : 78);
    return EXCEPTION_EXECUTE_HANDLER;
}

// HeapBlock takes just its size from the bitmap; the others are arrays of the bitmap itself.
enum class Array { Pixels, ObjectIds, MaterialIds, HeapBlock };

struct GuardCase {
    const char* name;
    uint16_t width, height;
    Array array;
};

// The byte just past the array, and its size in bytes.
uint8_t* EndOf(Bitmap* bitmap, Array array, size_t& bytes) {
    // The cast makes the product size_t, so large sides are not multiplied as int.
    const size_t n =
        static_cast<size_t>(bitmap->Store()->Description().Width()) * bitmap->Store()->Description().Height();
    switch (array) {
        // Eight bytes per pixel: four channels of 16 bits. An object id takes two bytes and a
        // material id one.
        case Array::Pixels: bytes = n * 8; return reinterpret_cast<uint8_t*>(BitmapHost::Pixels(bitmap)) + bytes;
        case Array::ObjectIds:
            bytes = n * 2;
            return reinterpret_cast<uint8_t*>(BitmapHost::AddObjectChannel(bitmap)) + bytes;
        case Array::MaterialIds: bytes = n; return BitmapHost::AddMaterialChannel(bitmap) + bytes;
        case Array::HeapBlock: bytes = n * 8; return static_cast<uint8_t*>(GuardedHeapAllocate(bytes)) + bytes;
    }
    // Reached just for a value outside the enum; the test asserts that the result is not null.
    return nullptr;
}

void PrintTo(const GuardCase& g, std::ostream* out) { *out << g.name; }

class GuardPages : public testing::TestWithParam<GuardCase> {};

TEST_P(GuardPages, TheWholeArrayIsUsableAndTheByteAfterItFaults) {
    // In this style the child runs the test again from its start up to the death statement, so it
    // builds its own bitmap and its own end pointer. Nothing depends on the two processes having
    // equal addresses.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const GuardCase& g = GetParam();
    Bitmap* bitmap = BitmapHost::Create(g.width, g.height);
    ASSERT_NE(bitmap, nullptr);
    size_t bytes = 0;
    uint8_t* end = EndOf(bitmap, g.array, bytes);
    ASSERT_NE(end, nullptr);
    // Every byte of the array can be read and written.
    for (size_t i = 0; i < bytes; ++i) end[-1 - static_cast<std::ptrdiff_t>(i)] ^= 0;
    // The loop above writes back what it reads, so this also checks that a new array ends in a
    // zero byte. An empty array has no last byte, but the probes below still apply to it.
    if (bytes) {
        EXPECT_EQ(end[-1], 0);
    }
    // The read is volatile so the compiler cannot drop it. If it does not fault, the child exits
    // with 0, which is not kFaulted, and the expectation fails.
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(&ExitOnFault);
            volatile uint8_t value = *static_cast<volatile uint8_t*>(end);
            (void)value;
            std::exit(0);
        },
        testing::ExitedWithCode(kFaulted), "")
        << "a read one byte past the end went unnoticed";
    // A second child, since the first one ended at its fault. Both are needed: a read-only page
    // would stop the write but let the read through.
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(&ExitOnFault);
            *static_cast<volatile uint8_t*>(end) = 1;
            std::exit(0);
        },
        testing::ExitedWithCode(kFaulted), "")
        << "a write one byte past the end went unnoticed";
    BitmapHost::Destroy(bitmap);
}

// The whole-page entries fill 4096 bytes exactly (512 pixels of 8 bytes, 2048 ids of 2), so the
// end falls on a page boundary without padding. The odd ones do not: 3 by 5 pixels are 120 bytes
// and 7 by 3 material ids are 21. The empty ones must fault at their first byte.
INSTANTIATE_TEST_SUITE_P(Arrays, GuardPages,
                         testing::Values(GuardCase{"PixelsOnePixel", 1, 1, Array::Pixels},
                                         GuardCase{"PixelsOdd", 3, 5, Array::Pixels},
                                         GuardCase{"PixelsWholePage", 512, 1, Array::Pixels},
                                         GuardCase{"PixelsLongRow", 65535, 1, Array::Pixels},
                                         GuardCase{"PixelsEmpty", 0, 7, Array::Pixels},
                                         GuardCase{"ObjectIdsOdd", 3, 3, Array::ObjectIds},
                                         GuardCase{"ObjectIdsWholePage", 2048, 1, Array::ObjectIds},
                                         GuardCase{"ObjectIdsTall", 1, 65535, Array::ObjectIds},
                                         GuardCase{"MaterialIdsOdd", 7, 3, Array::MaterialIds},
                                         GuardCase{"MaterialIdsOnePixel", 1, 1, Array::MaterialIds},
                                         GuardCase{"MaterialIdsEmpty", 5, 0, Array::MaterialIds},
                                         GuardCase{"PluginRowBufferOdd", 3, 1, Array::HeapBlock},
                                         GuardCase{"PluginRowBufferWholePage", 512, 1, Array::HeapBlock},
                                         GuardCase{"PluginRowBufferEmpty", 0, 1, Array::HeapBlock}),
                         [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

}  // namespace

// Either flag, at any position, hands all arguments to Drive, which refuses those it does not
// know; GoogleTest flags therefore cannot be mixed in. With --first or --seed alone the tests run
// instead.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--cases=", 8) == 0 || std::strncmp(argv[i], "--case=", 7) == 0)
            return Drive(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
