// Shared test harness: plug-ins loaded as the host loads them, frames from the stand-in bmm,
// and a progress window that records every message.
#pragma once

#include "bmm_host.h"
#include "bmm_probe.h"
#include "host_image.h"
#include "library.h"
#include "progress_window.h"
#include "records.h"
#include "settings_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// The folder of the running test program (build/bin), where the plug-ins are built.

// CreateProcessA with inherited handles. Under a loaded Wine a start now and then fails at once with
// no fault of the program's, so a failed start is tried twice more before it counts.
bool StartProcess(char* commandLine, STARTUPINFOA& startup, PROCESS_INFORMATION& process);

using FilterPtr = kit::FilterPtr;

// A .flt from build/bin, loaded through the host kit and reached only through its exports.
class Plugin {
public:
    explicit Plugin(const std::string& fileName);
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    HMODULE module() const { return library_.module(); }
    LibDescriptionFn description = nullptr;
    LibNumberClassesFn numberClasses = nullptr;
    LibClassDescFn classDesc = nullptr;
    LibVersionFn version = nullptr;

    ClassDescriptor* descriptor() const { return classDesc ? classDesc(0) : nullptr; }
    FilterPtr Create() const;

private:
    kit::Library library_;
};

// The settings record of a filter, as the host would store it (SaveSettings must answer 1).
std::vector<uint8_t> SaveBlock(ImageFilter& filter);
using kit::LoadBlock;

template <class Record>
Record SaveRecord(ImageFilter& filter) {
    Record record{};
    EXPECT_EQ(filter.SettingsSize(), sizeof(Record));
    EXPECT_EQ(filter.SaveSettings(&record), 1);
    return record;
}

template <class Record>
bool SameBytes(const Record& a, const Record& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class Record>
int LoadRecord(ImageFilter& filter, const Record& record) {
    Record copy = record;
    return filter.LoadSettings(&copy);
}

// One message sent to the progress window. Abort queries are recorded with their wParam only.
using Message = kit::Message;
Message Progress(WPARAM done, LPARAM total);
Message AbortQuery();
namespace kit {
std::ostream& operator<<(std::ostream& out, const Message& message);
}
// progress, query, progress, query ... for each (done, total).
std::vector<Message> ProgressPairs(const std::vector<std::pair<WPARAM, LPARAM>>& reports);

// The host kit's progress window, recording every message; a query without a flag fails the test.
class ProgressWindow : public kit::ProgressWindow {
public:
    ProgressWindow();
    ~ProgressWindow();
};

// A frame from the stand-in bmm, destroyed with the test.
class TestFrame {
public:
    TestFrame(uint16_t width, uint16_t height);
    static TestFrame WithoutStore();
    ~TestFrame();
    TestFrame(TestFrame&& other) noexcept;
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    Bitmap* bitmap() const { return bitmap_; }
    int width() const { return width_; }
    int height() const { return height_; }
    BMM_Color_64* pixels() const { return BitmapHost::Pixels(bitmap_); }
    BMM_Color_64& at(int x, int y) const { return pixels()[static_cast<size_t>(y) * width_ + x]; }
    std::vector<BMM_Color_64> Snapshot() const;
    void Fill(BMM_Color_64 colour) const;
    // Every pixel a different, reproducible colour.
    void FillPattern(uint32_t seed = 1) const;
    uint16_t* AddObjectChannel() const { return BitmapHost::AddObjectChannel(bitmap_); }
    uint8_t* AddMaterialChannel() const { return BitmapHost::AddMaterialChannel(bitmap_); }
    void SetFaults(const FaultPlan& plan) const { BitmapProbe::SetFaults(bitmap_, plan); }
    HostCallCounts Counts() const { return BitmapProbe::Counts(bitmap_); }

private:
    TestFrame() = default;
    Bitmap* bitmap_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

bool operator==(const BMM_Color_64& a, const BMM_Color_64& b);
std::ostream& operator<<(std::ostream& out, const BMM_Color_64& colour);

// What every test of one filter starts from: its library loaded as the host loads it, a new filter
// and a progress window. Record is the library's stored settings record.
template <class Record>
class FilterFixture : public testing::Test {
protected:
    explicit FilterFixture(const char* file) : plugin(file) {}

    // Loads a record into the filter; a refused one fails the test.
    void Load(const Record& record) { ASSERT_EQ(LoadRecord(*filter, record), 1); }
    Record Saved() { return SaveRecord<Record>(*filter); }
    // Processes frame, reporting to window (the fixture's progress window when none is given).
    int Run(const TestFrame& frame, HWND window = nullptr) {
        filter->SetSource(frame.bitmap());
        return filter->Process(window ? window : progress.handle());
    }

    Plugin plugin;
    FilterPtr filter = plugin.Create();
    ProgressWindow progress;
};
