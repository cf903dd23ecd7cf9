// Crunch Compressor: flat blocks of X by Y pixels replaced by their average colour.
#include "harness.h"

#include "../crunch/crunch_settings.h"

#include <cstring>

namespace {

using namespace crunch;

// Builds the record the tests load into the filter. The defaults are a threshold of 45, smoothed
// quads and RGB scan, so most cases name only what they vary. The braces fill the record by
// position, so the order here must follow the field order of CrunchSettings.
CrunchSettings Settings(int32_t blockWidth, int32_t blockHeight, int32_t threshold = 45,
                        int32_t quadMode = kSmoothedQuads, int32_t scanMode = kRgbScan) {
    return {kMagic, blockWidth, blockHeight, threshold, quadMode, scanMode};
}

// The filter as a direct reading of its rules: every sample of a block kept, every ordered pair of
// samples compared. Deliberately naive, so that it shares nothing with the filter's single pass.
struct Model {
    // The whole frame row by row: pixel (x, y) sits at index y * width + x.
    std::vector<BMM_Color_64> pixels;
    // One pair per block position: the block's top row and the last row of the frame.
    std::vector<std::pair<WPARAM, LPARAM>> reports;
};

// Decides whether a block is flat. The samples hold one list per compared quantity, three for RGB
// (red, green, blue) or one for intensity (r + g + b), each with one entry per pixel in row order.
// One quantity out of tolerance is enough to fail the block.
bool FlatByAllPairs(const std::vector<std::vector<int32_t>>& samples, const CrunchSettings& s) {
    const bool rgb = s.scanMode == kRgbScan;
    // An intensity sample adds three channels, so its tolerance is three thresholds: 45 allows a
    // spread of 135. The product is formed in 64 bits because a loaded threshold such as
    // 1000000000 gives 3000000000, which a 32-bit int cannot hold.
    const int64_t t = rgb ? int64_t{s.threshold} : 3 * int64_t{s.threshold};
    // The quantities all have the same length, so the first one gives the pixel count.
    const size_t n = samples[0].size();
    // Does any sample exceed the one at index reference?
    auto exceedsReference = [&](size_t reference) {
        // The difference is signed and tested one way only: samples far below the reference do not
        // count. A difference equal to the tolerance passes. The reference is also compared with
        // itself, so with a threshold of -1 the test 0 > -1 fails even a block of equal pixels.
        bool exceeds = false;
        for (const std::vector<int32_t>& quantity : samples)
            for (size_t sample = 0; sample < n; ++sample) exceeds |= quantity[sample] - quantity[reference] > t;
        return exceeds;
    };
    // This must come before the mode checks: a single pixel is flat even with a negative
    // threshold, which would otherwise fail it against itself.
    if (n < 2) return true;
    // With each sample taking its turn as the reference, the one-way test amounts to largest minus
    // smallest, wherever the two lie in the block. The cost grows with the square of the pixel
    // count.
    if (s.quadMode == kSmoothedQuads) {
        for (size_t reference = 0; reference < n; ++reference)
            if (exceedsReference(reference)) return false;
    } else if (s.quadMode == kRoughQuads) {
        // Only the top left sample is the reference, so the result depends on direction: 2000
        // followed by 0 is flat at threshold 45, while 0 followed by 2000 is not.
        return !exceedsReference(0);
    }
    // A mode that is neither smoothed nor rough applies no test, so its blocks are averaged
    // whatever they contain.
    return true;
}

// The frame and the reports after the first blocksDone block positions (all of them when -1).
Model RunModel(const std::vector<BMM_Color_64>& frame, int width, int height, const CrunchSettings& s,
               int64_t blocksDone = -1) {
    // The model averages in place on its own copy. Blocks do not overlap, so an averaged block
    // never feeds into a later one.
    Model model{frame, {}};
    auto at = [&](int64_t x, int64_t y) -> BMM_Color_64& { return model.pixels[y * width + x]; };
    const bool rgb = s.scanMode == kRgbScan;
    int64_t visited = 0;
    // Positions are 64-bit so that adding a block size of INT32_MAX cannot overflow. Both block
    // sizes must be positive, or these loops would not advance.
    for (int64_t by = 0; by < height; by += s.blockHeight)
        for (int64_t bx = 0; bx < width; bx += s.blockWidth) {
            // Checked before the report, so blocksDone = 3 returns with three blocks handled and
            // three reports. The count starts at 0 and only rises, so -1 never matches and the
            // whole frame is processed.
            if (visited++ == blocksDone) return model;
            // Reported before the edge and flatness checks, because blocks that stay unchanged are
            // reported as well.
            model.reports.push_back({static_cast<WPARAM>(by), height - 1});
            // A block that reaches past the right or bottom edge is left as it is, not averaged
            // over the part inside the frame.
            if (bx + s.blockWidth > width || by + s.blockHeight > height) continue;
            std::vector<std::vector<int32_t>> samples(rgb ? 3 : 1);
            // Sums are 64-bit because one channel of a 256 x 256 block can already reach 65536 x
            // 65535 = 4294901760.
            int64_t sum[3] = {};
            for (int64_t y = by; y < by + s.blockHeight; ++y)
                for (int64_t x = bx; x < bx + s.blockWidth; ++x) {
                    const BMM_Color_64 p = at(x, y);
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                    if (rgb) {
                        samples[0].push_back(p.r);
                        samples[1].push_back(p.g);
                        samples[2].push_back(p.b);
                    } else {
                        // The channels are promoted to int before they are added, so the largest
                        // sum, 196605, is kept whole.
                        samples[0].push_back(p.r + p.g + p.b);
                    }
                }
            if (!FlatByAllPairs(samples, s)) continue;
            const int64_t d = int64_t{s.blockWidth} * s.blockHeight;
            // Integer division drops the fraction: 1000 and 1045 average to 2045 / 2 = 1022. Alpha
            // is not averaged but copied from the bottom right pixel, and it is read here, before
            // the loop below overwrites that pixel.
            const BMM_Color_64 average{static_cast<uint16_t>(sum[0] / d), static_cast<uint16_t>(sum[1] / d),
                                       static_cast<uint16_t>(sum[2] / d),
                                       at(bx + s.blockWidth - 1, by + s.blockHeight - 1).a};
            for (int64_t y = by; y < by + s.blockHeight; ++y)
                for (int64_t x = bx; x < bx + s.blockWidth; ++x) at(x, y) = average;
        }
    return model;
}

// Whole frames compared, naming the first pixel that differs rather than printing both frames.
testing::AssertionResult SameFrame(const std::vector<BMM_Color_64>& actual, const std::vector<BMM_Color_64>& expected,
                                   int width) {
    // The sizes must agree first, since the loop indexes both frames by the length of the actual
    // one.
    if (actual.size() != expected.size()) return testing::AssertionFailure() << "frame sizes differ";
    for (size_t i = 0; i < actual.size(); ++i)
        if (!(actual[i] == expected[i]))
            return testing::AssertionFailure() << "pixel (" << i % width << ", " << i / width << ") is " << actual[i]
                                               << ", expected " << expected[i];
    return testing::AssertionSuccess();
}

// Cells of cellWidth x cellHeight pixels, each a random base colour with per-channel noise whose
// amplitude cycles through the list: some cells flat for a given tolerance, some just not.
void FillCells(const TestFrame& frame, int cellWidth, int cellHeight, uint32_t seed,
               const std::vector<int>& amplitudes) {
    // Unsigned arithmetic wraps by definition, which this generator relies on.
    uint32_t state = seed * 2654435761u + 7;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of a generator of this kind repeat after short periods, so the lowest eight
        // are dropped.
        return state >> 8;
    };
    // Rounded up so that a partial cell at the edge has an entry too: 100 pixels in cells of 7
    // need 15 columns, not 14.
    const int columns = (frame.width() + cellWidth - 1) / cellWidth;
    const int rows = (frame.height() + cellHeight - 1) / cellHeight;
    struct Cell {
        uint16_t base[3];
        int amplitude;
    };
    std::vector<Cell> cells(static_cast<size_t>(columns) * rows);
    for (size_t i = 0; i < cells.size(); ++i) {
        // One generator serves base colours, noise and alpha, so changing the order or number of
        // draws changes the frames the tests see.
        for (uint16_t& b : cells[i].base) b = static_cast<uint16_t>(next() % 60000);
        cells[i].amplitude = amplitudes[i % amplitudes.size()];
    }
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const Cell& cell = cells[static_cast<size_t>(y / cellHeight) * columns + x / cellWidth];
            uint16_t noisy[3];
            // Noise runs from 0 to the amplitude inclusive and is only added, so a channel's
            // spread within a cell never exceeds the amplitude: 45 is always flat at threshold 45,
            // while 46 may fail. Large sums are capped at 65535 instead of wrapping to a dark
            // value.
            for (int k = 0; k < 3; ++k)
                noisy[k] = static_cast<uint16_t>(
                    std::min<int64_t>(65535, cell.base[k] + next() % (static_cast<uint32_t>(cell.amplitude) + 1)));
            // Alpha is random per pixel, so an averaged block is recognisable by its shared alpha
            // even where its colours were equal already.
            frame.at(x, y) = {noisy[0], noisy[1], noisy[2], static_cast<uint16_t>(next())};
        }
}

