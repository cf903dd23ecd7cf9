// Ambient Scene Tint: the tint found in pass 1, applied to every pixel in pass 2, and the selected
// pixels written back one at a time.
#include "harness.h"

#include "../ambient/ambient_settings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

namespace {

using namespace ambient;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Holds whole-number tints before brightness is applied. The fields are 32 bits wide because
// brightness scales them later, and a product such as 32767 * 3.7 no longer fits in 16.
struct Tint {
    int32_t r, g, b;
};

// The settings a case changes; the rest keep their defaults.
struct Knobs {
    // The order of these fields matters: the formula cases fill them by position, as in {kSingle,
    // kAdd, 0.1f, 1.3f, 1, 1, kEntireView, ...}. Moving a field would shift those values into the
    // wrong settings, and many of the shifts would still compile.
    int32_t tintSource = kDefaults.tintSource;
    int32_t blendMode = kDefaults.blendMode;
    float brightness = kDefaults.brightness;
    float colourFade = kDefaults.colourFade;
    int32_t objectId = kDefaults.objectId;
    int32_t materialId = kDefaults.materialId;
    int32_t applyTo = kDefaults.applyTo;
    float solidOpacity = kDefaults.solidOpacity;
    BMM_Color_64 tintColour = kDefaults.tintColour;
};

// Builds a complete record, with kMagic first because a record with another magic is refused on
// loading. The initialiser is positional, so it must follow the field order of AmbientSettings.
AmbientSettings Record(const Knobs& k) {
    return {kMagic,     k.tintSource, k.blendMode, k.brightness,   k.colourFade,
            k.objectId, k.materialId, k.applyTo,   k.solidOpacity, k.tintColour};
}

// One channel straight from the formula, in double precision, for settings the dialog can produce.
uint16_t Direct(uint16_t p, int32_t t, const AmbientSettings& s) {
    // The product is taken in double and cut towards zero, so a tint of 20000 at brightness 0.1f
    // gives 2000. The cast is undefined for NaN or for products outside int32, which is why
    // extreme settings are tested with written-out results and not through this function.
    const int32_t scaled = static_cast<int32_t>(t * static_cast<double>(s.brightness));
    // The clamp comes before the fade: 40000 + 32767 = 72767 is held to 65535 and a fade of 2 then
    // gives 32767, not 36383. Any mode other than kAdditive subtracts here, whereas the filter is
    // expected to leave the word untinted for an unknown mode, so such modes must not be checked
    // with this function.
    const int32_t v = std::clamp(s.blendMode == kAdditive ? scaled + p : p - scaled, 0, 65535);
    // Expects a fade of at least 1, which keeps the quotient within 16 bits. With a fade of 0.5 a
    // word of 40000 would give 80000 and wrap to 14464, while the filter is expected to hold it at
    // 65535.
    return static_cast<uint16_t>(static_cast<int32_t>(v / static_cast<double>(s.colourFade)));
}

// The three colour channels are computed independently and the fourth is passed through, so a
// change to the fourth channel shows up as a mismatch in the frame comparison.
BMM_Color_64 Direct(BMM_Color_64 p, Tint t, const AmbientSettings& s) {
    return {Direct(p.r, t.r, s), Direct(p.g, t.g, s), Direct(p.b, t.b, s), p.a};
}

// Each product is cut towards zero: 12345 at opacity 0.3f is about 3703.5 and gives 3703, and 1
// gives 0. As in Direct, the casts need a finite product within int32.
Tint SingleColourTint(const AmbientSettings& s) {
    const double opacity = s.solidOpacity;
    return {static_cast<int32_t>(s.tintColour.r * opacity), static_cast<int32_t>(s.tintColour.g * opacity),
            static_cast<int32_t>(s.tintColour.b * opacity)};
}

using Selection = std::function<bool(size_t index)>;
bool Everything(size_t) { return true; }

// The frame as it should be: the selected pixels of rows [0, rowsDone) tinted, the rest as they were.
std::vector<BMM_Color_64> Expected(const std::vector<BMM_Color_64>& original, int width, Tint tint,
                                   const AmbientSettings& s, const Selection& selected = Everything,
                                   int rowsDone = INT_MAX) {
    // Works on a copy, because callers compare against the original again or restore single pixels
    // from it.
    std::vector<BMM_Color_64> pixels = original;
    // i / width is the row of pixel i, so rowsDone cuts the frame at a row boundary. With width 3
    // and rowsDone 2, pixels 0 to 5 can change and pixel 6 onwards stays. The default INT_MAX lets
    // every row through.
    for (size_t i = 0; i < pixels.size(); ++i)
        if (static_cast<int64_t>(i / width) < rowsDone && selected(i)) pixels[i] = Direct(pixels[i], tint, s);
    return pixels;
}

// The reports of pass-1 rows [0, pass1Rows) and pass-2 rows [0, pass2Rows) of a frame of this height.
std::vector<Message> Reports(int height, int pass1Rows, int pass2Rows) {
    // The two passes share one scale and overlap by one step. For height 4 the total is 6, pass 1
    // reports 0 to 3 and pass 2 reports 3 to 6. For height 1 both passes report 0 of 0.
    const LPARAM total = 2 * height - 2;
    std::vector<std::pair<WPARAM, LPARAM>> reports;
    for (int y = 0; y < pass1Rows; ++y) reports.push_back({static_cast<WPARAM>(y), total});
    // Pass 2 starts at height - 1, the value pass 1 ended on, even if pass 1 was cut short. After
    // an abort in row 0 of a 4-row frame, the next report is therefore 3 and not 1.
    for (int y = 0; y < pass2Rows; ++y) reports.push_back({static_cast<WPARAM>(height - 1 + y), total});
    return ProgressPairs(reports);
}

// A frame as the host hands it over with the default settings: pixels and the object id channel.
TestFrame PatternFrame(uint16_t width, uint16_t height, uint32_t seed = 1) {
    // The object channel is needed even to tint the entire view: without it the filter returns
    // before the first pass. The same seed must give the same frame, since one test compares the
    // results of two frames built alike.
    TestFrame frame(width, height);
    frame.FillPattern(seed);
    frame.AddObjectChannel();
    return frame;
}

// Each case table names its rows; a failing row is reported by its name.
template <class Case>
requires requires(const Case& c) { std::string(c.name); }
// GoogleTest finds this overload through argument-dependent lookup, as the case structs live in
// the same namespace. The constraint on name keeps it from taking over the printing of types that
// have no such member.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class AmbientTest : public FilterFixture<AmbientSettings> {
protected:
    AmbientTest() : FilterFixture("Korvo-Ambient.flt") {}
};

