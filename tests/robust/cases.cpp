// Drawing the cases: stored blocks biased toward the values that break code (extremes, the edges of
// the dialog's ranges, unknown modes, NaN and infinities), frames of every small size and a few long
// strips, pixels that make flat blocks likely, id maps with regions, and one host fault.
#include "robust.h"

#include "records.h"

#include "../../ambient/ambient_settings.h"
#include "../../crunch/crunch_settings.h"
#include "../../lossy/lossy_settings.h"
#include "../../outline/outline_settings.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

namespace robust {

// Turns a filter, a seed and an index into one test case, and a case into what a run needs.
// DrawCase takes all its choices from one generator in a fixed order: the settings block, the
// frame, the id channels, the content and the fault. FillFrame later builds the pixels and ids
// from the seed stored in the case, PlanOf turns read and write faults into a plan, and Describe
// prints the case with the command that repeats it. Adding, removing or moving a draw changes what
// the later draws give, so an old seed and index then mean another case.
const char* FilterName(Filter filter) {
    switch (filter) {
        case Filter::Ambient: return "ambient";
        case Filter::Crunch: return "crunch";
        case Filter::Outline: return "outline";
        case Filter::Lossy: return "lossy";
    }
    return "?";
}

const char* FilterFile(Filter filter) {
    switch (filter) {
        case Filter::Ambient: return "Korvo-Ambient.flt";
        case Filter::Crunch: return "Korvo-Crunch.flt";
        case Filter::Outline: return "Outline.flt";
        case Filter::Lossy: return "lossy.flt";
    }
    return "?";
}

bool FilterFromName(const std::string& name, Filter& filter) {
    // Matching goes through FilterName, so the names accepted here are the ones Describe prints.
    // On an unknown name the caller's filter keeps its old value.
    for (Filter f : kFilters)
        if (name == FilterName(f)) {
            filter = f;
            return true;
        }
    return false;
}

// The size is that of the settings record itself, so it follows a change to the struct; a value
// outside the enum gives 0.
size_t BlockSize(Filter filter) {
    switch (filter) {
        case Filter::Ambient: return sizeof(AmbientSettings);
        case Filter::Crunch: return sizeof(CrunchSettings);
        case Filter::Outline: return sizeof(OutlineSettings);
        case Filter::Lossy: return sizeof(LossySettings);
    }
    return 0;
}

// The texts end in "at call", "on row" or "from query" because Describe puts the number straight
// after them, as in "PutPixels fails on row 12".
const char* FaultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::None: return "none";
        case FaultKind::ReadAtCall: return "ReadPixelRun fails at call";
        case FaultKind::ReadAltAtCall: return "ReadPixelRunAlt fails at call";
        case FaultKind::WriteAtCall: return "PutPixels fails at call";
        case FaultKind::ReadAtRow: return "ReadPixelRun fails on row";
        case FaultKind::ReadAltAtRow: return "ReadPixelRunAlt fails on row";
        case FaultKind::WriteAtRow: return "PutPixels fails on row";
        case FaultKind::AbortAtQuery: return "abort answered from query";
    }
    return "?";
}

