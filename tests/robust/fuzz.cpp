// The input fuzzer's program. Under ctest it checks that every seed is read whole and runs a short
// share of the cases of every format. With --cases=N (make fuzz) it runs N cases of each format
// and ends with "P passed, F failed"; a failing case is written out with the command that replays it.
//
//   fuzz.exe --cases=N [--first=K] [--format=F] [--seed=S] [--failures=DIR]   a run of cases
//   fuzz.exe --format=F --case=I [--seed=S]                                    one case, described
//   fuzz.exe --replay=FILE [--format=F] [--variant=V]                         a written-out case
//   fuzz.exe --write=DIR --format=F --cases=N [--first=K] [--seed=S]          the cases as files
//   fuzz.exe --seeds=DIR                                                      every seed as a file
//   --progress=FILE keeps the running case's number in FILE, --limit-ms=T the time a case may take.
//
// A crash, trap or hang ends the process after writing the case out and printing its tally and
// "stopped after case I", so that scripts/fuzz can go on from the next case.
#include "fuzz.h"
#include "block_cache.h"
#include "guarded_heap.h"

#include <zlib.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using namespace fuzz;

namespace {

constexpr uint64_t kDefaultSeed = 1;
int64_t CaseLimitMs = 10000;
// Every block the readers take is guarded; together they may not pass this, so a header that
// claims a huge frame meets a failed allocation here instead of taking the machine's memory.
constexpr size_t kHeapLimit = size_t{768} << 20;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string FailureFolder = "fuzz-failures";

// What is running, for the crash handler and the watchdog.
std::atomic<const Case*> Running{nullptr};
std::atomic<int64_t> RunningSince{0};
struct Tally {
    uint64_t passed = 0, failed = 0, decoded = 0;
};
Tally Current;
uint64_t RangeFirst = 0;
int64_t RangeStartMs = 0;
std::atomic<int64_t> Drawing{-1};  // the case being made, before it runs

// The number of the running case in a mapped file, for a death that leaves no word (Wine can end a
// process from outside it, for instance when a stack overflow cannot be handled).
char* Progress = nullptr;

void MapProgress(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 32, nullptr);
    if (mapping) Progress = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 32));
    if (Progress) std::memset(Progress, ' ', 32);
}

void NoteProgress(uint64_t index) {
    if (Progress) std::snprintf(Progress, 32, "%20llu\n", static_cast<unsigned long long>(index));
}

const char* Extension(const Case& c) {
    if (c.format == Format::Settings) return ".blk";
    if (c.format == Format::Jpeg) return ".jpg";
    if (c.format == Format::Tiff) return ".tif";
    const bool exr = c.bytes.size() >= 4 && c.bytes[0] == 0x76 && c.bytes[1] == 0x2F;
    return exr ? ".exr" : ".png";
}

std::string CaseName(const Case& c) {
    return std::string(FormatName(c.format)) + "-v" + std::to_string(c.variant) + "-s" + std::to_string(c.seed) + "-c" +
           std::to_string(c.index);
}

std::string ReplayCommand(const Case& c) {
    return "fuzz.exe --format=" + std::string(FormatName(c.format)) + " --case=" + std::to_string(c.index) +
           " --seed=" + std::to_string(c.seed);
}

// The case's bytes and, beside them, what went wrong and how to replay it.
void WriteOut(const Case& c, const std::string& failure) {
    CreateDirectoryA(FailureFolder.c_str(), nullptr);
    const std::string base = FailureFolder + "\\" + CaseName(c);
    const std::string file = base + Extension(c);
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        std::fclose(out);
    }
    if (FILE* out = std::fopen((base + ".txt").c_str(), "w")) {
        std::fprintf(out, "%s\nmade by %s\nreplay: %s\n    or: fuzz.exe --replay=%s\n", failure.c_str(), c.how.c_str(),
                     ReplayCommand(c).c_str(), file.c_str());
        std::fclose(out);
    }
    std::printf("FAILED: %s: %s\n  made by %s\n  replay: %s  (or --replay=%s)\n", CaseName(c).c_str(), failure.c_str(),
                c.how.c_str(), ReplayCommand(c).c_str(), file.c_str());
    std::fflush(stdout);
}

void PrintTally(Format format, uint64_t first, uint64_t end, const Tally& t, int64_t startMs) {
    std::printf("%s: cases %llu to %llu: %llu passed, %llu failed (%llu read as good) (%.1f s)\n", FormatName(format),
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(end),
                static_cast<unsigned long long>(t.passed), static_cast<unsigned long long>(t.failed),
                static_cast<unsigned long long>(t.decoded), (NowMs() - startMs) / 1000.0);
}

