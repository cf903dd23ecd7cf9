// Lossy Compressor: every N-th row or column overwritten with the fill colour.
#include "dialog_driver.h"
#include "dialog_template.h"
#include "harness.h"

#include "../lossy/lossy_settings.h"

#include <cstring>

namespace {

using namespace lossy;

constexpr BMM_Color_64 kFill{11, 22, 33, 44};

class LossyTest : public testing::Test {
protected:
    Plugin plugin{"lossy.flt"};
    FilterPtr filter = plugin.Create();
    ProgressWindow progress;

    void Configure(int32_t spacing, int32_t axis, BMM_Color_64 fill = kFill) {
        LossySettings record = kDefaults;
        record.spacing = spacing;
        record.axis = axis;
        record.fillColour = fill;
        ASSERT_EQ(LoadRecord(*filter, record), 1);
    }

    int Run(const TestFrame& frame) {
        filter->SetSource(frame.bitmap());
        return filter->Process(progress.handle());
    }
};

// The frame as it should be: the pattern, with the lines in rows [0, rowsDone) overwritten.
std::vector<BMM_Color_64> Expected(const TestFrame& original, int spacing, int axis, int rowsDone,
                                   BMM_Color_64 fill = kFill) {
    std::vector<BMM_Color_64> pixels = original.Snapshot();
    for (int y = 0; y < rowsDone; ++y)
        for (int x = 0; x < original.width(); ++x) {
            const bool line = axis == kHorizontal ? y % spacing == 0 : x % spacing == 0;
            if (line) pixels[static_cast<size_t>(y) * original.width() + x] = fill;
        }
    return pixels;
}

std::vector<Message> Reports(int height, int step, int rowsDone) {
    std::vector<std::pair<WPARAM, LPARAM>> reports;
    for (int y = 0; y < rowsDone; y += step) reports.push_back({static_cast<WPARAM>(y), height - 1});
    return ProgressPairs(reports);
}

struct Case {
    const char* name;
    int width, height;
    int32_t spacing, axis;
};

class LossyCases : public LossyTest, public testing::WithParamInterface<Case> {};

TEST_P(LossyCases, OverwritesTheLinesAndReportsEachVisitedRow) {
    const Case& c = GetParam();
    Configure(c.spacing, c.axis);
    TestFrame frame(c.width, c.height);
    frame.FillPattern();
    TestFrame original(c.width, c.height);
    original.FillPattern();

    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), Expected(original, c.spacing, c.axis, c.height));
    const int64_t step = c.axis == kHorizontal ? c.spacing : 1;
    std::vector<std::pair<WPARAM, LPARAM>> reports;
    for (int64_t y = 0; y < c.height; y += step) reports.push_back({static_cast<WPARAM>(y), c.height - 1});
    EXPECT_EQ(progress.messages, ProgressPairs(reports));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LossyCases,
    testing::Values(Case{"DefaultHeightFive", 4, 5, 2, kHorizontal},
                    Case{"VerticalSpacingTwoWidthFive", 5, 3, 2, kVertical},
                    Case{"SpacingEqualsHeight", 6, 4, 4, kHorizontal},
                    Case{"SpacingAboveHeight", 6, 4, 9, kHorizontal},
                    Case{"SpacingOneHorizontal", 3, 3, 1, kHorizontal},
                    Case{"SpacingOneVertical", 3, 3, 1, kVertical},
                    Case{"HugeSpacingHorizontal", 7, 9, INT32_MAX, kHorizontal},
                    Case{"HugeSpacingVertical", 7, 3, INT32_MAX, kVertical},
                    Case{"HeightZero", 5, 0, 2, kHorizontal},
                    Case{"WidthZero", 0, 3, 2, kVertical},
                    Case{"SinglePixel", 1, 1, 2, kVertical}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(LossyTest, DefaultsFillBlackWithAlphaZero) {
    TestFrame frame(3, 5);
    frame.Fill({500, 600, 700, 800});
    EXPECT_EQ(Run(frame), 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(frame.at(x, y), (y % 2 == 0 ? BMM_Color_64{0, 0, 0, 0} : BMM_Color_64{500, 600, 700, 800}));
    EXPECT_EQ(progress.messages, ProgressPairs({{0, 4}, {2, 4}, {4, 4}}));
}

TEST_F(LossyTest, UnusableLoadedRecordFailsBeforeTheFirstRow) {
    for (auto [spacing, axis] : {std::pair{0, kHorizontal}, {-5, kVertical}, {INT32_MIN, kHorizontal},
                                 {2, kHorizontal - 1}, {2, 0}, {2, kVertical + 1}}) {
        Configure(spacing, axis);
        TestFrame frame(4, 4);
        frame.FillPattern();
        const auto before = frame.Snapshot();
        EXPECT_EQ(Run(frame), 0) << spacing << " " << axis;
        EXPECT_EQ(frame.Snapshot(), before);
        EXPECT_TRUE(progress.messages.empty());
        EXPECT_EQ(frame.Counts().reads, 0);
    }
}

TEST_F(LossyTest, AbortLeavesEarlierRowsWrittenAndTheQueriedRowUntouched) {
    for (int32_t axis : {kHorizontal, kVertical}) {
        Configure(2, axis);
        TestFrame frame(5, 8), original(5, 8);
        frame.FillPattern();
        original.FillPattern();
        progress.messages.clear();
        progress.queries = 0;
        progress.AbortAtQuery(3);
        EXPECT_EQ(Run(frame), 0);
        const int step = axis == kHorizontal ? 2 : 1;
        const int abortedRow = 2 * step;
        EXPECT_EQ(frame.Snapshot(), Expected(original, 2, axis, abortedRow));
        EXPECT_EQ(progress.messages, Reports(8, step, abortedRow + 1));
        EXPECT_EQ(frame.Counts().reads, 2);
    }
}

TEST_F(LossyTest, FailingReadOrWriteStopsAtThatRow) {
    struct Fault {
        FaultPlan plan;
        int rowsWritten;  // rows before the failing one, in visiting order
    };
    const Fault faults[] = {
        {{.readFailsAtRow = 4}, 4},
        {{.readFailsAtCall = 1}, 0},
        {{.writeFailsAtRow = 2}, 2},
        {{.writeFailsAtCall = 3}, 4},
    };
    for (const Fault& fault : faults) {
        Configure(2, kHorizontal);
        TestFrame frame(3, 7), original(3, 7);
        frame.FillPattern();
        original.FillPattern();
        frame.SetFaults(fault.plan);
        progress.messages.clear();
        EXPECT_EQ(Run(frame), 0);
        EXPECT_EQ(frame.Snapshot(), Expected(original, 2, kHorizontal, fault.rowsWritten));
        EXPECT_EQ(progress.messages, Reports(7, 2, fault.rowsWritten + 1));
    }
}

TEST_F(LossyTest, BitmapWithoutStoreIsAnEmptyFrame) {
    TestFrame frame = TestFrame::WithoutStore();
    EXPECT_EQ(Run(frame), 1);
    EXPECT_TRUE(progress.messages.empty());
}

TEST_F(LossyTest, RepeatedRunsAgreeAndKeepTheSettings) {
    Configure(3, kVertical);
    const LossySettings before = SaveRecord<LossySettings>(*filter);
    TestFrame first(10, 6), second(10, 6);
    first.FillPattern(7);
    second.FillPattern(7);
    EXPECT_EQ(Run(first), 1);
    EXPECT_EQ(Run(second), 1);
    EXPECT_EQ(first.Snapshot(), second.Snapshot());
    const LossySettings after = SaveRecord<LossySettings>(*filter);
    EXPECT_TRUE(SameBytes(before, after));
}


TEST_F(LossyTest, SettingsDialogTemplate) {
    const uint32_t group = WS_GROUP;
    ExpectDialog(ReadDialogTemplate(plugin.module(), kSettingsDialog), "Lossy Control", 221, 97,
                 {
                     {IDOK, "Button", "OK", 25, 75, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                     {IDCANCEL, "Button", "Cancel", 150, 75, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {kSpacingSpinner.editId, "CustEdit", "", 80, 20, 28, 10, WS_TABSTOP},
                     {kSpacingSpinner.spinnerId, "SpinnerControl", "", 110, 20, 10, 10, WS_TABSTOP},
                     {-1, "Static", "Spacing Size:", 20, 20, 50, 10, SS_RIGHT},
                     {-1, "Button", "Line Removal", 10, 5, 120, 60, BS_GROUPBOX},
                     {kFillSwatch, "ColorSwatch", "", 80, 35, 40, 20, WS_TABSTOP},
                     {-1, "Static", "Fill Colour:", 20, 40, 50, 10, SS_RIGHT},
                     {-1, "Button", "Axis", 135, 5, 80, 60, BS_GROUPBOX},
                     {kHorizontal, "Button", "Horizontal", 145, 25, 50, 10, BS_AUTORADIOBUTTON | group, 0,
                      kGroupStyleBits},
                     {kVertical, "Button", "Vertical", 145, 40, 40, 10, BS_AUTORADIOBUTTON, 0, kGroupStyleBits},
                 });
}

// What the dialog showed when it opened.
struct Shown {
    bool horizontal = false, vertical = false;
    std::string spacing;
    COLORREF colour = CLR_INVALID;
};

class LossyDialog : public LossyTest {
protected:
    // Opens the settings dialog, records what it shows, runs the acts and presses OK (or Cancel).
    int Edit(const std::function<void(HWND)>& acts, int button = IDOK) {
        DialogDriver driver;
        driver.Then([&](HWND dialog) {
            shown.horizontal = DialogDriver::Checked(dialog, kHorizontal);
            shown.vertical = DialogDriver::Checked(dialog, kVertical);
            shown.spacing = DialogDriver::Text(dialog, kSpacingSpinner.editId);
            shown.colour = DialogDriver::SwatchColour(dialog, kFillSwatch);
            if (acts) acts(dialog);
        });
        driver.Then([button](HWND dialog) { DialogDriver::Click(dialog, button); });
        return filter->ShowSettings(nullptr);
    }
    Shown shown;
};

TEST_F(LossyDialog, DefaultsOpenHorizontalSpacingTwoBlackAndOkStoresWhite) {
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_TRUE(shown.horizontal);
    EXPECT_FALSE(shown.vertical);
    EXPECT_EQ(shown.spacing, "2");
    EXPECT_EQ(shown.colour, RGB(0, 0, 0));
    const LossySettings record = SaveRecord<LossySettings>(*filter);
    EXPECT_EQ(record.magic, 911u);
    EXPECT_EQ(record.spacing, 2);
    EXPECT_EQ(record.axis, kHorizontal);
    EXPECT_EQ(record.fillColour, (BMM_Color_64{255, 255, 255, 0}));
}

TEST_F(LossyDialog, ChosenColourSpacingAndAxisAreStoredAlphaKept) {
    LossySettings loaded = kDefaults;
    loaded.fillColour = {0x1234, 0xABCD, 0xFF00, 0x4321};
    ASSERT_EQ(LoadRecord(*filter, loaded), 1);
    EXPECT_EQ(Edit([](HWND dialog) {
                  DialogDriver::Click(dialog, kVertical);
                  DialogDriver::TypeIntoSpinner(dialog, kSpacingSpinner.editId, "7");
                  DialogDriver::PickColour(dialog, kFillSwatch, RGB(255, 128, 0));
              }),
              1);
    EXPECT_EQ(shown.colour, RGB(0x12, 0xAB, 0xFF));
    const LossySettings record = SaveRecord<LossySettings>(*filter);
    EXPECT_EQ(record.spacing, 7);
    EXPECT_EQ(record.axis, kVertical);
    EXPECT_EQ(record.fillColour, (BMM_Color_64{65535, 33023, 255, 0x4321}));
}

TEST_F(LossyDialog, PureWhiteIsStoredAsFullChannels) {
    EXPECT_EQ(Edit([](HWND dialog) { DialogDriver::PickColour(dialog, kFillSwatch, RGB(255, 255, 255)); }), 1);
    EXPECT_EQ(SaveRecord<LossySettings>(*filter).fillColour, (BMM_Color_64{65535, 65535, 65535, 0}));
}

TEST_F(LossyDialog, UnknownAxisOpensWithNoButtonAndOkStoresVertical) {
    for (int32_t axis : {0, kHorizontal - 1, kVertical + 1, -kHorizontal}) {
        Configure(3, axis);
        EXPECT_EQ(Edit(nullptr), 1);
        EXPECT_FALSE(shown.horizontal) << axis;
        EXPECT_FALSE(shown.vertical) << axis;
        EXPECT_EQ(SaveRecord<LossySettings>(*filter).axis, kVertical) << axis;
    }
}

// A loaded spacing outside 2 to 10 shows, and is stored at OK, as the nearest end of the range.
TEST_F(LossyDialog, OutOfRangeSpacingShowsClampedAndCancelKeepsIt) {
    const struct {
        int32_t loaded;
        const char* shown;
        int32_t stored;
    } cases[] = {{1, "2", 2}, {0, "2", 2}, {INT32_MIN, "2", 2}, {11, "10", 10}, {INT32_MAX, "10", 10}, {6, "6", 6}};
    for (const auto& c : cases) {
        Configure(c.loaded, kVertical);
        EXPECT_EQ(Edit(nullptr, IDCANCEL), 0);
        EXPECT_EQ(shown.spacing, c.shown) << c.loaded;
        EXPECT_EQ(SaveRecord<LossySettings>(*filter).spacing, c.loaded);
        EXPECT_EQ(Edit(nullptr), 1);
        EXPECT_EQ(SaveRecord<LossySettings>(*filter).spacing, c.stored) << c.loaded;
    }
}

TEST_F(LossyDialog, TypedSpacingIsClampedAndNonsenseIgnored) {
    const struct {
        const char* typed;
        int32_t stored;
    } cases[] = {{"10", 10}, {"11", 10}, {"-4", 2}, {"5.9", 5}, {"nine", 4}, {"", 4}, {"99999999999", 10}};
    for (const auto& c : cases) {
        Configure(4, kHorizontal);
        EXPECT_EQ(Edit([&c](HWND dialog) { DialogDriver::TypeIntoSpinner(dialog, kSpacingSpinner.editId, c.typed); }), 1);
        EXPECT_EQ(SaveRecord<LossySettings>(*filter).spacing, c.stored) << c.typed;
    }
}

TEST_F(LossyDialog, ArrowClicksStepWithinTheRange) {
    Configure(9, kHorizontal);
    EXPECT_EQ(Edit([](HWND dialog) {
                  HWND spinner = GetDlgItem(dialog, kSpacingSpinner.spinnerId);
                  for (int i = 0; i < 3; ++i) CoreHost::ClickSpinner(spinner, +1);
              }),
              1);
    EXPECT_EQ(SaveRecord<LossySettings>(*filter).spacing, 10);
    EXPECT_EQ(Edit([](HWND dialog) {
                  HWND spinner = GetDlgItem(dialog, kSpacingSpinner.spinnerId);
                  for (int i = 0; i < 3; ++i) CoreHost::ClickSpinner(spinner, -1);
              }),
              1);
    EXPECT_EQ(SaveRecord<LossySettings>(*filter).spacing, 7);
}

TEST_F(LossyDialog, CancelAfterChangesStoresNothing) {
    Configure(5, kVertical, {1, 2, 3, 4});
    const LossySettings before = SaveRecord<LossySettings>(*filter);
    EXPECT_EQ(Edit(
                  [](HWND dialog) {
                      DialogDriver::Click(dialog, kHorizontal);
                      DialogDriver::TypeIntoSpinner(dialog, kSpacingSpinner.editId, "9");
                      DialogDriver::PickColour(dialog, kFillSwatch, RGB(9, 9, 9));
                  },
                  IDCANCEL),
              0);
    const LossySettings after = SaveRecord<LossySettings>(*filter);
    EXPECT_TRUE(SameBytes(before, after));
}

}  // namespace