namespace {

// 46341 is the smallest positive integer whose square (2147488281) no longer fits in 32 signed
// bits, and 0x10000 + 1 has the low 16 bits of a plain 1, which shows up a field cut to 16 bits.
constexpr int32_t kExtremeInts[] = {
    0,     -1,     1,      2,     INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 255,        256,   65535,
    65536, -65535, -65536, 32767, 32768,     129,       130,           0x10000 + 1,   0x7FFF0000, 46341, -46341};

// Going through uint32_t keeps the low 32 bits, so INT32_MAX + 1 computed in 64 bits comes back as
// INT32_MIN instead of overflowing a signed integer.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// An integer field whose dialog keeps it in [low, high].
int32_t DrawInt(Rng& rng, int32_t low, int32_t high) {
    // Of ten outcomes, four stay in the dialog's range, one is a bound, one lies just outside, two
    // are extremes, one is any 32-bit pattern and one is a small number from around zero up to
    // 300.
    switch (rng.Below(10)) {
        case 0:
        case 1:
        case 2:
        case 3: return rng.Between(low, high);
        case 4: return rng.Chance(50) ? low : high;
        // The bound is widened before the step, since low may be INT32_MIN or high INT32_MAX.
        case 5: return rng.Chance(50) ? Wrap(int64_t{low} - 1) : Wrap(int64_t{high} + 1);
        case 6:
        case 7: return kExtremeInts[rng.Below(std::size(kExtremeInts))];
        case 8: return static_cast<int32_t>(rng.Next());
        default: return rng.Between(-3, 300);
    }
}

// A mode field: one of the radio buttons' ids, mostly.
int32_t DrawMode(Rng& rng, std::initializer_list<int32_t> modes) {
    const uint32_t pick = rng.Below(20);
    // The mode is drawn before pick is looked at, so this draw is used up even when the result
    // comes from the extremes or from raw bits.
    const int32_t mode = modes.begin()[rng.Below(static_cast<uint32_t>(modes.size()))];
    if (pick < 17) return mode;
    // Moves one to three away from a known mode, which may still land on another known one. Wrap
    // reduces the sum modulo 2^32, so a step down comes out right even where the product is
    // computed unsigned.
    if (pick == 17) return Wrap(int64_t{mode} + (rng.Chance(50) ? 1 : -1) * (1 + rng.Below(3)));
    if (pick == 18) return kExtremeInts[rng.Below(std::size(kExtremeInts))];
    return static_cast<int32_t>(rng.Next());
}

float DrawFloat(Rng& rng, float low, float high) {
    // 0.99999994f and 1.0000001f are the floats next to 1 on either side, for comparisons and
    // roundings that turn at 1.
    const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, -1.0f, 2.0f, 1e-3f, 0.99999994f, 1.0000001f, 10.0f};
    // Includes 2147483648.0f, which is one more than INT32_MAX and so can't be converted to
    // int32_t, while its negative just can.
    const float extremes[] = {std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::denorm_min(),
                              1e10f,
                              -1e10f,
                              32768.0f,
                              65535.0f,
                              65536.0f,
                              2147483648.0f,
                              -2147483648.0f,
                              32768.5f,
                              1e-30f,
                              40000.0f};
    // The top 24 bits of the draw fit a float exactly, and dividing by 2^24 makes them a fraction
    // below 1. A draw of 2^23 between 0 and 10 gives 10 * 8388608 / 16777216 = 5.
    const auto uniform = [&rng](float a, float b) {
        return a + (b - a) * static_cast<float>(rng.Next() >> 40) / static_cast<float>(1u << 24);
    };
    switch (rng.Below(20)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11: return uniform(low, high);
        case 12:
        case 13: return rng.Chance(50) ? low : high;
        case 14:
        case 15: return specials[rng.Below(std::size(specials))];
        case 16:
        case 17: return extremes[rng.Below(std::size(extremes))];
        // Any bit pattern can come up here, so NaNs with odd payloads and denormals do too.
        case 18: return std::bit_cast<float>(static_cast<uint32_t>(rng.Next()));
        // Reaches well past both ends of the range: for a high of 100 it runs from -201 to 401.
        default: return uniform(-2 * high - 1, 4 * high + 1);
    }
}

uint16_t DrawChannel(Rng& rng) {
    switch (rng.Below(5)) {
        case 0: return 0;
        case 1: return 65535;
        // Only the high byte varies and the low one stays 255: 3 gives 3 * 256 + 255 = 1023. The
        // largest, 255 * 256 + 255, is exactly 65535, so the cast drops nothing.
        case 2: return static_cast<uint16_t>(rng.Below(256) * 256 + 255);
        default: return static_cast<uint16_t>(rng.Next());
    }
}

BMM_Color_64 DrawColour(Rng& rng) {
    BMM_Color_64 colour;
    // Separate statements fix the order of the four draws; as arguments of one function call they
    // could be evaluated in any order.
    colour.r = DrawChannel(rng);
    colour.g = DrawChannel(rng);
    colour.b = DrawChannel(rng);
    colour.a = DrawChannel(rng);
    return colour;
}

template <class Spinner>
int32_t DrawInt(Rng& rng, const Spinner& spinner) {
    // Three arguments select the overload above that takes plain bounds, so this does not call
    // itself.
    return DrawInt(rng, spinner.low, spinner.high);
}

template <class Spinner>
float DrawFloat(Rng& rng, const Spinner& spinner) {
    return DrawFloat(rng, static_cast<float>(spinner.low), static_cast<float>(spinner.high));
}