// A case that ended the process: it is written out, then the tally so far.
[[noreturn]] void Stop(const std::string& failure, UINT code) {
    if (const Case* c = Running.load()) {
        WriteOut(*c, failure);
        Tally t = Current;
        ++t.failed;
        PrintTally(c->format, RangeFirst, c->index + 1, t, RangeStartMs);
        std::printf("stopped after case %llu\n", static_cast<unsigned long long>(c->index));
    } else {
        std::printf("FAILED: %s outside a case (while making case %lld)\n", failure.c_str(),
                    static_cast<long long>(Drawing.load()));
    }
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), code);
    std::abort();
}

const char* ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "access violation (a read or write outside a buffer)";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "trap (undefined behaviour caught by the sanitizer)";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
        case EXCEPTION_INT_OVERFLOW: return "integer overflow";
        case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
        default: return "exception";
    }
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
    char what[160];
    std::snprintf(what, sizeof what, "%s: 0x%08lX at %p", ExceptionName(e->ExceptionRecord->ExceptionCode),
                  e->ExceptionRecord->ExceptionCode, e->ExceptionRecord->ExceptionAddress);
    Stop(what, 3);
}

void ReportAbort(int) { Stop("abort (an assertion or std::terminate)", 3); }

void StartWatchdog() {
    static bool started = false;
    if (started) return;
    started = true;
    SetUnhandledExceptionFilter(&ReportCrash);
    std::signal(SIGABRT, &ReportAbort);
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t since = RunningSince.load();
            if (Running.load() && since && NowMs() - since > CaseLimitMs)
                Stop("a hang: the case did not finish within " + std::to_string(CaseLimitMs / 1000) + " s", 4);
        }
    }).detach();
}

// Guard pages behind this program's own heap blocks: the readers are linked in. The codecs' block
// cache would hand a freed block on at once, and serve a request with a larger one.
void GuardOwnHeap() {
    static const int patched = robust::GuardHeapOf(GetModuleHandleA(nullptr));
    (void)patched;
    SetBlockCacheOn(false);
    robust::SetGuardedHeapLimit(kHeapLimit);
}

// One case, timed by the watchdog; empty when it passed.
std::string RunOne(const Case& c, bool& decoded) {
    Running.store(&c);
    RunningSince.store(NowMs());
    std::string failure = RunCase(c, decoded);
    Running.store(nullptr);
    RunningSince.store(0);
    return failure;
}

Tally RunRange(Format format, uint64_t seed, uint64_t first, uint64_t count, int printLimit) {
    Current = {};
    RangeFirst = first;
    RangeStartMs = NowMs();
    for (uint64_t i = first; i < first + count; ++i) {
        NoteProgress(i);
        Drawing.store(static_cast<int64_t>(i));
        const Case c = DrawCase(format, seed, i);
        Drawing.store(-1);
        bool decoded = false;
        const std::string failure = RunOne(c, decoded);
        Current.decoded += decoded;
        if (failure.empty()) {
            ++Current.passed;
            continue;
        }
        ++Current.failed;
        if (static_cast<int>(Current.failed) <= printLimit) WriteOut(c, failure);
    }
    return Current;
}

uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 0); }

bool ReadFile(const std::string& path, Bytes& bytes) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    return true;
}

