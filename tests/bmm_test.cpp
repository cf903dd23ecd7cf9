// The stand-in bitmap library: single pixels take a short path unless a fault is armed or the store is
// logged, and both paths must count, copy and refuse alike; and what the stand-in libraries export.
#include "harness.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

// Found by argument lookup from the test macros, so outside the unnamed namespace.
static bool operator==(const HostCallCounts& a, const HostCallCounts& b) {
    return a.reads == b.reads && a.readAlts == b.readAlts && a.writes == b.writes && a.readPixels == b.readPixels &&
           a.readAltPixels == b.readAltPixels && a.writePixels == b.writePixels;
}

static std::ostream& operator<<(std::ostream& out, const HostCallCounts& c) {
    return out << "{calls " << c.reads << "/" << c.readAlts << "/" << c.writes << ", pixels " << c.readPixels << "/"
               << c.readAltPixels << "/" << c.writePixels << "}";
}

namespace {

constexpr uint16_t kWidth = 5;
constexpr uint16_t kHeight = 3;

int Read(const TestFrame& frame, int x, int y, int count, BMM_Color_64* out) {
    return frame.bitmap()->Store()->ReadPixelRun(x, y, count, out);
}
int ReadAlt(const TestFrame& frame, int x, int y, int count, BMM_Color_64* out) {
    return frame.bitmap()->Store()->ReadPixelRunAlt(x, y, count, out);
}
int Write(const TestFrame& frame, int x, int y, int count, BMM_Color_64* in) {
    return frame.bitmap()->PutPixels(x, y, count, in);
}

// Each pixel read alone, by both reads, and written back alone elsewhere: the same frame and counts
// on the short path (nothing armed) and on the full path (a fault armed that never fires, or a log).
enum class Path { Short, FaultArmed, Logged };

class SinglePixels : public testing::TestWithParam<Path> {};

TEST_P(SinglePixels, CopyAndCountLikeRuns) {
    TestFrame frame(kWidth, kHeight);
    frame.FillPattern(3);
    const std::vector<BMM_Color_64> original = frame.Snapshot();
    std::vector<HostCall> log(64);
    if (GetParam() == Path::FaultArmed) frame.SetFaults({.readFailsAtCall = 1000});
    if (GetParam() == Path::Logged) BitmapProbe::LogCalls(frame.bitmap(), log.data(), static_cast<int64_t>(log.size()));

    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            BMM_Color_64 pixel{}, alt{};
            ASSERT_EQ(Read(frame, x, y, 1, &pixel), 1);
            ASSERT_EQ(ReadAlt(frame, x, y, 1, &alt), 1);
            EXPECT_EQ(pixel, original[y * kWidth + x]);
            EXPECT_EQ(alt, pixel);
            // Mirror the frame left to right, one pixel per call.
            BMM_Color_64 mirrored = original[y * kWidth + (kWidth - 1 - x)];
            ASSERT_EQ(Write(frame, x, y, 1, &mirrored), 1);
        }
    const int64_t pixels = kWidth * kHeight;
    EXPECT_EQ(frame.Counts(), (HostCallCounts{pixels, pixels, pixels, pixels, pixels, pixels}));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) EXPECT_EQ(frame.at(x, y), original[y * kWidth + (kWidth - 1 - x)]);

    if (GetParam() == Path::Logged) {
        EXPECT_EQ(BitmapProbe::LoggedCalls(), 3 * pixels);
        EXPECT_EQ(log[0], (HostCall{HostCall::Read, 0, 0, 1}));
        EXPECT_EQ(log[1], (HostCall{HostCall::ReadAlt, 0, 0, 1}));
        EXPECT_EQ(log[2], (HostCall{HostCall::Write, 0, 0, 1}));
        BitmapProbe::LogCalls(nullptr, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SinglePixels, testing::Values(Path::Short, Path::FaultArmed, Path::Logged));

// A single pixel outside the frame, or without a buffer, is refused: counted as a call, not as a pixel.
TEST(SinglePixelBounds, OutsideTheFrameOrWithoutBufferFails) {
    TestFrame frame(kWidth, kHeight);
    frame.FillPattern(5);
    const std::vector<BMM_Color_64> original = frame.Snapshot();
    const struct {
        int x, y;
    } outside[] = {{-1, 0}, {kWidth, 0}, {0, -1}, {0, kHeight}, {INT32_MIN, 0}, {0, INT32_MAX}};
    for (const auto& p : outside) {
        BMM_Color_64 pixel{1, 2, 3, 4};
        EXPECT_EQ(Read(frame, p.x, p.y, 1, &pixel), 0) << p.x << "," << p.y;
        EXPECT_EQ(ReadAlt(frame, p.x, p.y, 1, &pixel), 0) << p.x << "," << p.y;
        EXPECT_EQ(Write(frame, p.x, p.y, 1, &pixel), 0) << p.x << "," << p.y;
        EXPECT_EQ(pixel, (BMM_Color_64{1, 2, 3, 4}));
    }
    EXPECT_EQ(Read(frame, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(ReadAlt(frame, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(Write(frame, 0, 0, 1, nullptr), 0);
    const int64_t calls = std::size(outside) + 1;
    EXPECT_EQ(frame.Counts(), (HostCallCounts{calls, calls, calls, 0, 0, 0}));
    EXPECT_EQ(frame.Snapshot(), original);
}

// Faults armed after calls on the short path still fire at their call or row, and clearing them
// brings the short path back.
TEST(SinglePixelFaults, FireAtTheirCallAndRowThenClear) {
    TestFrame frame(kWidth, kHeight);
    frame.FillPattern(7);
    BMM_Color_64 pixel{};
    ASSERT_EQ(Read(frame, 0, 0, 1, &pixel), 1);
    ASSERT_EQ(Write(frame, 0, 0, 1, &pixel), 1);

    frame.SetFaults({.readFailsAtCall = 3, .writeFailsAtRow = 2});
    EXPECT_EQ(Read(frame, 1, 0, 1, &pixel), 1);  // call 2
    EXPECT_EQ(Read(frame, 2, 0, 1, &pixel), 0);  // call 3
    EXPECT_EQ(Read(frame, 3, 0, 1, &pixel), 1);  // call 4
    EXPECT_EQ(Write(frame, 0, 1, 1, &pixel), 1);
    EXPECT_EQ(Write(frame, 0, 2, 1, &pixel), 0);
    EXPECT_EQ(ReadAlt(frame, 0, 2, 1, &pixel), 1);

    frame.SetFaults({});
    EXPECT_EQ(Write(frame, 1, 2, 1, &pixel), 1);
    EXPECT_EQ(frame.Counts(), (HostCallCounts{4, 1, 4, 3, 1, 3}));
}

// Logging a second bitmap stops logging the first; the first's armed faults stay armed.
TEST(SinglePixelLog, MovesToTheNextBitmapAndKeepsTheFirstsFaults) {
    TestFrame first(kWidth, kHeight), second(kWidth, kHeight);
    std::vector<HostCall> log(8);
    first.SetFaults({.readFailsAtRow = 1});
    BitmapProbe::LogCalls(first.bitmap(), log.data(), static_cast<int64_t>(log.size()));
    BitmapProbe::LogCalls(second.bitmap(), log.data(), static_cast<int64_t>(log.size()));

    BMM_Color_64 pixel{};
    EXPECT_EQ(Read(first, 0, 0, 1, &pixel), 1);
    EXPECT_EQ(Read(first, 0, 1, 1, &pixel), 0);
    EXPECT_EQ(Read(second, 4, 2, 1, &pixel), 1);
    EXPECT_EQ(BitmapProbe::LoggedCalls(), 1);
    EXPECT_EQ(log[0], (HostCall{HostCall::Read, 4, 2, 1}));
    BitmapProbe::LogCalls(nullptr, nullptr, 0);

    EXPECT_EQ(Read(second, 3, 2, 1, &pixel), 1);
    EXPECT_EQ(BitmapProbe::LoggedCalls(), 0);
}

// What a loaded library exports by name, demangled and sorted.
std::vector<std::string> ExportedNames(const char* library) {
    const auto* image = reinterpret_cast<const uint8_t*>(GetModuleHandleA(library));
    if (!image) return {};
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!entry.VirtualAddress) return {};
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(image + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(image + exports->AddressOfNames);
    std::vector<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* name = reinterpret_cast<const char*>(image + names[i]);
        int status = 0;
        char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
        found.push_back(status == 0 ? plain : name);
        std::free(plain);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A plug-in and a host reach the stand-in only through these: no fault plan, counter or control
// driver is exported, so neither can reach one.
TEST(StandInLibraries, ExportOnlyWhatPluginsAndHostsCall) {
    LoadLibraryA("core.dll");
    const struct {
        const char* library;
        std::vector<std::string> names;
    } cases[] = {
        {"bmm.dll",
         {"Bitmap::PutPixels(int, int, int, BMM_Color_64*)", "Bitmap::Store() const",
          "BitmapHost::AddMaterialChannel(Bitmap*)", "BitmapHost::AddObjectChannel(Bitmap*)",
          "BitmapHost::Create(unsigned short, unsigned short)", "BitmapHost::CreateWithoutStore()",
          "BitmapHost::Destroy(Bitmap*)", "BitmapHost::MaterialChannel(Bitmap*)", "BitmapHost::ObjectChannel(Bitmap*)",
          "BitmapHost::Pixels(Bitmap*)", "BitmapInfo::Height() const", "BitmapInfo::Width() const",
          "PixelStore::ChannelData(unsigned int, unsigned int*)", "PixelStore::Description() const",
          "PixelStore::ReadPixelRun(int, int, int, BMM_Color_64*)",
          "PixelStore::ReadPixelRunAlt(int, int, int, BMM_Color_64*)"}},
        {"core.dll",
         {"CenterWindow", "GetIColorSwatch", "GetISpinner", "InitCustomControls", "ReleaseIColorSwatch",
          "ReleaseISpinner"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ExportedNames(c.library), c.names) << c.library;
}

}  // namespace