// Block sides: mostly small (so a case stays quick), sometimes the dialog's range, sometimes anything;
// a few at the edges where a fixed-size buffer of samples would end.
int32_t DrawSide(Rng& rng) {
    switch (rng.Below(10)) {
        case 0:
        case 1:
        case 2:
        case 3: return rng.Between(1, 12);
        case 4: return rng.Between(crunch::kBlockWidthSpinner.low, crunch::kBlockWidthSpinner.high);
        case 5: {
            const int32_t edges[] = {1, 2, 3, 43, 64, 65, 129, 130, 150, 151, 70, 71, 65535};
            return edges[rng.Below(std::size(edges))];
        }
        default: return DrawInt(rng, crunch::kBlockWidthSpinner);
    }
}

// Every field drawn in record order, so that a case's block follows from its index alone.
std::vector<uint8_t> DrawBlock(Filter filter, Rng& rng) {
    switch (filter) {
        case Filter::Ambient: {
            using namespace ambient;
            // Starts from a value-initialised record, so that a field left out of the draws does
            // not carry stray stack contents into the block.
            AmbientSettings s{};
            // The magic is set and not drawn, so no case from here covers a block with a wrong
            // one. The same holds for the other three filters.
            s.magic = kMagic;
            s.tintSource = DrawMode(rng, {kAverage, kHighest, kSingleColour});
            s.blendMode = DrawMode(rng, {kAdditive, kSubtractive});
            s.brightness = DrawFloat(rng, kBrightnessSpinner);
            s.colourFade = DrawFloat(rng, kFadeSpinner);
            s.objectId = DrawInt(rng, kObjectIdSpinner);
            s.materialId = DrawInt(rng, kMaterialIdSpinner);
            s.applyTo = DrawMode(rng, {kEntireView, kObjectBuffer, kMaterialBuffer});
            s.solidOpacity = DrawFloat(rng, kOpacitySpinner);
            s.tintColour = DrawColour(rng);
            return BytesOf(s);
        }
        case Filter::Crunch: {
            using namespace crunch;
            CrunchSettings s{};
            s.magic = kMagic;
            int32_t width = DrawSide(rng), height = DrawSide(rng);
            // Often blocks of exactly 129 samples or just past: where a fixed-size sample buffer would end.
            if (rng.Chance(8)) {
                const int32_t pairs[][2] = {{129, 1}, {1, 129}, {43, 3}, {3, 43},
                                            {13, 10}, {10, 13}, {65, 2}, {1, 130}};
                width = pairs[rng.Below(std::size(pairs))][0];
                height = pairs[rng.Below(std::size(pairs))][1];
            }
            s.blockWidth = width;
            s.blockHeight = height;
            // Three times in ten the threshold is kept between 0 and 200, whatever the dialog
            // allows; otherwise the general draw decides, extremes included.
            s.threshold = rng.Chance(30) ? rng.Between(0, 200) : DrawInt(rng, kThresholdSpinner);
            s.quadMode = DrawMode(rng, {kSmoothedQuads, kRoughQuads});
            s.scanMode = DrawMode(rng, {kRgbScan, kIntensityScan});
            return BytesOf(s);
        }
        case Filter::Outline: {
            using namespace outline;
            OutlineSettings s{};
            s.magic = kMagic;
            s.channelMode = DrawMode(rng, {kObjectChannel, kMaterialChannel});
            s.objectId = DrawInt(rng, kObjectIdSpinner);
            s.materialId = DrawInt(rng, kMaterialIdSpinner);
            s.outlineColour = DrawColour(rng);
            return BytesOf(s);
        }
        case Filter::Lossy: {
            using namespace lossy;
            LossySettings s{};
            s.magic = kMagic;
            // Six in ten spacings are at least 1 and within the dialog's upper bound, so zero and
            // negative spacings come only from the other four.
            s.spacing = rng.Chance(60) ? rng.Between(1, kSpacingSpinner.high) : DrawInt(rng, kSpacingSpinner);
            s.axis = DrawMode(rng, {kHorizontal, kVertical});
            s.fillColour = DrawColour(rng);
            return BytesOf(s);
        }
    }
    return {};
}

int DrawDimension(Rng& rng) {
    // One in ten dimensions is 0 to 3 and the rest are 0 to 70, so frames with no pixels do occur
    // and the code below must cope with n = 0.
    if (rng.Chance(10)) return static_cast<int>(rng.Below(4));
    return static_cast<int>(rng.Below(71));
}

}  // namespace