int Drive(int argc, char** argv) {
    uint64_t cases = 0, first = 0, seed = kDefaultSeed, single = 0;
    bool one = false, haveFormat = false;
    int variant = -1;
    Format only = Format::Png;
    std::string replay, write, seedsTo;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* name) -> const char* {
            const size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--cases=")) cases = Number(v);
        else if (const char* v = value("--first=")) first = Number(v);
        else if (const char* v = value("--seed=")) seed = Number(v);
        else if (const char* v = value("--case=")) single = Number(v), one = true;
        else if (const char* v = value("--variant=")) variant = static_cast<int>(Number(v));
        else if (const char* v = value("--replay=")) replay = v;
        else if (const char* v = value("--write=")) write = v;
        else if (const char* v = value("--seeds=")) seedsTo = v;
        else if (const char* v = value("--failures=")) FailureFolder = v;
        else if (const char* v = value("--limit-ms=")) CaseLimitMs = static_cast<int64_t>(Number(v));
        else if (const char* v = value("--progress=")) MapProgress(v);
        else if (const char* v = value("--format=")) {
            if (!FormatFromName(v, only)) {
                std::fprintf(stderr, "no format called %s (png, exr, idmap, settings, run)\n", v);
                return 2;
            }
            haveFormat = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!seedsTo.empty()) {
        // Every seed as a file named after it, for runs of the real program.
        CreateDirectoryA(seedsTo.c_str(), nullptr);
        for (Format format : kFormats)
            for (const Seed& seed : Seeds(format)) {
                Case c;
                c.format = format;
                c.bytes = seed.bytes;
                if (FILE* out = std::fopen((seedsTo + "\\" + seed.name + Extension(c)).c_str(), "wb")) {
                    std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
                    std::fclose(out);
                }
            }
        return 0;
    }
    if (!write.empty()) {
        // Mutated files for a run of the real program (scripts/fuzz-cli); each name tells its case.
        CreateDirectoryA(write.c_str(), nullptr);
        for (uint64_t i = first; i < first + cases; ++i) {
            const Case c = DrawCase(only, seed, i);
            const std::string path = write + "\\" + CaseName(c) + Extension(c);
            FILE* out = std::fopen(path.c_str(), "wb");
            const bool written = out && std::fwrite(c.bytes.data(), 1, c.bytes.size(), out) == c.bytes.size();
            if ((out && std::fclose(out) != 0) || !written) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    GuardOwnHeap();
    StartWatchdog();
    if (!replay.empty()) {
        Case c;
        const std::string name = replay.substr(replay.find_last_of("\\/") + 1);
        if (!haveFormat && !FormatFromName(name.substr(0, name.find('-')), only)) {
            std::fprintf(stderr, "%s: say which reader with --format=F\n", replay.c_str());
            return 2;
        }
        c.format = only;
        const size_t v = name.find("-v");
        c.variant = variant >= 0 ? variant : v == std::string::npos ? 0 : std::atoi(name.c_str() + v + 2);
        if (!ReadFile(replay, c.bytes)) {
            std::fprintf(stderr, "cannot read %s\n", replay.c_str());
            return 2;
        }
        c.how = "the file " + replay;
        bool decoded = false;
        const std::string failure = RunOne(c, decoded);
        std::printf("%s: %s\n", replay.c_str(),
                    failure.empty() ? (decoded ? "read as good" : "refused cleanly") : failure.c_str());
        return failure.empty() ? 0 : 1;
    }
    if (one) {
        const Case c = DrawCase(only, seed, single);
        std::printf("%s: %zu bytes, made by %s\n", CaseName(c).c_str(), c.bytes.size(), c.how.c_str());
        std::fflush(stdout);
        bool decoded = false;
        const std::string failure = RunOne(c, decoded);
        if (!failure.empty()) WriteOut(c, failure);
        else std::printf("passed (%s)\n", decoded ? "read as good" : "refused cleanly");
        return failure.empty() ? 0 : 1;
    }
    Tally total;
    for (Format format : kFormats) {
        if (haveFormat && format != only) continue;
        const int64_t start = NowMs();
        const Tally t = RunRange(format, seed, first, cases, 20);
        PrintTally(format, first, first + cases, t, start);
        total.passed += t.passed, total.failed += t.failed;
    }
    std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(total.passed),
                static_cast<unsigned long long>(total.failed));
    std::fflush(stdout);
    return total.failed ? 1 : 0;
}

// ---- Under ctest.

// Every seed is a file the readers take as good: otherwise the mutations would start from refusals.
TEST(Fuzz, EverySeedIsReadAsGood) {
    for (Format format : kFormats) {
        const std::vector<Seed>& seeds = Seeds(format);
        EXPECT_FALSE(seeds.empty()) << FormatName(format);
        for (const Seed& s : seeds) {
            Case c;
            c.format = format;
            c.variant = s.variant;
            c.bytes = s.bytes;
            bool decoded = false;
            EXPECT_EQ(RunOne(c, decoded), "") << s.name;
            EXPECT_TRUE(decoded) << s.name << " is not read as good";
        }
    }
}

// The same case from the same numbers: a failure written out replays as it happened.
TEST(Fuzz, ACaseIsDrawnAgainFromItsNumbers) {
    for (Format format : kFormats)
        for (uint64_t i : {0ull, 17ull, 123456ull}) {
            const Case a = DrawCase(format, 5, i), b = DrawCase(format, 5, i);
            EXPECT_EQ(a.bytes, b.bytes) << FormatName(format) << " case " << i;
            EXPECT_EQ(a.how, b.how);
        }
}

// The suite's share of each format: readers in process are fast, whole runs slower.
uint64_t SuiteCases(Format format) { return format == Format::Settings || format == Format::Run ? 300 : 1500; }

class FuzzShare : public testing::TestWithParam<Format> {};

TEST_P(FuzzShare, EveryCaseKeepsTheRules) {
    const Tally t = RunRange(GetParam(), kDefaultSeed, 0, SuiteCases(GetParam()), 10);
    EXPECT_EQ(t.failed, 0u) << "see the FAILED lines above";
}

INSTANTIATE_TEST_SUITE_P(Formats, FuzzShare, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(FormatName(info.param));
                         });

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--", 2) == 0 && std::strncmp(argv[i], "--gtest", 7) != 0) {
            const int status = Drive(argc, argv);
            // Returning from main leaves the sleeping watchdog thread behind under Wine, and the
            // process never ends: it is ended here with everything written.
            std::fflush(stdout);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
            return status;
        }
    GuardOwnHeap();
    StartWatchdog();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