// Nothing is loaded, so this runs on the settings the filter starts with. The average of the two
// pixels is (2000, 3000, 4000), and adding it to the first gives (3000, 5000, 7000). The fourth
// words, 7 and 9, must come back as they were.
TEST_F(AmbientTest, WorkedExample) {
    TestFrame frame(2, 1);
    frame.AddObjectChannel();
    frame.at(0, 0) = {1000, 2000, 3000, 7};
    frame.at(1, 0) = {3000, 4000, 5000, 9};
    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), (std::vector<BMM_Color_64>{{3000, 5000, 7000, 7}, {5000, 7000, 9000, 9}}));
    EXPECT_EQ(progress.messages, ProgressPairs({{0, 0}, {0, 0}}));
    const HostCallCounts counts = frame.Counts();
    // Pass 1 fetches its row with the plain read and pass 2 fetches it again with the alternate
    // one, so one row costs one of each. The two writes carry one pixel each.
    EXPECT_EQ(counts.reads, 1);
    EXPECT_EQ(counts.readAlts, 1);
    EXPECT_EQ(counts.writes, 2);
    EXPECT_EQ(counts.writePixels, 2);
}

// Frames whose tint is known; the whole frame is compared with the formula applied with that tint.
struct TintCase {
    const char* name;
    uint16_t width, height;
    // The knobs go through Record both to the filter and to the formula, so the two work from the
    // same settings.
    Knobs knobs;
    void (*paint)(const TestFrame&);
    // Worked out by hand and not computed by the test, so a mistake in pass 1 cannot be repeated
    // in the expected frame.
    Tint tint;
};

// On the 4 x 3 frame each colour fills six pixels. Blue averages (5001 + 3000) / 2 = 4000.5, which
// must be cut to 4000. The fourth word differs from pixel to pixel on the odd ones, so a pixel
// written to the wrong place is noticed.
void TwoColours(const TestFrame& f) {
    for (int i = 0; i < f.width() * f.height(); ++i)
        f.pixels()[i] = i % 2 ? BMM_Color_64{1000, 2000, 3000, uint16_t(i)} : BMM_Color_64{3000, 4000, 5001, 77};
}
// Needs a width of at least 3. Red sums to 61 and green to 91, so both averages have a remainder
// to drop: 20.33 gives 20 and 30.33 gives 30. Blue divides evenly to 40.
void ThreeInARow(const TestFrame& f) {
    f.at(0, 0) = {10, 20, 30, 1};
    f.at(1, 0) = {20, 30, 40, 2};
    f.at(2, 0) = {31, 41, 50, 3};
}
// Red and green peak in different pixels, so taking the one brightest pixel as the tint would
// fail. At the default opacity of one half, 40001 gives 20000, 10000 gives 5000, and blue stays 0.
// The frame must be at least 3 x 3 for these positions.
void HighestApart(const TestFrame& f) {
    f.Fill({100, 200, 0, 5});
    f.at(1, 0).r = 40001;
    f.at(2, 2).g = 10000;
}
void Pattern(const TestFrame& f) { f.FillPattern(3); }
// At 640 x 480 each channel sums to 307200 * 65535 = 20132352000, well past 32 bits, so a 32-bit
// sum would wrap and give a wrong average.
void White(const TestFrame& f) { f.Fill({65535, 65535, 65535, 1234}); }

class AmbientTints : public AmbientTest, public testing::WithParamInterface<TintCase> {};

TEST_P(AmbientTints, TintsAndWritesEveryPixelOnItsOwn) {
    const TintCase& c = GetParam();
    const AmbientSettings s = Record(c.knobs);
    Load(s);
    TestFrame frame(c.width, c.height);
    frame.AddObjectChannel();
    c.paint(frame);
    // The copy has to be taken after painting and before Run, because the filter changes the frame
    // in place.
    const auto original = frame.Snapshot();

    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), Expected(original, c.width, c.tint, s));
    EXPECT_EQ(progress.messages, Reports(c.height, c.height, c.height));
    const HostCallCounts counts = frame.Counts();
    const int64_t n = int64_t{c.width} * c.height;
    // Pass 1 is expected to read every row even for kSingleColour, where the tint does not depend
    // on the pixels. The progress reports likewise have the same length for every tint source.
    EXPECT_EQ(counts.reads, c.height);
    EXPECT_EQ(counts.readAlts, c.height);
    EXPECT_EQ(counts.readPixels, n);
    EXPECT_EQ(counts.readAltPixels, n);
    // As many write calls as pixels written means one pixel per call. Joining neighbours into one
    // write would leave the picture right but fail here.
    EXPECT_EQ(counts.writes, n);
    EXPECT_EQ(counts.writePixels, n);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AmbientTints,
    testing::Values(
        TintCase{"AverageTruncates", 4, 3, {}, TwoColours, {2000, 3000, 4000}},
        TintCase{"HeightOne", 3, 1, {}, ThreeInARow, {20, 30, 40}},
        TintCase{"HighestTakesEachChannelOnItsOwn", 4, 3, {.tintSource = kHighest}, HighestApart, {20000, 5000, 0}},
        TintCase{"HighestSubtractiveScaledAndFaded",
                 4,
                 3,
                 {.tintSource = kHighest, .blendMode = kSubtractive, .brightness = 0.1f, .colourFade = 1.3f},
                 HighestApart,
                 {20000, 5000, 0}},
        TintCase{"SingleColourDefaultIs32767", 5, 4, {.tintSource = kSingleColour}, Pattern, {32767, 32767, 32767}},
        TintCase{"SingleColourOddOpacity",
                 5,
                 4,
                 {.tintSource = kSingleColour, .solidOpacity = 0.3f, .tintColour = {65535, 12345, 1, 9}},
                 Pattern,
                 {19660, 3703, 0}},
        TintCase{"AverageIgnoresOpacity", 4, 3, {.solidOpacity = 0.0f}, TwoColours, {2000, 3000, 4000}},
        TintCase{"WhiteSumsPass32Bits", 640, 480, {}, White, {65535, 65535, 65535}},
        TintCase{
            "WidthOneTall", 1, 7, {.tintSource = kSingleColour, .brightness = 3.7f}, Pattern, {32767, 32767, 32767}}),
    [](const testing::TestParamInfo<TintCase>& info) { return std::string(info.param.name); });

