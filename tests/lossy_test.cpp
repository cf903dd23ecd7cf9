// Lossy Compressor: every N-th row or column overwritten with the fill colour. Its dialog: lossy_dialog_test.
#include "harness.h"

#include "../lossy/lossy_settings.h"

#include <cstring>

namespace {

using namespace lossy;

// Four different channel values, so a swapped or forgotten channel shows up in the comparison.
constexpr BMM_Color_64 kFill{11, 22, 33, 44};

class LossyTest : public FilterFixture<LossySettings> {
protected:
    LossyTest() : FilterFixture("lossy.flt") {}

    // Replaces the whole record without checking it, so tests can hand the filter spacings and
    // axes it must refuse.
    void Configure(int32_t spacing, int32_t axis, BMM_Color_64 fill = kFill) { Load({kMagic, spacing, axis, fill}); }
};

// The frame as it should be: the pattern, with the lines in rows [0, rowsDone) overwritten.
std::vector<BMM_Color_64> Expected(const TestFrame& original, int spacing, int axis, int rowsDone,
                                   BMM_Color_64 fill = kFill) {
    // Works on a copy, so rows from rowsDone on keep the original pattern. That is how a run that
    // stopped early is described.
    std::vector<BMM_Color_64> pixels = original.Snapshot();
    for (int y = 0; y < rowsDone; ++y)
        for (int x = 0; x < original.width(); ++x) {
            // Row 0 or column 0 is part of the pattern whatever the spacing: spacing 2 over width
            // 5 hits columns 0, 2 and 4. The spacing must not be 0 here because of the remainder.
            const bool line = axis == kHorizontal ? y % spacing == 0 : x % spacing == 0;
            if (line) pixels[static_cast<size_t>(y) * original.width() + x] = fill;
        }
    return pixels;
}

// Builds the progress messages for visited rows below rowsDone, with the last row number as the
// total. Reports(8, 2, 5) gives (0, 7), (2, 7) and (4, 7).
std::vector<Message> Reports(int height, int step, int rowsDone) {
    std::vector<std::pair<WPARAM, LPARAM>> reports;
    for (int y = 0; y < rowsDone; y += step) reports.push_back({static_cast<WPARAM>(y), height - 1});
    return ProgressPairs(reports);
}

struct Case {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    int width, height;
    int32_t spacing, axis;
};

class LossyCases : public LossyTest, public testing::WithParamInterface<Case> {};

TEST_P(LossyCases, OverwritesTheLinesAndReportsEachVisitedRow) {
    const Case& c = GetParam();
    Configure(c.spacing, c.axis);
    // Two frames get the same pattern; the second is not run and serves as the reference.
    TestFrame frame(c.width, c.height);
    frame.FillPattern();
    TestFrame original(c.width, c.height);
    original.FillPattern();

    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), Expected(original, c.spacing, c.axis, c.height));
    // A horizontal run visits just the rows it overwrites, while a vertical one has to visit every
    // row. Spacing 2 at height 5 thus reports 0, 2 and 4 when horizontal.
    const int64_t step = c.axis == kHorizontal ? c.spacing : 1;
    std::vector<std::pair<WPARAM, LPARAM>> reports;
    for (int64_t y = 0; y < c.height; y += step) reports.push_back({static_cast<WPARAM>(y), c.height - 1});
    EXPECT_EQ(progress.messages, ProgressPairs(reports));
}