Case DrawCase(Filter filter, uint64_t seed, uint64_t index) {
    // Both multipliers are odd, so for one seed and filter two different indexes never start from
    // the same value. The + 1 keeps a filter with enum value 0 from adding nothing to the mix.
    Rng rng(seed ^ (static_cast<uint64_t>(filter) + 1) * 0xD1B54A32D192ED03ull ^ index * 0x9E3779B97F4A7C15ull);
    // One number is thrown away before the first real draw; dropping this line would shift every
    // case.
    rng.Next();
    Case c;
    c.filter = filter;
    c.seed = seed;
    c.index = index;
    c.block = DrawBlock(filter, rng);

    const uint32_t kind = rng.Below(100);
    // Kinds 0 to 2 have no source, 3 to 6 no store, and the other 93 of 100 have real pixels.
    // Size, channels and content are drawn for the first two as well, though FillFrame then builds
    // nothing.
    c.frame = kind < 3 ? FrameKind::NoSource : kind < 7 ? FrameKind::NoStore : FrameKind::Store;
    if (rng.Chance(1)) {
        const bool wide = rng.Chance(50);
        c.width = wide ? 65535 : 1;
        c.height = wide ? 1 : 65535;
    } else {
        c.width = DrawDimension(rng);
        c.height = DrawDimension(rng);
    }

    // The channel the filter asks for is there most of the time; sometimes only the other one, or none.
    const uint32_t channels = rng.Below(20);
    c.objectChannel = channels < 14 || channels == 17;
    c.materialChannel = channels < 14 || channels == 18;
    if (channels >= 14 && channels < 17) c.objectChannel = c.materialChannel = false;
    // The blocks of these two filters hold no object or material id, so the choice above is
    // replaced by an independent one-in-five chance for each channel.
    if (filter == Filter::Crunch || filter == Filter::Lossy) {
        c.objectChannel = rng.Chance(20);
        c.materialChannel = rng.Chance(20);
    }

    // The 4 here and the 3 for ids have to match the number of enumerators, and also the name
    // tables in Describe.
    c.pixels = static_cast<PixelMode>(rng.Below(4));
    const uint32_t spreads[] = {0, 1, 2, 10, 44, 45, 46, 100, 1000, 65535};
    // Only the near-flat mode uses the spread; with 0 each of its pixels has the same colour.
    c.pixelSpread = spreads[rng.Below(std::size(spreads))];
    c.ids = static_cast<IdMode>(rng.Below(3));
    // The map favours the id the block selects (its low bits, where the block's id is too big for the channel).
    int32_t objectId = 1, materialId = 1;
    if (filter == Filter::Ambient) {
        const AmbientSettings s = RecordOf<AmbientSettings>(c.block);
        objectId = s.objectId, materialId = s.materialId;
    }
    if (filter == Filter::Outline) {
        const OutlineSettings s = RecordOf<OutlineSettings>(c.block);
        objectId = s.objectId, materialId = s.materialId;
    }
    // The masks keep what a 16-bit object id and an 8-bit material id can hold: object -1 becomes
    // 65535, and material 300 becomes 44. Filters without ids keep the starting value of 1.
    c.selectedObject = static_cast<uint32_t>(objectId) & 0xFFFF;
    c.selectedMaterial = static_cast<uint32_t>(materialId) & 0xFF;
    // Now and then the favoured id is unrelated to the block, so that the selected id may be rare
    // in the map or absent.
    if (rng.Chance(10)) c.selectedObject = rng.Below(65536);
    if (rng.Chance(10)) c.selectedMaterial = rng.Below(256);
    // The frame gets its own seed, so FillFrame can build it from the case alone, without
    // repeating the draws made here.
    c.fillSeed = rng.Next();

    // Faults: a call index or a row near the frame's own counts, so that most of them fire.
    const int64_t rows = c.height > 0 ? c.height : 1;
    const int64_t pixelsInFrame = static_cast<int64_t>(c.width) * c.height;
    const uint32_t f = rng.Below(100);
    if (f < 35) {
        c.fault = FaultKind::None;
    } else if (f < 50) {
        c.fault = FaultKind::AbortAtQuery;
        // Queries are counted from 1, up to two per row and two more: 48 rows give 1 to 98.
        c.faultAt = 1 + rng.Below(static_cast<uint32_t>(std::min<int64_t>(2 * rows + 2, 1 << 20)));
    } else {
        const bool perPixel = filter == Filter::Crunch || filter == Filter::Ambient;
        FaultKind kinds[3] = {FaultKind::ReadAtCall, FaultKind::WriteAtCall, FaultKind::ReadAltAtCall};
        // Index 2, the alternative read, can only be drawn for Ambient. Both tables of kinds use
        // the same order, so which means the same in each.
        const uint32_t which = rng.Below(filter == Filter::Ambient ? 3 : 2);
        const bool byRow = rng.Chance(40);
        if (byRow) {
            const FaultKind rowKinds[3] = {FaultKind::ReadAtRow, FaultKind::WriteAtRow, FaultKind::ReadAltAtRow};
            c.fault = rowKinds[which];
            // Rows count from 0, whereas calls count from 1.
            c.faultAt = rng.Below(static_cast<uint32_t>(rows));
        } else {
            c.fault = kinds[which];
            // The span follows how often a filter is expected to call: per pixel for Crunch's
            // reads and writes and for Ambient's writes, per row otherwise. A 70 by 50 frame gives
            // Crunch calls 1 to 3501 and Outline 1 to 51.
            const int64_t span = perPixel && (which == 1 || filter == Filter::Crunch) ? pixelsInFrame + 1 : rows + 1;
            c.faultAt = 1 + rng.Below(static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(span, 1), 1 << 24)));
        }
    }
    return c;
}