// Repeats the white frame without loading a record and with the result written out, so it does not
// lean on Direct: 65535 + 65535 = 131070 must be held to 65535 and not wrap.
TEST_F(AmbientTest, WhiteFrameClampsEveryChannel) {
    TestFrame frame(640, 480);
    frame.AddObjectChannel();
    White(frame);
    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), std::vector<BMM_Color_64>(640 * 480, {65535, 65535, 65535, 1234}));
}

// A frame of one colour: its average is that colour, and every pixel must become the same result.
// Most of these settings reach the filter only through a loaded record.
struct ColourCase {
    const char* name;
    Knobs knobs;
    BMM_Color_64 fill;
    // Written out by hand, because many of these settings (NaN, infinities, huge factors, unknown
    // modes) are outside what Direct can compute.
    BMM_Color_64 result;
};

class AmbientColours : public AmbientTest, public testing::WithParamInterface<ColourCase> {};

// A uniform frame makes both pixel-based tints easy to predict: the average is the fill colour
// itself, and the highest word is the fill colour times the opacity.
TEST_P(AmbientColours, WholeFrameBecomesTheResult) {
    const ColourCase& c = GetParam();
    Load(Record(c.knobs));
    TestFrame frame(4, 3);
    frame.AddObjectChannel();
    frame.Fill(c.fill);
    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), std::vector<BMM_Color_64>(12, c.result));
    EXPECT_EQ(progress.messages, Reports(3, 3, 3));
}

constexpr int32_t kSingle = kSingleColour;
constexpr int32_t kSub = kSubtractive;
// The three words meet a fade of zero differently: 0 / 0 is NaN and gives 0, while 1 / 0 and 65535
// / 0 are infinite and give 65535. With negative zero the infinities turn negative and give 0.
constexpr BMM_Color_64 kEdges{0, 1, 65535, 4};
// Words close to 0, so a tint that saturates upwards must lift them all the way to 65535, and one
// that goes the other way must stop at 0 and not wrap round.
constexpr BMM_Color_64 kLow{0, 1, 2, 7};

// The default single-colour tint is 32767, so subtracting from 40000 leaves 7233. An opacity of
// 1e30 holds the tint of a white colour at 2147483647, and adding 65535 to that would overflow 32
// bits, as would subtracting -2147483648 from a word. Infinite brightness on a black tint is 0 *
// infinity, which is NaN and counts as no tint. Unknown tint sources and blend modes must still
// apply the fade: 1001 at fade 2 gives 500.
INSTANTIATE_TEST_SUITE_P(
    Settings, AmbientColours,
    testing::Values(
        ColourCase{"AverageOfOneColourDoublesIt", {}, {1000, 20000, 40000, 3}, {2000, 40000, 65535, 3}},
        ColourCase{"SingleColourAdds32767", {.tintSource = kSingle}, {100, 200, 300, 9}, {32867, 32967, 33067, 9}},
        ColourCase{"SubtractiveClampsAtZero",
                   {.tintSource = kSingle, .blendMode = kSub},
                   {1000, 40000, 32767, 5},
                   {0, 7233, 0, 5}},
        ColourCase{"FadeTwoHalvesTheClampedValue",
                   {.tintSource = kSingle, .colourFade = 2.0f},
                   {40000, 32768, 0, 1},
                   {32767, 32767, 16383, 1}},
        ColourCase{"BrightnessZeroOnlyFades",
                   {.tintSource = kSingle, .brightness = 0.0f, .colourFade = 2.0f},
                   {1001, 3, 65535, 2},
                   {500, 1, 32767, 2}},
        ColourCase{"UnknownTintSourceIsBlack",
                   {.tintSource = 1234, .colourFade = 2.0f},
                   {1001, 3, 65535, 2},
                   {500, 1, 32767, 2}},
        ColourCase{"UnknownBlendModeOnlyFades",
                   {.tintSource = kSingle, .blendMode = 7, .colourFade = 2.0f},
                   {1001, 3, 65535, 2},
                   {500, 1, 32767, 2}},
        // A fade below 1: the quotient is held to 0..65535, and NaN gives 0.
        ColourCase{"FadeBelowOne", {.brightness = 0.0f, .colourFade = 0.5f}, {0, 1000, 40000, 4}, {0, 2000, 65535, 4}},
        ColourCase{"FadeZero", {.brightness = 0.0f, .colourFade = 0.0f}, kEdges, {0, 65535, 65535, 4}},
        ColourCase{"FadeSmallestDenormal", {.brightness = 0.0f, .colourFade = 1e-45f}, kEdges, {0, 65535, 65535, 4}},
        ColourCase{"FadeNegativeZero", {.brightness = 0.0f, .colourFade = -0.0f}, kEdges, {0, 0, 0, 4}},
        ColourCase{"FadeNegative", {.brightness = 0.0f, .colourFade = -2.0f}, kEdges, {0, 0, 0, 4}},
        ColourCase{"FadeNaN", {.brightness = 0.0f, .colourFade = kNaN}, kEdges, {0, 0, 0, 4}},
        ColourCase{"FadeInfinite", {.brightness = 0.0f, .colourFade = kInf}, kEdges, {0, 0, 0, 4}},
        // Products past the 32-bit range saturate; the sum with the word cannot overflow.
        ColourCase{"HugeBrightnessAdds", {.tintSource = kSingle, .brightness = 1e30f}, kLow, {65535, 65535, 65535, 7}},
        ColourCase{"HugeBrightnessSubtracts",
                   {.tintSource = kSingle, .blendMode = kSub, .brightness = 1e30f},
                   kLow,
                   {0, 0, 0, 7}},
        ColourCase{"MinusInfiniteBrightnessAdds", {.tintSource = kSingle, .brightness = -kInf}, kLow, {0, 0, 0, 7}},
        ColourCase{"MinusInfiniteBrightnessSubtracts",
                   {.tintSource = kSingle, .blendMode = kSub, .brightness = -kInf},
                   kLow,
                   {65535, 65535, 65535, 7}},
        ColourCase{
            "NaNBrightnessAddsNothing", {.tintSource = kSingle, .brightness = kNaN}, {10, 20, 30, 7}, {10, 20, 30, 7}},
        ColourCase{"InfiniteBrightnessOnBlackTint",
                   {.tintSource = kSingle, .brightness = kInf, .tintColour = {0, 0, 0, 0}},
                   {10, 20, 30, 7},
                   {10, 20, 30, 7}},
        ColourCase{"TintAtInt32MaxPlusWord",
                   {.tintSource = kSingle, .solidOpacity = 1e30f},
                   {65535, 1, 0, 7},
                   {65535, 65535, 65535, 7}},
        ColourCase{"TintAtInt32MaxTimesTwo",
                   {.tintSource = kSingle, .brightness = 2.0f, .solidOpacity = 1e30f},
                   kLow,
                   {65535, 65535, 65535, 7}},
        ColourCase{"TintAtInt32MinSubtracted",
                   {.tintSource = kSingle, .blendMode = kSub, .solidOpacity = -1e30f},
                   {65535, 1, 0, 7},
                   {65535, 65535, 65535, 7}},
        ColourCase{
            "TintAtInt32MinAdded", {.tintSource = kSingle, .solidOpacity = -1e30f}, {65535, 1, 0, 7}, {0, 0, 0, 7}},
        ColourCase{
            "NaNOpacityIsBlack", {.tintSource = kSingle, .solidOpacity = kNaN}, {10, 20, 30, 7}, {10, 20, 30, 7}},
        ColourCase{"HighestNaNOpacityIsBlack",
                   {.tintSource = kHighest, .solidOpacity = kNaN},
                   {10, 20, 30, 7},
                   {10, 20, 30, 7}},
        ColourCase{"HighestHugeOpacitySubtracts",
                   {.tintSource = kHighest, .blendMode = kSub, .solidOpacity = 1e30f},
                   {10, 20, 30, 7},
                   {0, 0, 0, 7}}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// Pass 2 must match the formula for every one of the 65536 words of each channel.
struct FormulaCase {
    const char* name;
    // tintSource must be kSingleColour in every row, since the test takes the expected tint from
    // SingleColourTint.
    Knobs knobs;
};

class AmbientFormula : public AmbientTest, public testing::WithParamInterface<FormulaCase> {};

TEST_P(AmbientFormula, EveryWordMatchesTheDirectComputation) {
    const AmbientSettings s = Record(GetParam().knobs);
    Load(s);
    // 256 x 256 is exactly 65536 pixels, one for each possible word.
    TestFrame frame(256, 256);
    frame.AddObjectChannel();
    // Multiplying by the odd number 40503 modulo 65536 only reorders the words, as do subtracting
    // from 65535 and the exclusive or. No word is missed, and the channels hold different words in
    // most pixels, so mixing them up is noticed.
    for (uint32_t i = 0; i < 65536; ++i)  // each channel runs through every word once
        frame.pixels()[i] = {uint16_t(i), uint16_t(i * 40503u), uint16_t(65535 - i), uint16_t(i ^ 0x5A5A)};
    const auto original = frame.Snapshot();
    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), Expected(original, 256, SingleColourTint(s), s));
}