// Shared base of the tests below. They expect Run to give 1 when the frame is completed, and 0
// when the run is aborted, a pixel call fails or the block size is unusable.
class CrunchTest : public FilterFixture<CrunchSettings> {
protected:
    CrunchTest() : FilterFixture("Korvo-Crunch.flt") {}

    // Runs a frame of two pixels side by side as one 2 x 1 block.
    std::vector<BMM_Color_64> RunPair(BMM_Color_64 left, BMM_Color_64 right, const CrunchSettings& record) {
        Load(record);
        TestFrame frame(2, 1);
        frame.at(0, 0) = left;
        frame.at(1, 0) = right;
        // Only the messages of the coming run should be compared.
        progress.messages.clear();
        EXPECT_EQ(Run(frame), 1);
        // The frame is one row high and holds one block, so the single report has top row 0 and
        // last row 0, whether or not the pair was averaged.
        EXPECT_EQ(progress.messages, ProgressPairs({{0, 0}}));
        return frame.Snapshot();
    }
};


// Two-pixel blocks: each flatness rule at its boundary. Left pixel alpha 7, right 9.
struct PairCase {
    // Also becomes the test's name through the generator passed to the suite, so names must be
    // unique within a suite and made of letters, digits or underscores.
    const char* name;
    BMM_Color_64 left, right;
    CrunchSettings settings;
    bool averaged;
    BMM_Color_64 average;  // when averaged, taken by both pixels
};