FaultPlan PlanOf(const Case& c) {
    FaultPlan plan;
    // Each read or write fault sets exactly one field. None and AbortAtQuery leave the plan as
    // constructed, so an abort has to be taken from the case itself.
    switch (c.fault) {
        case FaultKind::ReadAtCall: plan.readFailsAtCall = c.faultAt; break;
        case FaultKind::ReadAltAtCall: plan.readAltFailsAtCall = c.faultAt; break;
        case FaultKind::WriteAtCall: plan.writeFailsAtCall = c.faultAt; break;
        case FaultKind::ReadAtRow: plan.readFailsAtRow = static_cast<int32_t>(c.faultAt); break;
        case FaultKind::ReadAltAtRow: plan.readAltFailsAtRow = static_cast<int32_t>(c.faultAt); break;
        case FaultKind::WriteAtRow: plan.writeFailsAtRow = static_cast<int32_t>(c.faultAt); break;
        default: break;
    }
    return plan;
}

FrameData FillFrame(const Case& c) {
    FrameData data;
    // Without a store the vectors stay empty, even though the case carries a width and height.
    if (c.frame != FrameKind::Store) return data;
    Rng rng(c.fillSeed);
    // The cast comes first so that the product is computed in size_t and not in int.
    const size_t n = static_cast<size_t>(c.width) * c.height;
    data.pixels.resize(n);
    const auto channel = [&](uint16_t base) -> uint16_t {
        switch (c.pixels) {
            case PixelMode::NearFlat: {
                // The step only goes up from the base and stops at 65535, so a base of 65000 plus
                // 1000 doesn't wrap round to a dark value. A spread of 0 uses up no draw.
                const uint32_t step = c.pixelSpread ? rng.Below(c.pixelSpread + 1) : 0;
                return static_cast<uint16_t>(std::min<uint32_t>(65535, base + step));
            }
            case PixelMode::Extremes: return rng.Chance(50) ? 0 : 65535;
            default: return static_cast<uint16_t>(rng.Next());
        }
    };
    BMM_Color_64 palette[4];
    // The palette is drawn in every mode, since its first colour is also the base for near-flat
    // pixels. Braces evaluate their elements from left to right, which fixes the order of the
    // draws.
    for (BMM_Color_64& colour : palette)
        colour = {DrawChannel(rng), DrawChannel(rng), DrawChannel(rng), DrawChannel(rng)};
    const BMM_Color_64 base = palette[0];
    for (BMM_Color_64& p : data.pixels) {
        if (c.pixels == PixelMode::FewColours) {
            p = palette[rng.Below(4)];
        } else {
            // Alpha is random in these modes, near-flat included, so a flat block is flat in its
            // colours only.
            p = {channel(base.r), channel(base.g), channel(base.b), static_cast<uint16_t>(rng.Next())};
        }
    }

    // Ids: the favoured id, its neighbours in value, 0, and anything.
    const auto drawId = [&](uint32_t favoured, uint32_t limit) -> uint32_t {
        switch (rng.Below(6)) {
            case 0:
            case 1:
            case 2: return favoured;
            // The limit is one past the largest id, so the neighbour of 65535, or of 255 for
            // materials, is 0.
            case 3: return (favoured + 1) % limit;
            case 4: return 0;
            default: return rng.Below(limit);
        }
    };
    // Written for any vector of ids, so one body fills both the object and the material map; Id is
    // the element type the drawn values are narrowed to.
    const auto fillIds = [&](auto& ids, uint32_t favoured, uint32_t limit) {
        ids.resize(n);
        using Id = std::remove_reference_t<decltype(ids[0])>;
        if (c.ids == IdMode::Random) {
            for (auto& id : ids) id = static_cast<Id>(drawId(favoured, limit));
            return;
        }
        // A solid map is the favoured id throughout, while a map of rectangles draws its
        // background and so may lack that id.
        const Id background = static_cast<Id>(c.ids == IdMode::Solid ? favoured : drawId(favoured, limit));
        for (auto& id : ids) id = background;
        const int rectangles = c.ids == IdMode::Solid ? 0 : 1 + static_cast<int>(rng.Below(5));
        // The size check also protects the draws below, which need a range of at least 1. Where
        // rectangles overlap, the later one wins.
        for (int r = 0; r < rectangles && c.width > 0 && c.height > 0; ++r) {
            const int x0 = static_cast<int>(rng.Below(static_cast<uint32_t>(c.width)));
            const int y0 = static_cast<int>(rng.Below(static_cast<uint32_t>(c.height)));
            // The end is exclusive and clipped to the frame. With a width of 50, a start of 45 and
            // a draw of 9, min(50, 55) leaves 5 columns.
            const int x1 = std::min(c.width, x0 + 1 + static_cast<int>(rng.Below(40)));
            const int y1 = std::min(c.height, y0 + 1 + static_cast<int>(rng.Below(40)));
            const Id id = static_cast<Id>(drawId(favoured, limit));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) ids[static_cast<size_t>(y) * c.width + x] = id;
        }
    };
    // Both maps draw from the same generator, objects first, so the material ids of a case also
    // depend on whether it has an object channel. An absent channel leaves its vector empty.
    if (c.objectChannel) fillIds(data.objectIds, c.selectedObject, 65536);
    if (c.materialChannel) fillIds(data.materialIds, c.selectedMaterial, 256);
    return data;
}