constexpr int32_t kAdd = kAdditive;

// The ids of 1 play no part with kEntireView. Some cases combine several truncations: 65535 at
// opacity 0.7 gives 45874, at brightness 0.1 gives 4587, and for a word of 0 at fade 1.3 gives
// 3528. Carrying fractions from one step to the next could change the last digit.
INSTANTIATE_TEST_SUITE_P(
    Settings, AmbientFormula,
    testing::Values(FormulaCase{"Defaults", {.tintSource = kSingle}},
                    FormulaCase{"Brightness0_1Fade1_3",
                                {kSingle, kAdd, 0.1f, 1.3f, 1, 1, kEntireView, 0.7f, {65535, 12345, 777, 0}}},
                    FormulaCase{"Brightness3_7Fade7Subtractive",
                                {kSingle, kSub, 3.7f, 7.0f, 1, 1, kEntireView, 0.9f, {40000, 65535, 3, 0}}},
                    FormulaCase{"Brightness0_1Fade7Subtractive",
                                {kSingle, kSub, 0.1f, 7.0f, 1, 1, kEntireView, 1.0f, {65535, 65535, 65535, 0}}},
                    FormulaCase{"Brightness3_7Fade1_3SmallTint",
                                {kSingle, kAdd, 3.7f, 1.3f, 1, 1, kEntireView, 1.0f, {1, 2, 3, 0}}},
                    FormulaCase{"Brightness10Fade10Subtractive",
                                {kSingle, kSub, 10.0f, 10.0f, 1, 1, kEntireView, 0.33f, {6553, 0, 65535, 0}}},
                    FormulaCase{"Brightness2_5Fade3_3",
                                {kSingle, kAdd, 2.5f, 3.3f, 1, 1, kEntireView, 0.1f, {65535, 30000, 999, 0}}},
                    FormulaCase{"Brightness0Fade1_1",
                                {kSingle, kAdd, 0.0f, 1.1f, 1, 1, kEntireView, 0.5f, {65535, 65535, 65535, 0}}},
                    FormulaCase{"Brightness0_7Fade9_9Subtractive",
                                {kSingle, kSub, 0.7f, 9.9f, 1, 1, kEntireView, 0.6f, {12345, 54321, 32768, 0}}}),
    [](const testing::TestParamInfo<FormulaCase>& info) { return std::string(info.param.name); });

// Which pixels go back. Object ids run 0 to 10 with one 65535; material ids 0 to 4 with one 255.
struct SelectionCase {
    const char* name;
    // The ids are full 32-bit values, wider than the 16-bit object and 8-bit material channels, so
    // that ids no pixel can hold can be asked for.
    int32_t applyTo, objectId, materialId;
    // States the expected rule separately for each row. The lambdas capture nothing, which lets
    // them convert to a plain function pointer.
    bool (*selected)(uint16_t objectId, uint8_t materialId);
};

class AmbientSelection : public AmbientTest, public testing::WithParamInterface<SelectionCase> {};