// The huge spacings leave just row 0 or column 0 to overwrite. Height 0 must succeed with no
// report, while width 0 still reports its three rows. A single pixel reports row 0 of 0.
INSTANTIATE_TEST_SUITE_P(
    Frames, LossyCases,
    testing::Values(Case{"DefaultHeightFive", 4, 5, 2, kHorizontal},
                    Case{"VerticalSpacingTwoWidthFive", 5, 3, 2, kVertical},
                    Case{"SpacingEqualsHeight", 6, 4, 4, kHorizontal}, Case{"SpacingAboveHeight", 6, 4, 9, kHorizontal},
                    Case{"SpacingOneHorizontal", 3, 3, 1, kHorizontal}, Case{"SpacingOneVertical", 3, 3, 1, kVertical},
                    Case{"HugeSpacingHorizontal", 7, 9, INT32_MAX, kHorizontal},
                    Case{"HugeSpacingVertical", 7, 3, INT32_MAX, kVertical}, Case{"HeightZero", 5, 0, 2, kHorizontal},
                    Case{"WidthZero", 0, 3, 2, kVertical}, Case{"SinglePixel", 1, 1, 2, kVertical}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Nothing is configured, so the run uses the filter's starting record: spacing 2, horizontal.
TEST_F(LossyTest, DefaultsFillBlackWithAlphaZero) {
    TestFrame frame(3, 5);
    frame.Fill({500, 600, 700, 800});
    EXPECT_EQ(Run(frame), 1);
    // The fill replaces alpha too: on even rows 800 becomes 0, while odd rows keep their four
    // values.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(frame.at(x, y), (y % 2 == 0 ? BMM_Color_64{0, 0, 0, 0} : BMM_Color_64{500, 600, 700, 800}));
    EXPECT_EQ(progress.messages, ProgressPairs({{0, 4}, {2, 4}, {4, 4}}));
}

TEST_F(LossyTest, UnusableLoadedRecordFailsBeforeTheFirstRow) {
    // Spacings of zero and below, then axis values that are neither of the two known ones.
    for (auto [spacing, axis] : {std::pair{0, kHorizontal},
                                 {-5, kVertical},
                                 {INT32_MIN, kHorizontal},
                                 {2, kHorizontal - 1},
                                 {2, 0},
                                 {2, kVertical + 1}}) {
        Configure(spacing, axis);
        TestFrame frame(4, 4);
        frame.FillPattern();
        const auto before = frame.Snapshot();
        EXPECT_EQ(Run(frame), 0) << spacing << " " << axis;
        EXPECT_EQ(frame.Snapshot(), before);
        EXPECT_TRUE(progress.messages.empty());
        // No read and no progress message means the record was refused before any row was visited,
        // not halfway through.
        EXPECT_EQ(frame.Counts().reads, 0);
    }
}

TEST_F(LossyTest, AbortLeavesEarlierRowsWrittenAndTheQueriedRowUntouched) {
    for (int32_t axis : {kHorizontal, kVertical}) {
        Configure(2, axis);
        TestFrame frame(5, 8), original(5, 8);
        frame.FillPattern();
        original.FillPattern();
        // Both axes share one progress object, so the messages and query count of the first pass
        // must be cleared before the second.
        progress.messages.clear();
        progress.queries = 0;
        progress.AbortAtQuery(3);
        EXPECT_EQ(Run(frame), 0);
        const int step = axis == kHorizontal ? 2 : 1;
        // Two rows pass before the third query aborts, so the stop is at row 4 when horizontal and
        // at row 2 when vertical.
        const int abortedRow = 2 * step;
        EXPECT_EQ(frame.Snapshot(), Expected(original, 2, axis, abortedRow));
        // The + 1 takes in the aborted row: it is reported although it is not processed.
        EXPECT_EQ(progress.messages, Reports(8, step, abortedRow + 1));
        // Two reads for three queries show that the abort is checked before the row is read.
        EXPECT_EQ(frame.Counts().reads, 2);
    }
}

TEST_F(LossyTest, FailingReadOrWriteStopsAtThatRow) {
    struct Fault {
        FaultPlan plan;
        int rowsWritten;  // rows before the failing one, in visiting order
    };
    // With spacing 2 the visited rows are 0, 2, 4 and 6, and the number is the row where the run
    // stops. A third write that fails is at row 4, so rows 0 and 2 are done and the bound is 4.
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
        // The failing row has already been reported when its read or write fails, hence the + 1.
        EXPECT_EQ(progress.messages, Reports(7, 2, fault.rowsWritten + 1));
    }
}

TEST_F(LossyTest, BitmapWithoutStoreIsAnEmptyFrame) {
    TestFrame frame = TestFrame::WithoutStore();
    // A bitmap with no storage counts as success with nothing to do, not as an error.
    EXPECT_EQ(Run(frame), 1);
    EXPECT_TRUE(progress.messages.empty());
}

TEST_F(LossyTest, RepeatedRunsAgreeAndKeepTheSettings) {
    Configure(3, kVertical);
    const LossySettings before = SaveRecord<LossySettings>(*filter);
    TestFrame first(10, 6), second(10, 6);
    // The same argument gives both frames the same content, so a difference after the runs would
    // come from state the filter carried over.
    first.FillPattern(7);
    second.FillPattern(7);
    EXPECT_EQ(Run(first), 1);
    EXPECT_EQ(Run(second), 1);
    EXPECT_EQ(first.Snapshot(), second.Snapshot());
    const LossySettings after = SaveRecord<LossySettings>(*filter);
    // Comparing the saved records byte by byte shows that running the filter leaves its settings
    // alone.
    EXPECT_TRUE(SameBytes(before, after));
}


}  // namespace