std::string Describe(const Case& c) {
    std::ostringstream out;
    out << "plug-in " << FilterName(c.filter) << ", seed 0x" << std::hex << c.seed << std::dec << ", case " << c.index
        << "\n  block:";
    // int{byte} prints a number where the byte itself would print as a character. The width lasts
    // for one output only and is set each time; hex and the fill stay on and are reset after the
    // loop, so 10 shows as 0a.
    for (uint8_t byte : c.block) out << ' ' << std::hex << std::setw(2) << std::setfill('0') << int{byte};
    out << std::dec << std::setfill(' ') << "\n  frame: ";
    if (c.frame == FrameKind::NoSource) {
        out << "no source bitmap";
    } else if (c.frame == FrameKind::NoStore) {
        out << "bitmap without a pixel store";
    } else {
        out << c.width << " x " << c.height << (c.objectChannel ? ", object ids" : "")
            << (c.materialChannel ? ", material ids" : "")
            << (!c.objectChannel && !c.materialChannel ? ", no channel" : "");
    }
    if (c.frame == FrameKind::Store) {
        // These names are picked by enum value, so their order must follow PixelMode and IdMode.
        const char* pixels[] = {"random", "near-flat", "few colours", "extremes"};
        const char* ids[] = {"random", "rectangles", "solid"};
        out << "\n  content: " << pixels[static_cast<int>(c.pixels)] << " pixels (spread " << c.pixelSpread << "), "
            << ids[static_cast<int>(c.ids)] << " ids favouring object " << c.selectedObject << " and material "
            << c.selectedMaterial << ", fill seed 0x" << std::hex << c.fillSeed << std::dec;
    }
    out << "\n  fault: " << FaultName(c.fault);
    if (c.fault != FaultKind::None) out << ' ' << c.faultAt;
    // Filter, seed and index are all that DrawCase takes, so this command draws the same case
    // again.
    out << "\n  again: robust_test.exe --plugin=" << FilterName(c.filter) << " --seed=0x" << std::hex << c.seed
        << std::dec << " --case=" << c.index;
    return out.str();
}

}  // namespace robust