TEST_P(AmbientSelection, WritesOnlyTheSelectedPixels) {
    const SelectionCase& c = GetParam();
    // At the default opacity this colour gives the tint (32767, 0, 15000) used below. Green has no
    // tint, so an untouched green word does not mean that the pixel was skipped; the write count
    // covers that.
    const AmbientSettings s = Record({.tintSource = kSingle,
                                      .objectId = c.objectId,
                                      .materialId = c.materialId,
                                      .applyTo = c.applyTo,
                                      .tintColour = {65535, 0, 30000, 0}});
    Load(s);
    constexpr int kWidth = 7, kHeight = 5;
    TestFrame frame(kWidth, kHeight);
    frame.FillPattern(11);
    uint16_t* objects = frame.AddObjectChannel();
    uint8_t* materials = frame.AddMaterialChannel();
    for (int i = 0; i < kWidth * kHeight; ++i) {
        // 37 leaves 4 when divided by 11, so the ids step by 4 and wrap: id 3 falls on pixels 9,
        // 20 and 31. The material ids repeat every 5 pixels while a row has 7, so the matching
        // columns shift from row to row.
        objects[i] = static_cast<uint16_t>(i * 37 % 11);
        materials[i] = static_cast<uint8_t>(i % 5);
    }
    // One pixel gets the largest value its channel can hold. That is also what an id of -1 would
    // become if it were narrowed to 16 bits, so a careless comparison would find a match here.
    objects[17] = 65535;
    materials[23] = 255;
    const auto original = frame.Snapshot();
    // Reads the channels through the captured pointers, so the frame has to stay alive while this
    // is used. It looks only at ids, which Run is not expected to change.
    const Selection selected = [&](size_t i) { return c.selected(objects[i], materials[i]); };
    int64_t count = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) count += selected(i);

    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), Expected(original, kWidth, {32767, 0, 15000}, s, selected));
    // The reports do not depend on the selection: rows without a matching pixel are still counted,
    // even when nothing is written at all.
    EXPECT_EQ(progress.messages, Reports(kHeight, kHeight, kHeight));
    EXPECT_EQ(frame.Counts().writes, count);
    EXPECT_EQ(frame.Counts().writePixels, count);
}

// Ids must be compared at full width. Cut to 16 bits, 65539 would become 3 and match pixels, and
// cut to 8 bits, 258 would become 2. An unknown target selects no pixel, although both passes
// still run and report success.
INSTANTIATE_TEST_SUITE_P(
    Ids, AmbientSelection,
    testing::Values(
        SelectionCase{"EntireView", kEntireView, 3, 2, [](uint16_t, uint8_t) { return true; }},
        SelectionCase{"Object3", kObjectBuffer, 3, 2, [](uint16_t o, uint8_t) { return o == 3; }},
        SelectionCase{"Object0", kObjectBuffer, 0, 2, [](uint16_t o, uint8_t) { return o == 0; }},
        SelectionCase{"Object65535", kObjectBuffer, 65535, 2, [](uint16_t o, uint8_t) { return o == 65535; }},
        SelectionCase{"ObjectPast16BitsMatchesNothing", kObjectBuffer, 65536 + 3, 2,
                      [](uint16_t, uint8_t) { return false; }},
        SelectionCase{"ObjectMinusOneMatchesNothing", kObjectBuffer, -1, 2, [](uint16_t, uint8_t) { return false; }},
        SelectionCase{"Material2", kMaterialBuffer, 3, 2, [](uint16_t, uint8_t m) { return m == 2; }},
        SelectionCase{"Material255", kMaterialBuffer, 3, 255, [](uint16_t, uint8_t m) { return m == 255; }},
        SelectionCase{"Material300MatchesNothing", kMaterialBuffer, 3, 300, [](uint16_t, uint8_t) { return false; }},
        SelectionCase{"MaterialPast8BitsMatchesNothing", kMaterialBuffer, 3, 256 + 2,
                      [](uint16_t, uint8_t) { return false; }},
        SelectionCase{"UnknownTargetWritesNothing", kMaterialBuffer + 1, 3, 2,
                      [](uint16_t, uint8_t) { return false; }}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// The selection limits the writes of pass 2 but not the pixels that pass 1 averages.
TEST_F(AmbientTest, AverageOverTheWholeFrameWrittenOnlyToTheObject) {
    Load(Record({.objectId = 7, .applyTo = kObjectBuffer}));
    TestFrame frame(6, 4);
    uint16_t* objects = frame.AddObjectChannel();
    // Eight pixels belong to the object and sixteen do not, so red sums to 8 * 1000 + 16 * 5000 =
    // 88000 and 88000 / 24 gives 3666. The object's red then becomes 1000 + 3666 = 4666.
    for (int i = 0; i < 24; ++i) {
        const bool object = i % 3 == 0;
        objects[i] = object ? 7 : static_cast<uint16_t>(i % 3);
        frame.pixels()[i] =
            object ? BMM_Color_64{1000, 1000, 1000, uint16_t(i)} : BMM_Color_64{5000, 9000, 13000, uint16_t(100 + i)};
    }
    // Average over all 24 pixels: (3666, 6333, 9000); over the object's 8 it would be 1000.
    std::vector<BMM_Color_64> expected = frame.Snapshot();
    for (int i = 0; i < 24; i += 3) expected[i] = {4666, 7333, 10000, uint16_t(i)};
    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), expected);
    EXPECT_EQ(frame.Counts().writes, 8);
}

// Without the channel it needs the filter leaves the frame alone and reports success.
struct MissingCase {
    const char* name;
    int32_t applyTo;
    // The two channel flags have no effect when store is false, since there is then nothing to
    // attach a channel to.
    bool store, objects, materials;
};

class AmbientMissingChannel : public AmbientTest, public testing::WithParamInterface<MissingCase> {};

TEST_P(AmbientMissingChannel, SucceedsWithoutTouchingTheFrame) {
    const MissingCase& c = GetParam();
    Load(Record({.applyTo = c.applyTo}));
    TestFrame frame = c.store ? TestFrame(5, 4) : TestFrame::WithoutStore();
    if (c.store) {
        frame.FillPattern(5);
        if (c.objects) frame.AddObjectChannel();
        if (c.materials) frame.AddMaterialChannel();
    }
    const auto before = frame.Snapshot();
    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), before);
    // No messages and no host calls together mean that the channel is checked before pass 1
    // begins, not when a row first needs it.
    EXPECT_TRUE(progress.messages.empty());
    const HostCallCounts counts = frame.Counts();
    EXPECT_EQ(counts.reads + counts.readAlts + counts.writes, 0);
}