// GoogleTest finds this by overload lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const PairCase& c, std::ostream* out) { *out << c.name; }

class CrunchPairs : public CrunchTest, public testing::WithParamInterface<PairCase> {};

TEST_P(CrunchPairs, FlatPairsTakeTheAverage) {
    const PairCase& c = GetParam();
    const std::vector<BMM_Color_64> after = RunPair(c.left, c.right, c.settings);
    // The differing alphas make the outcome visible even for equal colours: an averaged pair shows
    // 9 twice, an untouched one keeps 7 and 9.
    if (c.averaged) {
        EXPECT_EQ(after, (std::vector<BMM_Color_64>{c.average, c.average}));
    } else {
        EXPECT_EQ(after, (std::vector<BMM_Color_64>{c.left, c.right}));
    }
}

constexpr int32_t kSmoothed = kSmoothedQuads, kRough = kRoughQuads;
constexpr int32_t kRgb = kRgbScan, kIntensity = kIntensityScan;

INSTANTIATE_TEST_SUITE_P(
    Rules, CrunchPairs,
    testing::Values(
        PairCase{"SmoothedSpreadAtThreshold", {1000, 5, 6, 7}, {1045, 5, 6, 9}, Settings(2, 1), true, {1022, 5, 6, 9}},
        PairCase{"SmoothedSpreadAboveThreshold", {1000, 5, 6, 7}, {1046, 5, 6, 9}, Settings(2, 1), false, {}},
        PairCase{"SmoothedBrighterLeft", {5, 6, 1046, 7}, {5, 6, 1000, 9}, Settings(2, 1), false, {}},
        PairCase{"RoughLeftFarAbove", {2000, 3, 3, 7}, {0, 3, 3, 9}, Settings(2, 1, 45, kRough), true, {1000, 3, 3, 9}},
        PairCase{"RoughLeftFarBelow", {0, 3, 3, 7}, {2000, 3, 3, 9}, Settings(2, 1, 45, kRough), false, {}},
        PairCase{"SmoothedLeftFarAbove", {2000, 3, 3, 7}, {0, 3, 3, 9}, Settings(2, 1), false, {}},
        PairCase{"RoughGreenAboveFirst", {9, 100, 9, 7}, {9, 146, 9, 9}, Settings(2, 1, 45, kRough), false, {}},
        PairCase{"IntensityEqual",
                 {100, 0, 0, 7},
                 {0, 100, 0, 9},
                 Settings(2, 1, 45, kSmoothed, kIntensity),
                 true,
                 {50, 50, 0, 9}},
        PairCase{"RgbSameIntensityDiffers", {100, 0, 0, 7}, {0, 100, 0, 9}, Settings(2, 1), false, {}},
        PairCase{"IntensityAtThreeThresholds",
                 {0, 0, 0, 7},
                 {45, 45, 45, 9},
                 Settings(2, 1, 45, kSmoothed, kIntensity),
                 true,
                 {22, 22, 22, 9}},
        PairCase{"IntensityAboveThreeThresholds",
                 {0, 0, 0, 7},
                 {45, 45, 46, 9},
                 Settings(2, 1, 45, kSmoothed, kIntensity),
                 false,
                 {}},
        PairCase{"UnknownScanModeIsIntensity",
                 {100, 0, 0, 7},
                 {0, 100, 0, 9},
                 Settings(2, 1, 45, kSmoothed, 7),
                 true,
                 {50, 50, 0, 9}},
        PairCase{"UnknownScanModeAtThreeThresholds",
                 {0, 0, 0, 7},
                 {0, 0, 135, 9},
                 Settings(2, 1, 45, kRough, 7),
                 true,
                 {0, 0, 67, 9}},
        PairCase{"UnknownScanModeAboveThreeThresholds",
                 {0, 0, 0, 7},
                 {0, 0, 136, 9},
                 Settings(2, 1, 45, kRough, 7),
                 false,
                 {}},
        PairCase{"AverageRoundsDown", {10, 0, 65535, 7}, {11, 1, 65534, 9}, Settings(2, 1), true, {10, 0, 65534, 9}},
        PairCase{"UnknownQuadModeAveragesAnything",
                 {0, 65535, 0, 7},
                 {65535, 0, 1, 9},
                 Settings(2, 1, 45, 7),
                 true,
                 {32767, 32767, 0, 9}},
        // Loaded thresholds the dialog cannot set.
        PairCase{"NegativeThresholdFailsEvenEqualPixels", {8, 8, 8, 7}, {8, 8, 8, 9}, Settings(2, 1, -1), false, {}},
        PairCase{"NegativeThresholdRough", {8, 8, 8, 7}, {8, 8, 8, 9}, Settings(2, 1, -1, kRough), false, {}},
        PairCase{"NegativeThresholdWithoutTest", {8, 8, 8, 7}, {9, 8, 8, 9}, Settings(2, 1, -1, 0), true, {8, 8, 8, 9}},
        PairCase{"HugeIntensityThreshold",
                 {0, 0, 0, 7},
                 {65535, 65535, 65535, 9},
                 Settings(2, 1, INT32_MAX, kSmoothed, kIntensity),
                 true,
                 {32767, 32767, 32767, 9}},
        // Three times these passes 32 bits; the tripled tolerance keeps its sign.
        PairCase{"LargeIntensityThreshold",
                 {0, 0, 0, 7},
                 {65535, 65535, 65535, 9},
                 Settings(2, 1, 1000000000, kSmoothed, kIntensity),
                 true,
                 {32767, 32767, 32767, 9}},
        PairCase{"LargeNegativeIntensityThreshold",
                 {5, 5, 5, 7},
                 {5, 5, 5, 9},
                 Settings(2, 1, -1000000000, kRough, kIntensity),
                 false,
                 {}},
        PairCase{"MostNegativeIntensityThreshold",
                 {5, 5, 5, 7},
                 {5, 5, 5, 9},
                 Settings(2, 1, INT32_MIN, kSmoothed, kIntensity),
                 false,
                 {}},
        PairCase{"FullRangeRgbThreshold",
                 {0, 0, 0, 7},
                 {65535, 65535, 65535, 9},
                 Settings(2, 1, 65535),
                 true,
                 {32767, 32767, 32767, 9}},
        PairCase{"FullRangeRgbJustShort", {0, 0, 0, 7}, {65535, 65535, 65535, 9}, Settings(2, 1, 65534), false, {}}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// The average of one pixel is the pixel itself, so the colours cannot show whether the block
// passed. The write count does: a block judged not flat would not be written, and the negative
// thresholds would fail it if a test were applied.
TEST_F(CrunchTest, SinglePixelBlocksAreFlatWithoutATest) {
    for (int32_t threshold : {45, -1, INT32_MIN}) {
        Load(Settings(1, 1, threshold));
        TestFrame frame(6, 4);
        frame.FillPattern(3);
        const std::vector<BMM_Color_64> before = frame.Snapshot();
        progress.messages.clear();
        EXPECT_EQ(Run(frame), 1);
        EXPECT_EQ(frame.Snapshot(), before);
        EXPECT_EQ(frame.Counts().writes, 24) << "every pixel is written back";
        // Each of the 6 x 4 block positions produces two messages.
        EXPECT_EQ(progress.messages.size(), 2u * 24);
    }
}

TEST_F(CrunchTest, EveryPixelTakesTheBottomRightAlpha) {
    // Quad mode 7 applies no flatness test, so the block is certain to be written.
    Load(Settings(3, 2, 45, 7));
    TestFrame frame(3, 2);
    // The colours are equal and only alpha varies. The bottom right pixel (2, 1) gets 1000 + 10 +
    // 2 = 1012, which all six pixels must end up with.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) frame.at(x, y) = {100, 200, 300, static_cast<uint16_t>(1000 + 10 * y + x)};
    EXPECT_EQ(Run(frame), 1);
    const BMM_Color_64 expected{100, 200, 300, 1012};
    EXPECT_EQ(frame.Snapshot(), std::vector<BMM_Color_64>(6, expected));
}

// Whole frames against the all-pairs model: averages, edge blocks, reports.
struct FrameCase {
    const char* name;
    int width, height;
    CrunchSettings settings;
    // Kept apart from the block size because FillCells adds the cell size to the frame size in
    // int, which the cases with INT32_MAX blocks would overflow.
    int cellWidth, cellHeight;  // size of the noise cells the frame is made of
    // Dealt out to the cells in row order, starting again at the front when the list runs out.
    std::vector<int> amplitudes;
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class CrunchFrames : public CrunchTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(CrunchFrames, MatchTheAllPairsModel) {
    const FrameCase& c = GetParam();
    Load(c.settings);
    TestFrame frame(c.width, c.height);
    FillCells(frame, c.cellWidth, c.cellHeight, 11, c.amplitudes);
    // The model must run on a snapshot taken before Run, which changes the frame in place.
    const Model model = RunModel(frame.Snapshot(), c.width, c.height, c.settings);

    EXPECT_EQ(Run(frame), 1);
    EXPECT_TRUE(SameFrame(frame.Snapshot(), model.pixels, c.width));
    EXPECT_EQ(progress.messages, ProgressPairs(model.reports));
    // Equal totals of pixels and calls show that pixels are transferred one at a time.
    EXPECT_EQ(frame.Counts().readPixels, frame.Counts().reads) << "one pixel per read";
    EXPECT_EQ(frame.Counts().writePixels, frame.Counts().writes) << "one pixel per write";
}

// Spreads on both sides of the tolerances in use. 45 and 46 straddle the default RGB threshold.
// With intensity at threshold 20 the limit is 60, and amplitudes 10 and 22 can spread by up to 30
// and 66.
const std::vector<int> kMixed{0, 10, 22, 45, 46, 90, 400};

INSTANTIATE_TEST_SUITE_P(
    Frames, CrunchFrames,
    testing::Values(
        FrameCase{"Width100BlocksOf7", 100, 30, Settings(7, 5), 7, 5, kMixed},
        FrameCase{"LastBlockRowPastTheBottom", 21, 23, Settings(7, 5), 7, 5, kMixed},
        FrameCase{"FrameSmallerThanABlock", 4, 3, Settings(5, 5), 5, 5, {0}},
        FrameCase{"NarrowerThanABlock", 4, 12, Settings(5, 3), 5, 3, {0}},
        FrameCase{"LowerThanABlock", 12, 4, Settings(3, 5), 3, 5, {0}},
        FrameCase{"BlockIsTheFrame", 9, 6, Settings(9, 6, 45, 7), 9, 6, {65535}},
        FrameCase{"RowBlocks", 20, 6, Settings(5, 1), 5, 1, kMixed},
        FrameCase{"ColumnBlocks", 6, 20, Settings(1, 5, 45, kRough), 1, 5, kMixed},
        FrameCase{"RoughRgb", 40, 40, Settings(2, 2, 45, kRough), 2, 2, kMixed},
        FrameCase{"RoughIntensity", 40, 40, Settings(3, 2, 20, kRough, kIntensity), 3, 2, kMixed},
        FrameCase{"SmoothedIntensity", 40, 40, Settings(4, 4, 20, kSmoothed, kIntensity), 4, 4, kMixed},
        FrameCase{"Blocks12x12", 64, 40, Settings(12, 12), 12, 12, kMixed},
        FrameCase{"Blocks12x12Rough", 64, 40, Settings(12, 12, 45, kRough), 12, 12, {0, 3, 45, 46}},
        FrameCase{"Blocks129", 129, 6, Settings(129, 1), 129, 1, kMixed},
        FrameCase{"Blocks130", 140, 6, Settings(130, 1, 15, kSmoothed, kIntensity), 130, 1, {0, 15, 40}},
        FrameCase{"Blocks150x150", 310, 160, Settings(150, 150), 150, 150, {45, 46}},
        FrameCase{"Blocks150x150Rough", 310, 160, Settings(150, 150, 45, kRough), 150, 150, {45, 400}},
        FrameCase{
            "Blocks150x150Intensity", 310, 160, Settings(150, 150, 45, kSmoothed, kIntensity), 150, 150, {45, 60}},
        FrameCase{"HugeBlockWidth", 30, 4, Settings(INT32_MAX, 1), 30, 1, {0}},
        FrameCase{"HugeBlockHeight", 4, 30, Settings(1, INT32_MAX), 1, 30, {0}},
        FrameCase{"WholeLargeFrame", 256, 256, Settings(256, 256, 45, 7), 256, 256, {65535}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// Sums of a large block pass 32 bits: 65536 pixels of full intensity.
TEST_F(CrunchTest, LargeBlockSumsDoNotOverflow) {
    // Threshold 0 still accepts equal samples, since 0 > 0 is false.
    Load(Settings(256, 256, 0));
    TestFrame frame(256, 256);
    frame.Fill({65535, 65535, 65535, 65535});
    // Only the bottom right alpha differs, so the result shows that the block was written although
    // its colours stay the same.
    frame.at(255, 255).a = 3;
    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), std::vector<BMM_Color_64>(256 * 256, BMM_Color_64{65535, 65535, 65535, 3}));
}

TEST_F(CrunchTest, OneReportPerBlockPosition) {
    Load(Settings(5, 5));
    TestFrame frame(640, 480);
    frame.FillPattern(5);
    EXPECT_EQ(Run(frame), 1);
    std::vector<std::pair<WPARAM, LPARAM>> reports;
    // 640 / 5 = 128 blocks share each top row, and 480 / 5 = 96 rows end at top 475. The last row
    // of the frame, 479, is the same in each report.
    for (WPARAM top = 0; top <= 475; top += 5) reports.insert(reports.end(), 128, {top, 479});
    EXPECT_EQ(progress.messages, ProgressPairs(reports));
}

// The exact calls: single-pixel reads in gather order, an edge block read up to the edge and left,
// single-pixel writes of an averaged block, and each block's report after its calls.
TEST_F(CrunchTest, CallSequenceOfWholeAndEdgeBlocks) {
    Load(Settings(3, 2));
    TestFrame frame(5, 3);
    frame.Fill({40, 50, 60, 70});
    std::vector<HostCall> log(100);
    std::vector<int64_t> callsBeforeReport;
    // Notes how many pixel calls had been logged when each report arrived, which ties the reports
    // to their place in the call sequence.
    progress.onMessage = [&](const Message& m) {
        if (m.id == PROGRESS_MESSAGE) callsBeforeReport.push_back(BitmapProbe::LoggedCalls());
    };
    BitmapProbe::LogCalls(frame.bitmap(), log.data(), static_cast<int64_t>(log.size()));
    EXPECT_EQ(Run(frame), 1);
    const int64_t calls = BitmapProbe::LoggedCalls();
    // The probe was handed a raw pointer into the local log, so logging ends here, after the count
    // has been taken.
    BitmapProbe::LogCalls(nullptr, nullptr, 0);

    auto read = [](int32_t x, int32_t y) { return HostCall{HostCall::Read, x, y, 1}; };
    auto write = [](int32_t x, int32_t y) { return HostCall{HostCall::Write, x, y, 1}; };
    const std::vector<HostCall> expected{
        // block (0, 0): gathered, flat, written
        read(0, 0),
        read(1, 0),
        read(2, 0),
        read(0, 1),
        read(1, 1),
        read(2, 1),
        write(0, 0),
        write(1, 0),
        write(2, 0),
        write(0, 1),
        write(1, 1),
        write(2, 1),
        // block (3, 0) reaches past the right edge after its first row's two pixels
        read(3, 0),
        read(4, 0),
        // block (0, 2) reaches past the bottom: its one row inside the frame is read
        read(0, 2),
        read(1, 2),
        read(2, 2),
        // block (3, 2) past both edges
        read(3, 2),
        read(4, 2),
    };
    // An assertion that ends the test, because comparing entry by entry makes sense only when the
    // counts agree.
    ASSERT_EQ(calls, static_cast<int64_t>(expected.size()));
    log.resize(expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(log[i], expected[i]) << "call " << i << ": kind " << log[i].kind << " at (" << log[i].x << ", "
                                       << log[i].y << ") count " << log[i].count;
    // Running totals: 6 reads and 6 writes make 12, then the edge blocks add 2, 3 and 2 reads
    // without a write.
    EXPECT_EQ(callsBeforeReport, (std::vector<int64_t>{12, 14, 17, 19}));
    EXPECT_EQ(progress.messages, ProgressPairs({{0, 2}, {0, 2}, {2, 2}, {2, 2}}));
    // The frame is one colour with one alpha, so even the averaged block comes out as it went in.
    std::vector<BMM_Color_64> unchanged(15, BMM_Color_64{40, 50, 60, 70});
    EXPECT_EQ(frame.Snapshot(), unchanged);
}

// The frame holds 4 x 3 blocks, so the abort falls inside the first block row and must end both
// the row and the frame. Mode 7 has each finished block written, which makes the counts exact: 12
// reads and 12 writes per block.
TEST_F(CrunchTest, AbortAfterTheThirdBlock) {
    const CrunchSettings settings = Settings(4, 3, 45, 7);
    Load(settings);
    TestFrame frame(16, 9);
    frame.FillPattern(9);
    // A model stopped after three blocks gives both the partly processed frame and the three
    // expected reports. The third block is complete and reported when the abort takes effect.
    const Model model = RunModel(frame.Snapshot(), 16, 9, settings, 3);
    progress.AbortAtQuery(3);
    EXPECT_EQ(Run(frame), 0);
    EXPECT_TRUE(SameFrame(frame.Snapshot(), model.pixels, 16));
    EXPECT_EQ(progress.messages, ProgressPairs(model.reports));
    EXPECT_EQ(frame.Counts().reads, 3 * 12) << "no block after the third is read";
    EXPECT_EQ(frame.Counts().writes, 3 * 12);
}

TEST_F(CrunchTest, FailingReadOrWriteStopsAtOnce) {
    const CrunchSettings settings = Settings(2, 2, 45, 7);
    struct Fault {
        const char* name;
        FaultPlan plan;
        int blocksDone;         // blocks finished and reported before the failure
        int pixelsOfNextBlock;  // pixels of the failing block already written
    };
    // The frame has three 2 x 2 blocks across and two down. The second block's reads are calls 5
    // to 8, so call 8 is its last. Write 7 is its third, after four for the first block, which
    // leaves two pixels written. Row 2 starts the fourth block, with three done.
    const Fault faults[] = {
        {"first read", {.readFailsAtCall = 1}, 0, 0},
        {"last read of the second block", {.readFailsAtCall = 8}, 1, 0},
        {"read in the second block row", {.readFailsAtRow = 2}, 3, 0},
        {"first write", {.writeFailsAtCall = 1}, 0, 0},
        {"third write of the second block", {.writeFailsAtCall = 7}, 1, 2},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        Load(settings);
        TestFrame frame(6, 4);
        frame.FillPattern(2);
        const std::vector<BMM_Color_64> original = frame.Snapshot();
        Model model = RunModel(original, 6, 4, settings, fault.blocksDone);
        // The failing block's first pixels, in gather order, already carry its average.
        const Model whole = RunModel(original, 6, 4, settings, fault.blocksDone + 1);
        // Turns the number of finished blocks into the corner of the failing one: 1 gives left 2,
        // top 0, and 3 gives left 0, top 2.
        const int left = 2 * (fault.blocksDone % 3), top = 2 * (fault.blocksDone / 3);
        for (int i = 0; i < fault.pixelsOfNextBlock; ++i) {
            // Steps through the 2 x 2 block row by row. For the failing seventh write, i = 0 and 1
            // give indexes 2 and 3, the two pixels already changed.
            const size_t index = static_cast<size_t>(top + i / 2) * 6 + left + i % 2;
            model.pixels[index] = whole.pixels[index];
        }
        frame.SetFaults(fault.plan);
        progress.messages.clear();
        EXPECT_EQ(Run(frame), 0);
        EXPECT_TRUE(SameFrame(frame.Snapshot(), model.pixels, 6));
        // The model stopped before the failing block, so its reports cover only the finished ones,
        // even where part of the next block was written.
        EXPECT_EQ(progress.messages, ProgressPairs(model.reports)) << "no report for the failing block";
    }
}

// Zero or negative in either direction is enough to fail. The run must end before it touches a
// pixel or sends a message. The model is not used here, as its loops need positive sizes.
TEST_F(CrunchTest, UnusableBlockSizeFailsBeforeAnything) {
    for (auto [x, y] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {5, -7}, {0, 0}, {INT32_MIN, INT32_MIN}}) {
        Load(Settings(x, y));
        TestFrame frame(8, 8);
        frame.FillPattern();
        const std::vector<BMM_Color_64> before = frame.Snapshot();
        EXPECT_EQ(Run(frame), 0) << x << " x " << y;
        EXPECT_EQ(frame.Snapshot(), before);
        EXPECT_TRUE(progress.messages.empty());
        EXPECT_EQ(frame.Counts().reads, 0);
    }
}

// Frames with no pixels count as success, not failure. No record is loaded, so the filter runs
// with the settings it starts with.
TEST_F(CrunchTest, EmptyFramesSucceedWithoutReports) {
    TestFrame noStore = TestFrame::WithoutStore();
    EXPECT_EQ(Run(noStore), 1);
    TestFrame noWidth(0, 5), noHeight(5, 0);
    EXPECT_EQ(Run(noWidth), 1);
    EXPECT_EQ(Run(noHeight), 1);
    EXPECT_TRUE(progress.messages.empty());
}

TEST_F(CrunchTest, RepeatedRunsAgreeAndKeepTheSettings) {
    // Tolerance is 3 x 500 = 1500, while the largest amplitude, 400, spreads intensity by at most
    // 1200. The whole blocks are therefore all flat and get written.
    Load(Settings(3, 3, 500, kRough, kIntensity));
    const CrunchSettings before = SaveRecord<CrunchSettings>(*filter);
    TestFrame first(20, 11), second(20, 11);
    // The same seed gives both frames the same content, so a difference afterwards can only come
    // from state carried over between the runs.
    FillCells(first, 3, 3, 4, kMixed);
    FillCells(second, 3, 3, 4, kMixed);
    EXPECT_EQ(Run(first), 1);
    EXPECT_EQ(Run(second), 1);
    EXPECT_EQ(first.Snapshot(), second.Snapshot());
    const CrunchSettings after = SaveRecord<CrunchSettings>(*filter);
    // Compared byte for byte, so a run that altered part of the saved record would show.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

}  // namespace

namespace {

// Smallest and largest words are compared with their sign bit flipped: pairs on either side of
// 32768, and at both ends of the range.
INSTANTIATE_TEST_SUITE_P(
    WordHalves, CrunchPairs,
    testing::Values(
        PairCase{"AcrossTheMiddleAtThreshold",
                 {32767, 5, 6, 7},
                 {32768, 5, 6, 9},
                 Settings(2, 1, 1),
                 true,
                 {32767, 5, 6, 9}},
        PairCase{"AcrossTheMiddleAboveThreshold", {32767, 5, 6, 7}, {32768, 5, 6, 9}, Settings(2, 1, 0), false, {}},
        PairCase{"AcrossTheMiddleBlue", {5, 6, 32768, 7}, {5, 6, 32700, 9}, Settings(2, 1, 67), false, {}},
        PairCase{"RoughFirstAboveTheMiddle",
                 {9, 40000, 9, 7},
                 {9, 100, 9, 9},
                 Settings(2, 1, 0, kRough),
                 true,
                 {9, 20050, 9, 9}},
        PairCase{
            "RoughSecondAboveTheMiddle", {9, 100, 9, 7}, {9, 40000, 9, 9}, Settings(2, 1, 39899, kRough), false, {}},
        PairCase{"TopOfTheRange",
                 {65535, 65535, 65535, 7},
                 {65534, 65535, 65535, 9},
                 Settings(2, 1, 1),
                 true,
                 {65534, 65535, 65535, 9}},
        PairCase{"AlphaPlaysNoPart", {3, 3, 3, 0}, {3, 3, 3, 65535}, Settings(2, 1, 0), true, {3, 3, 3, 65535}}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// A block row as wide as a frame can be: its sums just fit 32 bits, the block's do not.
TEST_F(CrunchTest, WidestBlockRowsSumExactly) {
    // One row of full intensity sums to 65535 x 65535 = 4294836225, just under 2^32, and the
    // second row takes the total past it.
    for (int32_t scanMode : {kRgb, kIntensity}) {
        SCOPED_TRACE(scanMode);
        // The threshold equals the full range of a channel, and its triple the full range of an
        // intensity, so the block passes in both scan modes.
        Load(Settings(65535, 2, 65535, kSmoothed, scanMode));
        TestFrame frame(65535, 2);
        frame.Fill({65535, 65535, 65535, 1});
        // These two pixels take 1 from the red sum and 65535 each from green and blue. Over 131070
        // pixels that is less than one per pixel, yet enough to round each average down to 65534.
        // The second is the bottom right pixel and supplies alpha 4.
        frame.at(17, 0) = {65534, 0, 65535, 1};
        frame.at(65534, 1) = {65535, 65535, 0, 4};
        EXPECT_EQ(Run(frame), 1);
        // Sums 2 x 65535 x 65535 less 1, less 65535, less 65535: each just below a whole 65535 per pixel.
        const BMM_Color_64 average{65534, 65534, 65534, 4};
        EXPECT_TRUE(SameFrame(frame.Snapshot(), std::vector<BMM_Color_64>(2 * 65535, average), 65535));
        EXPECT_EQ(frame.Counts().reads, 2 * 65535);
    }
}

// Blocks whose rows end at odd places and past the frame, every mode, against the all-pairs model.
TEST_F(CrunchTest, OddBlockShapesMatchTheModel) {
    // Each shape leaves partial blocks in the 40 x 37 frame: width 17 leaves 6 columns, height 33
    // leaves 4 rows, and 9 x 2 overruns both edges.
    for (auto [x, y] : {std::pair{1, 7}, {3, 1}, {9, 2}, {17, 3}, {2, 33}}) {
        // Quad mode 0 stands for the case without a flatness test.
        for (int32_t quadMode : {kSmoothed, kRough, 0}) {
            for (int32_t scanMode : {kRgb, kIntensity}) {
                SCOPED_TRACE(std::to_string(x) + " x " + std::to_string(y) + ", " + std::to_string(quadMode) + ", " +
                             std::to_string(scanMode));
                const CrunchSettings settings = Settings(x, y, 30, quadMode, scanMode);
                Load(settings);
                TestFrame frame(40, 37);
                // Amplitudes 30 and 31 straddle the threshold of 30. They do so for intensity as
                // well, where the limit is 90 and the spreads reach up to 90 and 93.
                FillCells(frame, x, y, 3, {0, 10, 30, 31, 90});
                const Model model = RunModel(frame.Snapshot(), 40, 37, settings);
                // The progress record is shared by all the combinations, so messages of the
                // previous run are dropped first.
                progress.messages.clear();
                EXPECT_EQ(Run(frame), 1);
                EXPECT_TRUE(SameFrame(frame.Snapshot(), model.pixels, 40));
                EXPECT_EQ(progress.messages, ProgressPairs(model.reports));
            }
        }
    }
}

}  // namespace