// Where a pixel store exists, the channel that is not needed is present, so accepting either
// channel would fail. A target of 0 is known to none of the selections, yet it needs the object
// ids just as the entire view does.
INSTANTIATE_TEST_SUITE_P(Channels, AmbientMissingChannel,
                         testing::Values(MissingCase{"EntireViewNeedsObjectIds", kEntireView, true, false, true},
                                         MissingCase{"ObjectBuffer", kObjectBuffer, true, false, true},
                                         MissingCase{"MaterialBuffer", kMaterialBuffer, true, true, false},
                                         MissingCase{"UnknownTargetNeedsObjectIds", 0, true, false, true},
                                         MissingCase{"NoPixelStore", kEntireView, false, false, false}),
                         [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST_F(AmbientTest, FramesWithoutPixels) {
    // An average over no pixels would divide by zero, so each tint source is tried with an empty
    // frame.
    for (int32_t source : {kAverage, kHighest, kSingleColour}) {
        Load(Record({.tintSource = source}));
        for (auto [width, height] : {std::pair{0, 3}, {5, 0}, {0, 0}}) {
            TestFrame frame(width, height);
            frame.AddObjectChannel();
            // The messages pile up from one run to the next, so they are cleared before each
            // frame.
            progress.messages.clear();
            EXPECT_EQ(Run(frame), 1) << source << " " << width << "x" << height;
            // The height alone decides the reports: a 0 x 3 frame still goes through three rows in
            // each pass, while a 5 x 0 frame sends nothing.
            EXPECT_EQ(progress.messages, Reports(height, height, height));
            EXPECT_EQ(frame.Counts().writes, 0);
        }
    }
}

// A progress window that writes chosen values into the abort flag at chosen queries (1-based) only,
// so that a flag left set, or cleared by the host, can be told apart.
class ScriptedProgress {
public:
    explicit ScriptedProgress(std::map<int, int32_t> answers) : answers_(std::move(answers)) {
        // A window class name can be registered only once per process, and every failure case
        // creates a window of its own. The static local makes the registration run on the first
        // construction only.
        static const ATOM registered = [] {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = &ScriptedProgress::Procedure;
            windowClass.hInstance = GetModuleHandleA(nullptr);
            windowClass.lpszClassName = "AmbientScriptedProgress";
            return RegisterClassA(&windowClass);
        }();
        (void)registered;
        // HWND_MESSAGE makes a message-only window, which is not shown on screen. The last
        // argument hands this object to Procedure, which picks it up from the creation message.
        window_ = CreateWindowExA(0, "AmbientScriptedProgress", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), this);
        EXPECT_NE(window_, nullptr);
    }
    // The window keeps a raw pointer to this object, so it must be destroyed before the members
    // that Procedure uses.
    ~ScriptedProgress() {
        if (window_) DestroyWindow(window_);
    }
    // A copy would share the window handle and destroy it a second time, while the window's stored
    // pointer would still lead to the first object.
    ScriptedProgress(const ScriptedProgress&) = delete;
    ScriptedProgress& operator=(const ScriptedProgress&) = delete;

    HWND handle() const { return window_; }
    std::vector<Message> messages;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
        // Stores the object's address in the window on creation. The message then goes on to
        // DefWindowProcA below, whose nonzero answer lets creation continue; returning 0 for it
        // would make CreateWindowExA fail.
        if (id == WM_NCCREATE)
            SetWindowLongPtrA(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<ScriptedProgress*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        // Messages that arrive before WM_NCCREATE find no stored pointer yet and get the default
        // handling.
        if (!self) return DefWindowProcA(window, id, wParam, lParam);
        if (id == PROGRESS_MESSAGE) {
            self->messages.push_back(Progress(wParam, lParam));
        } else if (id == ABORT_QUERY_MESSAGE) {
            self->messages.push_back(AbortQuery());
            // The counter goes up before the lookup, so the first query has the number 1. Queries
            // without an entry are counted and recorded too, which keeps the later numbers in
            // step.
            const auto answer = self->answers_.find(++self->queries_);
            // lParam carries the address of the caller's abort flag. Without an entry the flag is
            // left alone and keeps whatever it held, so an abort given once lasts until a later
            // entry writes 0.
            if (answer != self->answers_.end() && lParam) *reinterpret_cast<int32_t*>(lParam) = answer->second;
        } else {
            return DefWindowProcA(window, id, wParam, lParam);
        }
        return 0;
    }

    HWND window_ = nullptr;
    std::map<int, int32_t> answers_;
    int queries_ = 0;
};

// Aborts and failed reads or writes on a 3 x 4 frame: rows 0 and 1 (800, 1600, 4000), rows 2 and 3
// (60000, 100, 60000). Pass 1 query of row y is query y + 1; pass 2 query of row y is query 5 + y.
struct FailureCase {
    const char* name;
    int32_t tintSource;
    std::map<int, int32_t> answers;
    FaultPlan faults;
    int result;
    int pass1Rows, pass2Rows;  // rows reported
    // Counted from the top: a row that is cut off by an abort or a failed read is left entirely
    // unchanged.
    int rowsChanged;
    // The tint pass 2 is expected to work with, which after a broken pass 1 comes from the rows
    // read so far. It has no effect where rowsChanged is 0.
    Tint tint;
    // Index of the one pixel that keeps its old value inside the changed rows, or -1 for none.
    int unwrittenPixel = -1;
};

// Six pixels of each colour give (800 + 60000) / 2 = 30400, (1600 + 100) / 2 = 850 and (4000 +
// 60000) / 2 = 32000.
constexpr Tint kFullAverage{30400, 850, 32000};
// The divisor stays at 12 when only six pixels were summed: 6 * 800 / 12 = 400. Half the highest
// word of those rows gives the same numbers, so one constant serves both tint sources.
constexpr Tint kFirstTwoRows{400, 800, 2000};  // their sums over all 12 pixels, or half their highest

class AmbientFailures : public AmbientTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(AmbientFailures, KeepWhatWasWrittenAndReportZero) {
    const FailureCase& c = GetParam();
    const AmbientSettings s = Record({.tintSource = c.tintSource});
    Load(s);
    TestFrame frame(3, 4);
    frame.AddObjectChannel();
    for (int i = 0; i < 12; ++i)
        frame.pixels()[i] =
            i < 6 ? BMM_Color_64{800, 1600, 4000, uint16_t(i)} : BMM_Color_64{60000, 100, 60000, uint16_t(i)};
    const auto original = frame.Snapshot();
    frame.SetFaults(c.faults);
    ScriptedProgress window(c.answers);

    EXPECT_EQ(Run(frame, window.handle()), c.result);
    std::vector<BMM_Color_64> expected = Expected(original, 3, c.tint, s, Everything, c.rowsChanged);
    if (c.unwrittenPixel >= 0) expected[c.unwrittenPixel] = original[c.unwrittenPixel];
    EXPECT_EQ(frame.Snapshot(), expected);
    // A row is reported and the abort flag queried before the row is read, so the row where things
    // stop still appears here: a read failing at row 2 leaves three reports.
    EXPECT_EQ(window.messages, Reports(4, c.pass1Rows, c.pass2Rows));
}

// A broken pass 1 does not skip pass 2, which runs with the partial tint, but the result stays 0
// even if pass 2 completes. If the flag is still set, pass 2 stops at its own first query. When
// pass 1 ends at query 3, query 4 is already the first one of pass 2, and clearing the flag there
// lets all four rows be written. A failed write differs from a failed read: the fifth write loses
// pixel 4 and the result is still 1.
INSTANTIATE_TEST_SUITE_P(
    Faults, AmbientFailures,
    testing::Values(
        FailureCase{"AbortAtFirstQuery", kAverage, {{1, 1}}, {}, 0, 1, 1, 0, {}},
        FailureCase{"AbortInPass1StaysSetForPass2", kAverage, {{2, 1}}, {}, 0, 2, 1, 0, {}},
        FailureCase{"HostClearsTheFlagAfterPass1Abort", kAverage, {{3, 1}, {4, 0}}, {}, 0, 3, 4, 4, kFirstTwoRows},
        FailureCase{"Pass1ReadFailsAtRow2", kAverage, {}, {.readFailsAtRow = 2}, 0, 3, 4, 4, kFirstTwoRows},
        FailureCase{"Pass1ReadFailsAtRow2Highest", kHighest, {}, {.readFailsAtRow = 2}, 0, 3, 4, 4, kFirstTwoRows},
        FailureCase{"Pass1FirstReadFails", kAverage, {}, {.readFailsAtCall = 1}, 0, 1, 4, 4, {0, 0, 0}},
        FailureCase{"AbortAtPass2Row0", kAverage, {{5, 1}}, {}, 0, 4, 1, 0, kFullAverage},
        FailureCase{"AbortAtPass2Row1", kAverage, {{6, 1}}, {}, 0, 4, 2, 1, kFullAverage},
        FailureCase{"AbortAtPass2Row3", kAverage, {{8, 1}}, {}, 0, 4, 4, 3, kFullAverage},
        FailureCase{"Pass2ReadFailsAtRow2", kAverage, {}, {.readAltFailsAtRow = 2}, 0, 4, 3, 2, kFullAverage},
        FailureCase{"OneWriteFails", kAverage, {}, {.writeFailsAtCall = 5}, 1, 4, 4, 4, kFullAverage, 4}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(AmbientTest, WritesFailingForARowLeaveItAndCarryOn) {
    TestFrame frame = PatternFrame(4, 3);
    const auto original = frame.Snapshot();
    // Row 1 is pixels 4 to 7, so four writes in a row fail before row 2 must be written as usual.
    frame.SetFaults({.writeFailsAtRow = 1});
    Load(Record({.tintSource = kSingle}));
    EXPECT_EQ(Run(frame), 1);
    std::vector<BMM_Color_64> expected = Expected(original, 4, {32767, 32767, 32767}, Record({.tintSource = kSingle}));
    // Puts the original pixels back into row 1 of the expected frame, since none of its writes
    // went through.
    std::copy(original.begin() + 4, original.begin() + 8, expected.begin() + 4);
    EXPECT_EQ(frame.Snapshot(), expected);
    // Failed attempts count as well: all 12 pixels are tried, including the four that are refused.
    EXPECT_EQ(frame.Counts().writes, 12);
}

// Only kMaterialBuffer itself asks for mask 2. Its negative and its successor are tried so that a
// test on the sign, the size or some of the bits does not pass for an exact comparison.
TEST_F(AmbientTest, ChannelsRequiredFollowsTheTarget) {
    EXPECT_EQ(filter->ChannelsRequired(), 4ul);
    for (auto [applyTo, mask] : {std::pair{kEntireView, 4ul},
                                 {kObjectBuffer, 4ul},
                                 {kMaterialBuffer, 2ul},
                                 {0, 4ul},
                                 {kMaterialBuffer + 1, 4ul},
                                 {-kMaterialBuffer, 4ul}}) {
        Load(Record({.applyTo = applyTo}));
        EXPECT_EQ(filter->ChannelsRequired(), mask) << applyTo;
    }
}


TEST_F(AmbientTest, LoadRefusesAnotherMagicAndRoundTripsItsOwn) {
    AmbientSettings loaded = Record({.tintSource = kSingle, .brightness = 3.5f, .objectId = 42});
    Load(loaded);
    // Differs from the loaded record in its tint source as well as its magic, so settings taken
    // over before the magic is checked would show in the saved record.
    AmbientSettings foreign = Record({.tintSource = kHighest});
    foreign.magic = 5884;
    EXPECT_EQ(LoadRecord(*filter, foreign), 0);
    AmbientSettings saved = SaveRecord<AmbientSettings>(*filter);
    // Compares every byte, so the refused record must have left no trace and each field must come
    // back bit for bit.
    EXPECT_EQ(std::memcmp(&saved, &loaded, sizeof saved), 0);
    EXPECT_EQ(LoadRecord(*filter, saved), 1);
    const AmbientSettings again = SaveRecord<AmbientSettings>(*filter);
    EXPECT_EQ(std::memcmp(&again, &loaded, sizeof again), 0);
}

// Runs one filter twice on equal frames, so sums, tables or flags left over from the first run
// would make the second result differ. The settings are away from the defaults, so falling back to
// those would be noticed too.
TEST_F(AmbientTest, ProcessLeavesTheSettingsAndRepeatsExactly) {
    Load(Record({.tintSource = kHighest, .blendMode = kSub, .brightness = 2.0f, .colourFade = 1.5f}));
    const AmbientSettings before = SaveRecord<AmbientSettings>(*filter);
    TestFrame first = PatternFrame(9, 6, 4), second = PatternFrame(9, 6, 4);
    EXPECT_EQ(Run(first), 1);
    EXPECT_EQ(Run(second), 1);
    EXPECT_EQ(first.Snapshot(), second.Snapshot());
    const AmbientSettings after = SaveRecord<AmbientSettings>(*filter);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

}  // namespace

namespace {

// A fade of exactly 1 takes saturating arithmetic instead of tables: every word again, with tints
// that subtract, that pass 65535 and that a negative brightness turns around.
INSTANTIATE_TEST_SUITE_P(
    FadeOne, AmbientFormula,
    testing::Values(
        FormulaCase{"SubtractiveFade1", {kSingle, kSub, 1.0f, 1.0f, 1, 1, kEntireView, 0.7f, {65535, 12345, 777, 0}}},
        FormulaCase{"TintPast65535Fade1", {kSingle, kAdd, 2.5f, 1.0f, 1, 1, kEntireView, 1.0f, {65535, 40000, 1, 0}}},
        FormulaCase{"SubtractedPast65535Fade1",
                    {kSingle, kSub, 3.0f, 1.0f, 1, 1, kEntireView, 1.0f, {65535, 30000, 0, 0}}},
        FormulaCase{"NegativeBrightnessAddsBelowZero",
                    {kSingle, kAdd, -0.75f, 1.0f, 1, 1, kEntireView, 1.0f, {65535, 100, 3, 0}}},
        FormulaCase{"NegativeBrightnessSubtractsUpward",
                    {kSingle, kSub, -1.5f, 1.0f, 1, 1, kEntireView, 0.5f, {9, 65535, 4000, 0}}},
        FormulaCase{"Brightness0Fade1",
                    {kSingle, kAdd, 0.0f, 1.0f, 1, 1, kEntireView, 0.5f, {65535, 65535, 65535, 0}}}),
    [](const testing::TestParamInfo<FormulaCase>& info) { return std::string(info.param.name); });

// An opacity of -0.25 makes the tint -16383, cut towards zero from -16383.75. Subtracting it adds
// 16383: 1000 becomes 17383, 50000 is held to 65535 and 0 becomes 16383.
INSTANTIATE_TEST_SUITE_P(FadeOne, AmbientColours,
                         testing::Values(ColourCase{"UnknownBlendModeLeavesTheWords",
                                                    {.tintSource = kSingle, .blendMode = 7},
                                                    {1001, 3, 65535, 2},
                                                    {1001, 3, 65535, 2}},
                                         ColourCase{"NegativeOpacitySubtractedAdds",
                                                    {.tintSource = kSingle, .blendMode = kSub, .solidOpacity = -0.25f},
                                                    {1000, 50000, 0, 6},
                                                    {17383, 65535, 16383, 6}}),
                         [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// Rows are summed, searched for their highest words and searched for ids several pixels at a time:
// widths around those group sizes, up to the widest frame, must give what the formula gives.
TEST_F(AmbientTest, EveryWidthMatchesTheDirectComputation) {
    struct Mode {
        const char* name;
        Knobs knobs;
    };
    // The modes that use the highest word set the opacity to 1, so the tint is that word itself
    // and can be compared with the values planted below.
    const Mode modes[] = {
        {"average", {}},
        {"average faded", {.colourFade = 1.5f}},
        {"highest", {.tintSource = kHighest, .solidOpacity = 1.0f}},
        {"highest subtractive faded",
         {.tintSource = kHighest, .blendMode = kSub, .colourFade = 3.0f, .solidOpacity = 1.0f}},
        {"object 2", {.objectId = 2, .applyTo = kObjectBuffer}},
        {"object 2 faded", {.colourFade = 2.5f, .objectId = 2, .applyTo = kObjectBuffer}},
        {"material 1", {.tintSource = kHighest, .materialId = 1, .applyTo = kMaterialBuffer, .solidOpacity = 1.0f}},
    };
    constexpr int kHeight = 3;
    // These widths fall on and beside 8, 16 and 32, where whole groups end and single pixels
    // remain. 65535 is the largest width that fits the frame's 16-bit size.
    for (int width : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 65535}) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(mode.name) + ", width " + std::to_string(width));
            const AmbientSettings s = Record(mode.knobs);
            Load(s);
            TestFrame frame(static_cast<uint16_t>(width), kHeight);
            uint16_t* objects = frame.AddObjectChannel();
            uint8_t* materials = frame.AddMaterialChannel();
            const int n = width * kHeight;
            // The state restarts from the width for each mode, so a failure can be repeated and
            // all modes of one width see the same pixels.
            uint32_t state = static_cast<uint32_t>(width) * 2654435761u;
            auto next = [&state] {
                state = state * 1664525u + 1013904223u;
                // The low bits of such a generator repeat after very few steps, so they are
                // dropped.
                return state >> 8;
            };
            for (int i = 0; i < n; ++i) {
                // Words stay below 20000, which leaves the three values planted below as the
                // highest of their channels. Braces evaluate their items from left to right, so
                // the order of the draws is fixed.
                frame.pixels()[i] = {uint16_t(next() % 20000), uint16_t(next() % 20000), uint16_t(next() % 20000),
                                     uint16_t(next())};
                // The i / 3 term breaks the plain cycle of four, so matching pixels do not sit at
                // the same spot in every group.
                objects[i] = static_cast<uint16_t>((i * 7 + i / 3) % 4);
                materials[i] = static_cast<uint8_t>((i * 5 + 1) % 3);
            }
            // Each channel's highest word in a different place, the last pixels of a row included.
            frame.at(width - 1, 1).r = 30001;
            // With width 1 there is no pixel before the last, so the position is held at 0.
            frame.at(std::max(0, width - 2), 0).g = 25002;
            frame.at(0, 2).b = 27003;
            const auto original = frame.Snapshot();

            Tint tint{};
            if (s.tintSource == kAverage) {
                // The widest frame has 196605 pixels, and with words of up to 19999 a sum can
                // approach 3.9 billion, past int32.
                int64_t sum[3] = {};
                for (const BMM_Color_64& p : original) {
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                }
                tint = {int32_t(sum[0] / n), int32_t(sum[1] / n), int32_t(sum[2] / n)};
            } else {
                // Holds for the highest-word modes only, with opacity 1. A mode with kSingleColour
                // added above would need a branch of its own.
                tint = {30001, 25002, 27003};
            }
            // Ids are compared as full integers, and a target other than the three named here
            // selects nothing, in line with the selection cases above.
            const Selection selected = [&](size_t i) {
                return s.applyTo == kEntireView || (s.applyTo == kObjectBuffer && objects[i] == s.objectId) ||
                       (s.applyTo == kMaterialBuffer && materials[i] == s.materialId);
            };
            int64_t count = 0;
            for (int i = 0; i < n; ++i) count += selected(i);

            EXPECT_EQ(Run(frame), 1);
            // Compared inside EXPECT_TRUE so that a mismatch does not print the pixels of frames
            // this large; the trace above gives the mode and width.
            EXPECT_TRUE(frame.Snapshot() == Expected(original, width, tint, s, selected));
            EXPECT_EQ(frame.Counts().writes, count);
            EXPECT_EQ(frame.Counts().writePixels, count);
        }
    }
}

}  // namespace
