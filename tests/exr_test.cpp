// The OpenEXR reader and writer in process: the same samples as the tinyexr reader they replace, every
// compression and layout, hostile headers and offset tables refused before any pixel is decoded, and
// frames written in half or float that read back as they should.
#include "exr_codec.h"
#include "exr_header.h"
#include "exr_maker.h"
#include "image_files.h"
#include "image_format.h"
#include "legacy_image_io.h"

#include <Imath/half.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds OpenEXR files in memory with exrmaker, reads them through ReadFrame into a TestTarget,
// and compares the samples with those of the older DecodeFrame or the error with an exact text.
// Refusal tests patch bytes of a good file, at an attribute's value, the offset table or a chunk,
// and check that reading fails as expected. Writing tests send frames through WriteFrame into a
// sink and read the bytes back, either as new files or from what an earlier read kept.
// ExrSetStripsAbove changes a setting that outlasts the call, so a test that lowers it must put
// kExrStripsAbove back before it ends.
float HalfToFloat(uint16_t bits) {
    Imath::half h;
    h.setBits(bits);
    return static_cast<float>(h);
}
// Returns the bit pattern, not the value: 1.0f gives 0x3C00. Expected values for half channels
// rest on this rounding, which HalvesAreTheNearest checks against a search of its own.
uint16_t FloatToHalf(float v) { return Imath::half(v).bits(); }

// A new OpenEXR of the frame, as flthost writes one for an input of another format.
bool WriteExr(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels, const WriteOptions& options,
              std::string& error) {
    // Neither an input description nor a kept file is set, so nothing can be copied from an
    // earlier file and the whole frame is encoded from the pixels.
    FrameToWrite frame;
    frame.format = ImageFormat::Exr;
    frame.width = width;
    frame.height = height;
    frame.pixels = pixels;
    return WriteFrame(sink, frame, options, error);
}

// What the header says, through a whole read.
bool ExrReadInfo(const ByteSource& source, const ReadRequest& request, ImageInfo& info, std::string& error);
using exrmaker::Channel;
using exrmaker::Layout;

// A frame in vectors, able to refuse its memory.
class TestTarget final : public FrameTarget {
public:
    bool refusePixels = false, refuseIds = false;
    // Set by the first request for pixel memory, even one that is refused. It lets a test prove
    // that a bad file was turned away before the reader asked for a frame's worth of memory.
    bool asked = false;
    // Filled in by Pixels and used by the two id methods to size their vectors, so Pixels has to
    // be called first; before that the ids would get zero elements.
    uint32_t width = 0, height = 0;
    std::vector<BMM_Color_64> pixels;
    std::vector<uint16_t> objectIds;
    std::vector<uint8_t> materialIds;

    BMM_Color_64* Pixels(uint32_t w, uint32_t h) override {
        asked = true;
        if (refusePixels) return nullptr;
        width = w;
        height = h;
        pixels.assign(size_t{w} * h, BMM_Color_64{1, 2, 3, 4});  // not zero: every sample must be written
        return pixels.data();
    }
    uint16_t* ObjectIds() override {
        if (refuseIds) return nullptr;
        objectIds.assign(size_t{width} * height, 0);
        return objectIds.data();
    }
    uint8_t* MaterialIds() override {
        if (refuseIds) return nullptr;
        materialIds.assign(size_t{width} * height, 0);
        return materialIds.data();
    }
};

// Reads the frame into a target that is thrown away, so info is filled under the same checks as in
// a real read and errors come out the same.
bool ExrReadInfo(const ByteSource& source, const ReadRequest& request, ImageInfo& info, std::string& error) {
    TestTarget target;
    return ReadFrame(source, request, target, info, error);
}

// Asks for both id passes. As the default request of Read, it makes ordinary reading tests cover
// the ids as well as the colour.
ReadRequest WithIds(unsigned threads = 0) {
    ReadRequest r;
    r.objectIds = r.materialIds = true;
    r.threads = threads;
    return r;
}

// The description of the image is dropped here; tests that need it call ReadFrame or ExrReadInfo
// themselves.
bool Read(const Bytes& bytes, TestTarget& target, std::string& error, const ReadRequest& request = WithIds()) {
    const auto source = MemorySource(bytes.data(), bytes.size());
    ImageInfo info;
    return ReadFrame(*source, request, target, info, error);
}

// Expects three things of a refusal: that it happens, that no pixel memory was asked for first,
// and that the message is a single line. Tests whose damage is met only while decoding call Read
// instead, since memory may rightly have been asked for by then.
std::string ReadError(const Bytes& bytes) {
    TestTarget target;
    std::string error;
    EXPECT_FALSE(Read(bytes, target, error));
    EXPECT_FALSE(target.asked) << "memory asked for before the file was refused";
    EXPECT_EQ(error.find('\n'), std::string::npos);
    return error;
}

// Values that test the conversion's edges: outside 0..1, NaN, infinities, the rounding boundaries.
std::vector<double> Edgy(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<double> v = exrmaker::Ramp(width, height, seed);
    const double specials[] = {std::nan(""), INFINITY,    -INFINITY, -0.0,    1.0,  1.0 + 1e-7,
                               0.5 / 65535,  1.5 / 65535, 1e-8,      65504.0, -1.0, 0.99999};
    // Spreads the special values seven samples apart, starting at the seed, so channels with other
    // seeds get them at other pixels. Where positions coincide the later value wins: in a 9 x 7
    // frame index 9 lands where index 0 did, because 63 wraps to 0. 65504 is the largest finite
    // half.
    for (size_t i = 0; i < std::size(specials) && i < v.size(); ++i) v[(i * 7 + seed) % v.size()] = specials[i];
    return v;
}

// Ids: whole numbers across both channels' ranges, fractions, negatives, NaN.
std::vector<double> Ids(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<double> v(size_t{width} * height);
    // Gives scattered whole numbers from -100 to 69899, beyond both ends of a 16-bit id. With seed
    // 10, sample 1 is 2654435771 % 70000 - 100 = 35671.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 2654435761u + seed) % 70000) - 100;
    const double specials[] = {std::nan(""), 0.49, 0.5, 254.5, 255.5, 65534.5, 65535.5, 1e12, -3};
    // Placed at every third sample from the start. The halves sit on rounding boundaries, such as
    // 254.5, which rounds up to the largest material id, and 65535.5, which must saturate.
    for (size_t i = 0; i < std::size(specials) && i < v.size(); ++i) v[i * 3 % v.size()] = specials[i];
    return v;
}

// The frame as the tinyexr reader had it; the new reader must give the same.
void ExpectSameAsLegacy(const Bytes& bytes, const std::string& what) {
    // An ASSERT here leaves only this helper, so the calling test goes on with its next file; the
    // trace says which file a failure belongs to.
    SCOPED_TRACE(what);
    ASSERT_FALSE(bytes.empty());
    Frame legacy;
    std::string legacyError;
    const bool legacyOk = DecodeFrame(bytes, legacy, legacyError);
    TestTarget target;
    std::string error;
    const bool ok = Read(bytes, target, error);
    ASSERT_EQ(legacyOk, ok) << legacyError << " / " << error;
    // Both readers refusing the file counts as agreement. Their messages are not compared here;
    // ChannelChoiceAsTheTinyexrReader does that.
    if (!ok) return;
    ASSERT_EQ(legacy.width, target.width);
    ASSERT_EQ(legacy.height, target.height);
    for (size_t p = 0; p < legacy.pixels.size(); ++p) {
        const BMM_Color_64 a = legacy.pixels[p], b = target.pixels[p];
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a)
            << "pixel " << p << ": " << a.r << "," << a.g << "," << a.b << "," << a.a << " vs " << b.r << "," << b.g
            << "," << b.b << "," << b.a;
    }
    // A pass found by one reader and not by the other is a difference too. The target's vectors
    // stay empty unless the reader asks for them.
    ASSERT_EQ(legacy.hasObjectIds, !target.objectIds.empty());
    ASSERT_EQ(legacy.hasMaterialIds, !target.materialIds.empty());
    if (legacy.hasObjectIds) {
        ASSERT_EQ(legacy.objectIds, target.objectIds);
    }
    if (legacy.hasMaterialIds) {
        ASSERT_EQ(legacy.materialIds, target.materialIds);
    }
}

std::vector<Channel> RgbaHalf(uint32_t w, uint32_t h) {
    // Each channel gets its own seed, so two channels swapped by the reader would give different
    // samples and be noticed.
    return {{"R", ExrType::Half, Edgy(w, h, 1)},
            {"G", ExrType::Half, Edgy(w, h, 2)},
            {"B", ExrType::Half, Edgy(w, h, 3)},
            {"A", ExrType::Half, Edgy(w, h, 4)}};
}

// A render's layers: colour in float and half, both id passes, and channels the frame does not use.
std::vector<Channel> Layers(uint32_t w, uint32_t h) {
    // Four float and four half channels make 24 bytes per pixel. The byte counts in the expected
    // messages further down follow from this: 40 pixels wide gives 960 bytes a line.
    return {
        {"ViewLayer.Combined.R", ExrType::Float, Edgy(w, h, 5)}, {"ViewLayer.Combined.G", ExrType::Half, Edgy(w, h, 6)},
        {"ViewLayer.Combined.B", ExrType::Float, Edgy(w, h, 7)}, {"ViewLayer.Combined.A", ExrType::Half, Edgy(w, h, 8)},
        {"ViewLayer.Depth.Z", ExrType::Float, Edgy(w, h, 9)},    {"ViewLayer.IndexOB.X", ExrType::Float, Ids(w, h, 10)},
        {"ViewLayer.IndexMA.X", ExrType::Half, Ids(w, h, 11)},   {"ViewLayer.Normal.X", ExrType::Half, Edgy(w, h, 12)}};
}

std::vector<Channel> UintAndFloat(uint32_t w, uint32_t h) {
    // Covers 32-bit integer samples as colour and as an id pass, and the id passes under their
    // bare names without a layer prefix.
    return {{"R", ExrType::Uint, Ids(w, h, 13)},
            {"G", ExrType::Float, Edgy(w, h, 14)},
            {"B", ExrType::Uint, Edgy(w, h, 15)},
            {"IndexOB", ExrType::Uint, Ids(w, h, 16)},
            {"IndexMA", ExrType::Float, Ids(w, h, 17)}};
}

// The lossless compressions tinyexr, the oracle, reads too.
constexpr ExrCompression kReadable[] = {ExrCompression::None, ExrCompression::Rle, ExrCompression::Zips,
                                        ExrCompression::Zip, ExrCompression::Piz};

struct LayoutCase {
    const char* name;
    Layout layout;
};

// Leaves the compression at its default, as the caller sets it on each case. The later layouts
// start as copies of the tiled one and change only what their name says.
std::vector<LayoutCase> Layouts() {
    std::vector<LayoutCase> cases;
    cases.push_back({"scanline", {}});
    Layout offset;
    // A window that does not start at 0, 0 shows whether rows and columns are counted from the
    // window's corner and not from the origin.
    offset.minX = -13;
    offset.minY = 41;
    cases.push_back({"scanline, offset window", offset});
    Layout tiled;
    tiled.tiled = true;
    // On the 37 x 23 frame this gives 3 x 3 tiles, with the right column only 5 pixels wide and
    // the bottom row only 7 high, so cut-off tiles are covered.
    tiled.tileWidth = 16;
    tiled.tileHeight = 8;
    cases.push_back({"tiled", tiled});
    Layout mip = tiled;
    mip.levels = ExrLevelMode::Mipmap;
    mip.minX = 7;
    mip.minY = -5;
    cases.push_back({"mipmapped, offset window", mip});
    Layout rip = tiled;
    rip.levels = ExrLevelMode::Ripmap;
    // Rounding up makes the level below a width of 37 be 19 wide and not 18, which changes the
    // number of tiles and so the length of the offset table.
    rip.roundingMode = 1;
    // Tiles far taller than the frame: 23 lines fit in one row of tiles, with eight tiles across
    // for 37 pixels.
    rip.tileWidth = 5;
    rip.tileHeight = 64;
    cases.push_back({"ripmapped, rounding up", rip});
    Layout one = tiled;
    // The extreme case of 37 x 23 = 851 tiles of a single pixel to cover the frame.
    one.tileWidth = 1;
    one.tileHeight = 1;
    cases.push_back({"one-pixel tiles", one});
    return cases;
}

TEST(ExrRead, EveryCompressionAndLayoutGivesTheSamplesOfTheTinyexrReader) {
    // Neither side is a multiple of a chunk's or tile's size. In ZIP, 23 lines make one chunk of
    // 16 and a last one of 7.
    const uint32_t w = 37, h = 23;
    for (ExrCompression compression : kReadable)
        for (LayoutCase c : Layouts()) {
            // c is a copy, so setting its compression leaves the list alone. Five compressions,
            // six layouts and three channel sets make 90 files.
            c.layout.compression = compression;
            const std::string what = std::string(CompressionName(compression)) + ", " + c.name;
            ExpectSameAsLegacy(exrmaker::Make(w, h, RgbaHalf(w, h), c.layout), what + ", RGBA half");
            ExpectSameAsLegacy(exrmaker::Make(w, h, Layers(w, h), c.layout), what + ", layers with id passes");
            ExpectSameAsLegacy(exrmaker::Make(w, h, UintAndFloat(w, h), c.layout), what + ", uint and float");
        }
}

TEST(ExrRead, LargerFramesOnManyThreadsAsOnOne) {
    const uint32_t w = 301, h = 190;
    for (ExrCompression compression : kReadable) {
        Layout layout;
        layout.compression = compression;
        const Bytes bytes = exrmaker::Make(w, h, Layers(w, h), layout);
        ExpectSameAsLegacy(bytes, CompressionName(compression));
        TestTarget one, many;
        std::string error;
        ASSERT_TRUE(Read(bytes, one, error, WithIds(1))) << error;
        ASSERT_TRUE(Read(bytes, many, error, WithIds(8))) << error;
        // A pixel is four 16-bit samples, hence 8 bytes each. Comparing with the single-threaded
        // result shows that chunks land in their place whichever thread decodes them.
        EXPECT_EQ(0, std::memcmp(one.pixels.data(), many.pixels.data(), one.pixels.size() * 8));
        EXPECT_EQ(one.objectIds, many.objectIds);
        EXPECT_EQ(one.materialIds, many.materialIds);
    }
}

// Fixed to 9 x 7 samples, so the file must be made with that size too. The seed grows with each
// name to keep the channels distinguishable.
std::vector<Channel> Named(std::initializer_list<const char*> names) {
    std::vector<Channel> channels;
    uint32_t seed = 20;
    for (const char* name : names) channels.push_back({name, ExrType::Half, Edgy(9, 7, seed++)});
    return channels;
}

TEST(ExrRead, ChannelChoiceAsTheTinyexrReader) {
    const std::vector<std::vector<Channel>> cases = {
        Named({"R", "G", "B"}),
        Named({"A", "B", "G", "R", "IndexOB", "IndexMA"}),
        Named({"Combined.R", "Combined.G", "Combined.B"}),
        Named({"Layer.Combined.R", "Layer.Combined.G", "Layer.Combined.B", "Layer.Combined.A", "Layer.IndexOB"}),
        // Near misses are not passes or colour.
        Named({"R", "G", "B", "MyIndexOB", "IndexMA.Y", "XCombined.R"}),
        Named({"R", "G", "B", "Pass.IndexOB.X", "Other.IndexOB"}),
        // Refused alike.
        Named({"R", "G"}),
        Named({"Layer.Combined.R", "Layer.Combined.B"}),
        Named({"Y", "RY", "BY"}),
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Bytes bytes = exrmaker::Make(9, 7, cases[i]);
        ExpectSameAsLegacy(bytes, "case " + std::to_string(i));
        Frame legacy;
        std::string legacyError, error;
        TestTarget target;
        // Where the older reader refuses the file, the new one must refuse it with the same words,
        // which the comparison above does not check.
        if (!DecodeFrame(bytes, legacy, legacyError)) {
            EXPECT_FALSE(Read(bytes, target, error));
            EXPECT_EQ(legacyError, error);
        }
    }
}

TEST(ExrRead, IdChannelsByName) {
    std::vector<Channel> channels = Named({"R", "G", "B", "IndexOB"});
    channels.push_back({"ObjectID", ExrType::Float, Ids(9, 7, 3)});
    channels.push_back({"mat", ExrType::Uint, Ids(9, 7, 4)});
    const Bytes bytes = exrmaker::Make(9, 7, channels);
    ReadRequest request = WithIds();
    request.objectIdChannel = "ObjectID";
    request.materialIdChannel = "mat";
    TestTarget target;
    std::string error;
    ASSERT_TRUE(Read(bytes, target, error, request)) << error;
    for (size_t i = 0; i < target.objectIds.size(); ++i) {
        const double id = Ids(9, 7, 3)[i], mat = Ids(9, 7, 4)[i];
        // The test !(id > 0) also catches NaN, for which each comparison is false. Values from
        // 65535 up saturate, and the rest round half up: 0.49 gives 0, 0.5 gives 1, 65534.5 gives
        // 65535. The cast to float matches the precision the channel is stored in.
        const uint16_t wantId = !(id > 0) ? 0 : id >= 65535 ? 65535 : static_cast<uint16_t>(float(id) + 0.5);
        // This channel is stored as whole numbers, so a fraction is cut off before the reader sees
        // it: 254.5 is 254 here, not 255. The upper bound keeps 1e12 within 32 bits before the
        // cast, and the next line clamps to 255.
        const uint32_t m = static_cast<uint32_t>(!(mat > 0) ? 0 : std::min(mat, 4294967295.0));
        ASSERT_EQ(wantId, target.objectIds[i]) << i;
        ASSERT_EQ(std::min<uint32_t>(m, 255), target.materialIds[i]) << i;
    }
    // A name the file does not have lists the names it has.
    request.objectIdChannel = "RenderID";
    // The names are expected in byte order, which puts capitals before lower case, so mat comes
    // last although it was not added under a sorted position.
    EXPECT_FALSE(Read(bytes, target, error, request));
    EXPECT_EQ("no channel RenderID in the file (it has B, G, IndexOB, ObjectID, R, mat)", error);
    // Ids not asked for are not given.
    TestTarget plain;
    ASSERT_TRUE(Read(bytes, plain, error, ReadRequest{})) << error;
    EXPECT_TRUE(plain.objectIds.empty());
    EXPECT_TRUE(plain.materialIds.empty());
}

// The Combined layer first, then plain R, G, B, then the only layer; a choice left open is refused
// with the layers named; --layer picks one.
TEST(ExrRead, ColourLayerChoice) {
    struct Case {
        std::vector<Channel> channels;
        // wanted goes into the request, layer is the name the reader must report, and error is the
        // exact message; an empty error means that the read must succeed.
        std::string wanted, layer, error;
    };
    const Case cases[] = {
        {Named({"R", "G", "B", "Layer.Combined.R", "Layer.Combined.G", "Layer.Combined.B"}), "", "Layer.Combined", ""},
        {Named({"R", "G", "B", "Layer.Combined.R", "Layer.Combined.G", "Layer.Combined.B"}), "Layer.Combined",
         "Layer.Combined", ""},
        {Named({"R", "G", "B", "Diffuse.R", "Diffuse.G", "Diffuse.B"}), "", "", ""},
        {Named({"Diffuse.R", "Diffuse.G", "Diffuse.B"}), "", "Diffuse", ""},
        {Named({"Diffuse.R", "Diffuse.G", "Diffuse.B", "Gloss.R", "Gloss.G", "Gloss.B"}), "Gloss", "Gloss", ""},
        {Named({"A.Combined.R", "A.Combined.G", "A.Combined.B", "B.Combined.R", "B.Combined.G", "B.Combined.B"}), "",
         "", "the file has several colour layers (A.Combined, B.Combined); choose one with --layer NAME"},
        {Named({"Diffuse.R", "Diffuse.G", "Diffuse.B", "Gloss.R", "Gloss.G", "Gloss.B"}), "", "",
         "the file has several colour layers (Diffuse, Gloss); choose one with --layer NAME"},
        {Named({"Diffuse.R", "Diffuse.G", "Diffuse.B"}), "Gloss", "",
         "no colour layer Gloss in the file (it has Diffuse)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted + " / " + c.layer + " / " + c.error);
        const Bytes bytes = exrmaker::Make(9, 7, c.channels);
        const auto source = MemorySource(bytes.data(), bytes.size());
        ReadRequest request;
        request.layer = c.wanted;
        ImageInfo info;
        std::string error;
        const bool ok = ExrReadInfo(*source, request, info, error);
        // An empty expected error stands for success, so this compares both outcomes in one check
        // and prints the actual message when they disagree.
        EXPECT_EQ(c.error.empty(), ok) << error;
        if (ok) EXPECT_EQ(c.layer, info.layer);
        else EXPECT_EQ(c.error, error);
    }
}

TEST(ExrRead, InfoFromTheHeader) {
    Layout layout;
    layout.compression = ExrCompression::Piz;
    layout.minX = 3;
    const Bytes bytes = exrmaker::Make(10, 4, Layers(10, 4), layout);
    const auto source = MemorySource(bytes.data(), bytes.size());
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(ExrReadInfo(*source, WithIds(), info, error)) << error;
    EXPECT_EQ(ImageFormat::Exr, info.format);
    EXPECT_EQ(10u, info.width);
    EXPECT_EQ(4u, info.height);
    EXPECT_EQ(ExrPixel::Float, info.pixel);  // R and B are float
    EXPECT_EQ(ExrCompression::Piz, info.compression);
    EXPECT_EQ(8u, info.channels.size());
    EXPECT_TRUE(info.hasObjectIds && info.hasMaterialIds);
    const Bytes half = exrmaker::Make(10, 4, RgbaHalf(10, 4));
    const auto halfSource = MemorySource(half.data(), half.size());
    // info is used again on purpose: the first read set both id flags, and the second must clear
    // them for a file without ids.
    ASSERT_TRUE(ExrReadInfo(*halfSource, ReadRequest{}, info, error)) << error;
    EXPECT_EQ(ExrPixel::Half, info.pixel);
    EXPECT_FALSE(info.hasObjectIds || info.hasMaterialIds);
}

TEST(ExrRead, DecreasingLineOrderIsOnlyTheOrderOfStorage) {
    for (ExrCompression compression : kReadable) {
        Layout up, down;
        up.compression = down.compression = compression;
        // In OpenEXR the value 1 means decreasing y, so the chunks are stored from the bottom up.
        // The pixels must come out in the same rows as from the file stored top down.
        down.lineOrder = 1;
        TestTarget a, b;
        std::string error;
        ASSERT_TRUE(Read(exrmaker::Make(20, 40, Layers(20, 40), up), a, error)) << error;
        ASSERT_TRUE(Read(exrmaker::Make(20, 40, Layers(20, 40), down), b, error)) << error;
        EXPECT_EQ(0, std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * 8))
            << CompressionName(compression);
    }
}

TEST(ExrRead, SubsampledChannelsTheFrameDoesNotUseAreSkipped) {
    for (ExrCompression compression : kReadable) {
        Layout layout;
        layout.compression = compression;
        // OpenEXR wants a subsampled channel's window to start and measure in multiples of the
        // sampling: -4 and 12 suit steps of 2 and 4 across, 6 and 10 suit steps of 2 down. Other
        // numbers here would make the file invalid for another reason.
        layout.minX = -4;
        layout.minY = 6;
        std::vector<Channel> channels = RgbaHalf(12, 10);
        const Bytes plain = exrmaker::Make(12, 10, channels, layout);
        // Sampled every second pixel both ways, so it holds 6 x 5 samples and not 12 x 10. The
        // reader must reckon with these shorter rows to find the used channels that share the
        // chunk.
        channels.push_back({"BY", ExrType::Half, Edgy(12, 10, 30), 2, 2});
        channels.push_back({"RY", ExrType::Float, Edgy(12, 10, 31), 4, 1});
        const Bytes subsampled = exrmaker::Make(12, 10, channels, layout);
        TestTarget a, b;
        std::string error;
        ASSERT_TRUE(Read(plain, a, error)) << error;
        ASSERT_TRUE(Read(subsampled, b, error)) << CompressionName(compression) << ": " << error;
        EXPECT_EQ(0, std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * 8));
        // A used channel must be whole.
        channels[0].xSampling = 2;
        EXPECT_EQ("channel R is subsampled; only full-resolution channels are supported",
                  ReadError(exrmaker::Make(12, 10, channels, layout)));
    }
}

// ---- hostile files

void PutInt(Bytes& bytes, size_t at, int32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
// Copies the bytes because an entry need not lie on an 8-byte boundary. The caller has to make
// sure that eight bytes follow the position.
int64_t Int64At(const Bytes& bytes, size_t at) {
    int64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

// At full size 40 x 33 pixels need 3 x 3 tiles of 16 x 16; the smaller levels add more entries to
// the offset table.
Bytes Tiled(ExrCompression compression = ExrCompression::Zip, ExrLevelMode levels = ExrLevelMode::Mipmap) {
    Layout layout;
    layout.compression = compression;
    layout.tiled = true;
    layout.tileWidth = layout.tileHeight = 16;
    layout.levels = levels;
    return exrmaker::Make(40, 33, Layers(40, 33), layout);
}

// 70 lines make 5 chunks in ZIP with 16 lines each, 3 in PIZ with 32, and 70 when uncompressed.
// The chunk numbers and byte counts in the hostile cases depend on this.
Bytes Scanline(ExrCompression compression = ExrCompression::Zip) {
    Layout layout;
    layout.compression = compression;
    return exrmaker::Make(40, 70, Layers(40, 70), layout);
}

struct Hostile {
    const char* name;
    Bytes bytes;
    std::string error;  // the whole line, or what it must hold
};

// Builds each case from a good file with one thing changed, so that the expected error can have
// only that cause. The lambdas share the work by kind: the tile description, the offset table, and
// integers in a header attribute.
std::vector<Hostile> HostileFiles() {
    std::vector<Hostile> cases;
    auto tiled = [&](const char* name, int32_t w, int32_t h, int mode, const char* error) {
        Bytes b = Tiled();
        // The attribute's value is the width and height as 32-bit integers and then one byte for
        // the mode, level mode in the low four bits and rounding in the high four: 0x21 is level
        // mode 1 with rounding mode 2. A mode of -1 leaves that byte as it is.
        const size_t at = exrmaker::AttributeValue(b, "tiles");
        PutInt(b, at, w);
        PutInt(b, at + 4, h);
        if (mode >= 0) b[at + 8] = static_cast<uint8_t>(mode);
        cases.push_back({name, b, error});
    };
    tiled("tile width 0", 0, 16, -1, "damaged OpenEXR header: tile size 0 x 16 (each side must be 1 to 65535)");
    tiled("tile height 0", 16, 0, -1, "damaged OpenEXR header: tile size 16 x 0 (each side must be 1 to 65535)");
    tiled("tile size 65536", 65536, 65536, -1, "tile size 65536 x 65536");
    // The format's tile sizes are unsigned, so -16 is read and reported as 4294967280.
    tiled("negative tile size", -16, 16, -1, "tile size 4294967280 x 16");
    tiled("level mode 3", 16, 16, 3, "damaged OpenEXR header: unknown tile level mode 3");
    tiled("rounding mode 2", 16, 16, 0x21, "damaged OpenEXR header: unknown tile rounding mode 2");
    // A legal size that does not fit the stored chunks: at width 8 the full-size level would need
    // 5 x 3 = 15 tiles where the file has 9. In the next case 32 would need only 6.
    tiled("tile width not the stored tiles'", 8, 16, -1, "damaged or truncated OpenEXR file:");
    tiled("larger tiles than stored", 32, 16, -1, "damaged or truncated OpenEXR file:");

    auto table = [&](const char* name, Bytes b, auto change, const char* error) {
        // Finds where the table starts and hands the file and that position to change; entry n is
        // then at position + 8 * n.
        const size_t at = exrmaker::OffsetTable(b);
        change(b, at);
        cases.push_back({name, b, error});
    };
    auto allToFirst = [](Bytes& b, size_t at) {
        // The first entry is the offset of chunk 0, which begins right after the table, so it also
        // marks the table's end and stops the loop. Entry 0 stays correct, and the error therefore
        // names entry 1.
        const int64_t first = Int64At(b, at);  // the first chunk follows the table
        for (size_t i = at + 8; i < static_cast<size_t>(first); i += 8) std::memcpy(b.data() + i, &first, 8);
    };
    table("every offset at one chunk", Scanline(), allToFirst,
          "damaged or truncated OpenEXR file: the offset table's entry 1 points at another chunk");
    table("every tile offset at one chunk", Tiled(), allToFirst,
          "damaged or truncated OpenEXR file: the offset table's entry 1 points at another chunk");
    table(
        "an offset past the end", Scanline(),
        [](Bytes& b, size_t at) {
            // Written at byte 16 of the table, which is entry 2, so the message names chunk 2.
            const int64_t past = static_cast<int64_t>(b.size()) + 5;
            std::memcpy(b.data() + at + 16, &past, 8);
        },
        "damaged or truncated OpenEXR file: chunk 2 lies outside the file's pixel data");
    table(
        "an offset into the header", Scanline(),
        [](Bytes& b, size_t at) {
            const int64_t inside = 20;
            std::memcpy(b.data() + at + 8, &inside, 8);
        },
        "damaged or truncated OpenEXR file: chunk 1 lies outside the file's pixel data");
    table(
        "a chunk missing", Scanline(), [](Bytes& b, size_t at) { std::memset(b.data() + at + 24, 0, 8); },
        "damaged or truncated OpenEXR file: chunk 3 is missing");
    // A scanline chunk starts with its y and its data size, 4 bytes each, so + 4 reaches the size.
    // The message's 30720 is 32 lines of a PIZ chunk times 40 pixels times 24 bytes.
    table(
        "a chunk of no bytes", Scanline(ExrCompression::Piz),
        [](Bytes& b, size_t at) { PutInt(b, static_cast<size_t>(Int64At(b, at)) + 4, 0); },
        "damaged or truncated OpenEXR file: chunk 0 holds 0 bytes for 30720 bytes of pixels");
    // Byte 32 of the table is entry 4, the last of the five chunks. The size is close to the
    // largest 32-bit integer, so adding it to an offset must not wrap round to something that
    // looks acceptable.
    table(
        "a chunk's size past the end", Scanline(),
        [](Bytes& b, size_t at) { PutInt(b, static_cast<size_t>(Int64At(b, at + 32)) + 4, 0x7FFFFFF0); },
        "damaged or truncated OpenEXR file: chunk 4 runs past the end of the file");
    // Chunk 1 placed inside chunk 0's bytes, with a header that names it: the two would share data.
    table(
        "overlapping chunks", Scanline(ExrCompression::None),
        [](Bytes& b, size_t at) {
            const int64_t first = Int64At(b, at);
            const int64_t second = Int64At(b, at + 8);
            // Uncompressed, chunk 0 is an 8-byte head and 960 bytes of data, so 100 bytes into the
            // data is well inside it. Chunk 1 keeps its true y and size there, which leaves the
            // overlap as the thing to notice.
            const int64_t inside = first + 8 + 100;
            std::memcpy(b.data() + inside, b.data() + second, 8);  // y and size of chunk 1
            std::memcpy(b.data() + at + 8, &inside, 8);
        },
        "damaged or truncated OpenEXR file: chunks 0 and 1 overlap");
    {
        Bytes b = Scanline(ExrCompression::Piz);
        b.resize(b.size() - 300);
        cases.push_back({"cut in the last chunk", b, "damaged or truncated OpenEXR file: chunk"});
    }
    {
        Bytes b = Scanline();
        // Leaves one entry and a half of the table's five.
        b.resize(exrmaker::OffsetTable(b) + 12);
        cases.push_back({"cut in the offset table", b,
                         "damaged or truncated OpenEXR file: the offset table and its 5 chunks cannot fit the file"});
    }
    {
        Bytes b = Scanline();
        // Keeps 3 of the 16 bytes that a window's four integers take.
        b.resize(exrmaker::AttributeValue(b, "dataWindow") + 3);
        cases.push_back({"cut in the header", b, "damaged OpenEXR header: attribute dataWindow runs past the end"});
    }

    auto header = [&](const char* name, const char* attribute, std::initializer_list<int32_t> ints, const char* error) {
        Bytes b = Scanline();
        size_t at = exrmaker::AttributeValue(b, attribute);
        // Writes the integers one after another from the start of the value. For a window they are
        // the left, top, right and bottom edges, and the right and bottom edges belong to it.
        for (int32_t v : ints) {
            PutInt(b, at, v);
            at += 4;
        }
        cases.push_back({name, b, error});
    };
    // Both edges are included, so the width is -1 - 0 + 1 = 0, the largest size that still counts
    // as empty.
    header("empty data window", "dataWindow", {0, 0, -1, 69}, "damaged OpenEXR header: empty data window");
    header("data window wider than a frame", "dataWindow", {-40000, 0, 40000, 69},
           "the image is 80001 x 70 pixels; a frame is at most 65535 x 65535");
    // The width is 2147483647 + 2147483648 + 1 = 4294967296, which does not fit 32 bits; computed
    // there it would wrap to 0.
    header("data window at the ends of int", "dataWindow", {INT32_MIN, 0, INT32_MAX, 69},
           "the image is 4294967296 x 70 pixels; a frame is at most 65535 x 65535");
    header("empty display window", "displayWindow", {5, 5, 4, 5}, "damaged OpenEXR header: empty display window");
    // 40000 lines in ZIP would need 2500 chunks and a table of 20000 bytes, where the file has 5
    // entries.
    header("a large header with a small offset table", "dataWindow", {0, 0, 39999, 39999},
           "damaged or truncated OpenEXR file:");

    // A header that names another codec than its chunks were made with: another chunk count, or chunks
    // that do not decode.
    const char* others[] = {"pxr24", "b44", "b44a", "dwaa", "dwab"};
    // Code 5 pairs with the first name and 9 with the last. With dwab, which puts 256 lines in a
    // chunk, the 70 lines would need one chunk and not five.
    for (uint8_t code = 5; code <= 9; ++code) {
        Bytes b = Scanline();
        b[exrmaker::AttributeValue(b, "compression")] = code;
        cases.push_back({others[code - 5], b, "damaged"});
    }
    {
        Bytes b = Scanline();
        b[exrmaker::AttributeValue(b, "compression")] = 10;
        cases.push_back({"unknown compression", b, "damaged OpenEXR header: unknown compression (code 10)"});
        Bytes multi = Scanline();
        // Bytes 4 to 7 hold the version field: byte 4 is the version number and the bytes above it
        // are flags. Bit 4 of byte 5 is bit 12 of the field, the multi-part flag, and a multi-part
        // header must state its type.
        multi[5] |= 0x10;
        cases.push_back({"multi-part flag on a single part", multi, "damaged OpenEXR header: no type attribute"});
        Bytes version = Scanline();
        version[4] = 3;
        cases.push_back({"version 3", version, "damaged OpenEXR file: bad version field"});
        Bytes order = Scanline();
        order[exrmaker::AttributeValue(order, "lineOrder")] = 2;
        cases.push_back({"random line order in scanlines", order, "damaged OpenEXR header: unknown line order 2"});
        Bytes type = Scanline();
        const size_t channels = exrmaker::AttributeValue(type, "channels");
        // A channel's entry is its name, a zero byte and then the pixel type, so the type sits one
        // past the name's length. The known types are 0, 1 and 2.
        PutInt(type, channels + std::strlen(reinterpret_cast<const char*>(type.data() + channels)) + 1, 7);
        cases.push_back({"unknown pixel type", type, "has an unknown pixel type"});
        Bytes control = type;
        // Overwrites the first letter of the name. The error must show the line feed in escaped
        // form, since ReadError accepts only a single line.
        control[channels] = '\n';
        cases.push_back({"a line feed in a channel name", control,
                         "damaged OpenEXR header: channel \\x0aiewLayer.Combined.A has an unknown pixel type"});
        Bytes sampling = Scanline();
        // After the name's zero byte come 4 bytes of pixel type and 4 of flags, so the horizontal
        // sampling is at the name's length + 9. The position in channels was found in another copy
        // of the same file and holds here too.
        PutInt(sampling, channels + std::strlen(reinterpret_cast<const char*>(sampling.data() + channels)) + 9, 0);
        cases.push_back({"sampling 0", sampling, "has a sampling below 1"});
        Bytes size = Scanline();
        // An attribute's size is the 4-byte integer just before its value.
        PutInt(size, exrmaker::AttributeValue(size, "lineOrder") - 4, 1 << 30);
        cases.push_back({"attribute size past the end", size,
                         "damaged OpenEXR header: attribute lineOrder runs past the end of the file"});
    }
    return cases;
}

TEST(ExrRead, HostileHeadersAndOffsetTablesAreRefusedBeforeDecoding) {
    for (const Hostile& c : HostileFiles()) {
        SCOPED_TRACE(c.name);
        const std::string error = ReadError(c.bytes);
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        const auto source = MemorySource(c.bytes.data(), c.bytes.size());
        ImageInfo info;
        std::string infoError;
        // The same file read without ids must fail with the same message, so the refusal does not
        // depend on what the caller asked for.
        EXPECT_FALSE(ExrReadInfo(*source, ReadRequest{}, info, infoError));
        EXPECT_EQ(error, infoError);
    }
}

// Attributes the reader does not use are skipped, whatever their size: a large one costs no memory, one
// that claims to run past the end of the file is refused.
TEST(ExrRead, UnusedAttributesAreSkipped) {
    const Bytes plain = Scanline();
    const size_t table = exrmaker::OffsetTable(plain);
    // Chunk 0 starts where the table ends, so the distance between the two divided by 8 is the
    // number of entries, 5 here.
    const size_t chunks = (static_cast<size_t>(Int64At(plain, table)) - table) / 8;
    Bytes attribute = {'n', 'o', 't', 'e', 's', 0, 's', 't', 'r', 'i', 'n', 'g', 0, 0, 0, 0, 0};
    const int32_t size = 3 << 20;
    // The name takes 6 bytes and the type 7, each with its closing zero, so the size field starts
    // at byte 13. The whole attribute is 17 bytes plus 3 MiB of text.
    std::memcpy(attribute.data() + 13, &size, 4);
    attribute.resize(attribute.size() + size, 'x');
    Bytes big = plain;
    // The byte before the table is the zero that ends the header; the new attribute has to go in
    // front of it to be part of the header.
    big.insert(big.begin() + static_cast<ptrdiff_t>(table - 1), attribute.begin(), attribute.end());
    for (size_t i = 0; i < chunks; ++i) {
        // The table holds positions from the start of the file, so each entry must grow by the
        // attribute's length or it would point into the inserted text.
        const int64_t moved = Int64At(big, table + attribute.size() + i * 8) + static_cast<int64_t>(attribute.size());
        std::memcpy(big.data() + table + attribute.size() + i * 8, &moved, 8);
    }
    TestTarget a, b;
    std::string error;
    ASSERT_TRUE(Read(plain, a, error)) << error;
    ASSERT_TRUE(Read(big, b, error)) << error;
    EXPECT_EQ(0, std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * 8));
    Bytes past = big;
    // The whole file's length, counted from inside the header, must end beyond the file.
    const int32_t tooBig = static_cast<int32_t>(past.size());
    std::memcpy(past.data() + table - 1 + 13, &tooBig, 4);
    EXPECT_EQ("damaged OpenEXR header: attribute notes runs past the end of the file", ReadError(past));
}

// A header claiming 40000 x 40000 in ZIP chunks too small to hold them: refused from the table.
TEST(ExrRead, AHugeFrameInTinyChunksIsRefusedWithoutItsMemory) {
    // Starts from a valid one-pixel file so that the rest of the header is right, then enlarges
    // the windows and replaces the table and the chunks.
    Bytes b = exrmaker::Make(1, 1, {{"B", ExrType::Half, {0}}, {"G", ExrType::Half, {0}}, {"R", ExrType::Half, {0}}});
    const int32_t window[4] = {0, 0, 39999, 39999};
    const Bytes box(reinterpret_cast<const uint8_t*>(window), reinterpret_cast<const uint8_t*>(window) + 16);
    ASSERT_TRUE(exrmaker::SetAttribute(b, "dataWindow", box) && exrmaker::SetAttribute(b, "displayWindow", box));
    // Cuts the file at its table, whose single entry no longer fits a frame that needs 40000 / 16
    // = 2500 chunks.
    b.resize(exrmaker::OffsetTable(b));
    const size_t chunks = 40000 / 16;
    const size_t table = b.size();
    b.resize(table + chunks * 8);
    const Bytes deflated = {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    for (size_t i = 0; i < chunks; ++i) {
        const int64_t at = static_cast<int64_t>(b.size());
        std::memcpy(b.data() + table + i * 8, &at, 8);
        // Each chunk gets its correct first line and true size, and the table points at it
        // properly. Only the relation of size to pixels is left to give the file away.
        const int32_t head[2] = {static_cast<int32_t>(i * 16), static_cast<int32_t>(deflated.size())};
        b.insert(b.end(), reinterpret_cast<const uint8_t*>(head), reinterpret_cast<const uint8_t*>(head) + 8);
        b.insert(b.end(), deflated.begin(), deflated.end());
    }
    // The expected bytes are 40000 pixels times 16 lines times 6 bytes for three half channels,
    // 3840000. ReadError also proves that the frame's memory was not asked for.
    EXPECT_EQ("damaged or truncated OpenEXR file: chunk 0 holds 9 bytes for 3840000 bytes of pixels", ReadError(b));
}

TEST(ExrRead, ChunksThatDoNotDecodeToTheirSizeAreDamaged) {
    // Smooth rows, which every codec shrinks: no chunk is stored raw.
    std::vector<double> rows(40 * 70);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<double>(i / 40) / 70;
    for (ExrCompression compression :
         {ExrCompression::Rle, ExrCompression::Zips, ExrCompression::Zip, ExrCompression::Piz}) {
        SCOPED_TRACE(CompressionName(compression));
        Layout layout;
        layout.compression = compression;
        const Bytes good =
            exrmaker::Make(40, 70,
                           {{"R", ExrType::Half, rows}, {"G", ExrType::Float, rows}, {"B", ExrType::Half, rows}},
                           layout);
        const size_t table = exrmaker::OffsetTable(good);
        // The table's second entry leads to chunk 1; skipping its 8-byte head gives the start of
        // its data, and the 4 bytes before that are its size.
        const size_t chunk = static_cast<size_t>(Int64At(good, table + 8)) + 8;
        uint32_t size;
        std::memcpy(&size, good.data() + chunk - 4, 4);
        // Bytes across the chunk's data changed in turn: each is refused or decodes; none may fault.
        size_t refused = 0;
        // The step keeps the number of tries at 400 or below whatever the chunk's size: 1000 bytes
        // give a step of 3 and 334 tries.
        for (size_t i = 0; i < size; i += 1 + size / 400) {
            Bytes b = good;
            b[chunk + i] ^= static_cast<uint8_t>(0x5A + i);
            TestTarget target;
            std::string error;
            if (!Read(b, target, error, WithIds(1))) {
                ++refused;
                // The prefix is 22 characters long. What follows it depends on the codec and the
                // byte hit, so it is left free.
                EXPECT_EQ("damaged OpenEXR file: ", error.substr(0, 22));
                EXPECT_EQ(std::string::npos, error.find('\n'));
            }
        }
        // Guards against a loop that proves nothing: a codec may accept some changed bytes, but
        // not all of them.
        EXPECT_GT(refused, 0u);
    }
}

TEST(ExrRead, ADamagedChunkInALaterStripIsRefusedLikeTheFirst) {
    // Read in strips, many of them: the last ones are decoded on a helper thread while the first are used.
    constexpr uint32_t kWidth = 40, kHeight = 2000;
    std::vector<double> rows(size_t{kWidth} * kHeight);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<double>(i / kWidth % 70) / 70;
    Layout layout;
    layout.compression = ExrCompression::Zip;
    const Bytes good = exrmaker::Make(kWidth, kHeight, {{"R", ExrType::Half, rows}, {"G", ExrType::Half, rows},
                                                        {"B", ExrType::Half, rows}}, layout);
    // A limit of 0 makes even this small file be read in strips. The checks up to the reset are
    // EXPECTs, because a failing ASSERT would leave the test with the limit still changed for
    // those that follow.
    ExrSetStripsAbove(0);
    TestTarget whole;
    std::string error;
    EXPECT_TRUE(Read(good, whole, error)) << error;
    const size_t table = exrmaker::OffsetTable(good);
    // Damages the first chunk and then the last, which is number (2000 + 15) / 16 - 1 = 124. The
    // error must read alike wherever decoding meets it.
    for (size_t last : {size_t{0}, size_t{(kHeight + 15) / 16 - 1}}) {
        SCOPED_TRACE(last);
        const size_t chunk = static_cast<size_t>(Int64At(good, table + 8 * last)) + 8;
        Bytes b = good;
        for (size_t i = 0; i < 16; ++i) b[chunk + i] ^= 0xA5;
        TestTarget target;
        EXPECT_FALSE(Read(b, target, error));
        EXPECT_EQ("damaged OpenEXR file: ", error.substr(0, 22));
        EXPECT_EQ(std::string::npos, error.find('\n'));
    }
    ExrSetStripsAbove(kExrStripsAbove);
}

TEST(ExrRead, MemoryThatCannotBeHadIsSaidSo) {
    const Bytes bytes = Scanline();
    TestTarget noPixels;
    noPixels.refusePixels = true;
    std::string error;
    EXPECT_FALSE(Read(bytes, noPixels, error));
    EXPECT_EQ("not enough memory for 40 x 70", error);
    // Here the pixels are granted and only the id memory is refused, so the reader has to report
    // that failure too, and in the same words.
    TestTarget noIds;
    noIds.refuseIds = true;
    EXPECT_FALSE(Read(bytes, noIds, error));
    EXPECT_EQ("not enough memory for 40 x 70", error);
}

// ---- id maps in files of their own

TEST(ExrRead, IdMapsByChannelPassOrTheOnlyChannel) {
    const std::vector<double> ids = Ids(12, 5, 1);
    const Bytes only = exrmaker::Make(12, 5, {{"Y", ExrType::Float, ids}});
    const Bytes pass = exrmaker::Make(12, 5, {{"R", ExrType::Half, ids}, {"L.IndexMA", ExrType::Float, ids}});
    const Bytes named = exrmaker::Make(12, 5, {{"id", ExrType::Uint, ids}, {"R", ExrType::Half, ids}});
    // out is untyped, so the caller must match it to the pass: 16-bit elements for object ids and
    // 8-bit ones for material ids, at least w * h of them.
    auto read = [](const Bytes& b, IdPass p, const std::string& channel, uint32_t w, uint32_t h, void* out,
                   std::string& error) {
        const auto source = MemorySource(b.data(), b.size());
        return ExrReadIdMap(*source, p, channel, w, h, out, error);
    };
    std::vector<uint16_t> objects(60);
    std::vector<uint8_t> materials(60);
    std::string error;
    ASSERT_TRUE(read(only, IdPass::Object, "", 12, 5, objects.data(), error)) << error;
    ASSERT_TRUE(read(pass, IdPass::Material, "", 12, 5, materials.data(), error)) << error;
    for (size_t i = 0; i < 60; ++i) {
        // The file holds floats, so the expected value must first lose the same precision as the
        // stored one.
        const double v = static_cast<float>(ids[i]);
        ASSERT_EQ(!(v > 0) ? 0 : v >= 65535 ? 65535 : static_cast<uint16_t>(v + 0.5), objects[i]);
        ASSERT_EQ(!(v > 0) ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v + 0.5), materials[i]);
    }
    ASSERT_TRUE(read(named, IdPass::Object, "id", 12, 5, objects.data(), error)) << error;
    // This file has two channels and no pass with a known name, so without a channel name the
    // choice is refused and not guessed.
    EXPECT_FALSE(read(named, IdPass::Object, "", 12, 5, objects.data(), error));
    EXPECT_EQ("no IndexOB pass, and more than one channel to choose from", error);
    // Channel names are matched with their case, so ID does not find id.
    EXPECT_FALSE(read(named, IdPass::Object, "ID", 12, 5, objects.data(), error));
    EXPECT_EQ("no channel ID in the file (it has R, id)", error);
    // Asks for 12 x 6 = 72 ids while the vector has room for 60, so the sizes must be compared
    // before anything is written to it.
    EXPECT_FALSE(read(only, IdPass::Object, "", 12, 6, objects.data(), error));
    EXPECT_EQ("the id map is 12 x 5 pixels; the frame is 12 x 6", error);
}

// ---- writing

// Every 16-bit value in every channel, in a 256 x 256 frame.
std::vector<BMM_Color_64> EveryValue() {
    // The multipliers 7919 and 31 are odd, so modulo 65536 each channel still takes each value
    // once, in a different order: pixel 1 is 1, 65534, 7919, 36.
    std::vector<BMM_Color_64> pixels(65536);
    for (uint32_t i = 0; i < 65536; ++i)
        pixels[i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(65535 - i), static_cast<uint16_t>(i * 7919),
                     static_cast<uint16_t>(i * 31 + 5)};
    return pixels;
}

Bytes Write(const std::vector<BMM_Color_64>& pixels, uint32_t w, uint32_t h, ExrPixel pixel, ExrCompression compression,
            unsigned threads = 0) {
    // Encodes a new file in memory and returns its bytes, so that callers can compare whole files
    // as well as read them back.
    MemorySink sink;
    WriteOptions options;
    options.exrPixel = pixel;
    options.exrCompression = compression;
    options.threads = threads;
    std::string error;
    EXPECT_TRUE(WriteExr(sink, w, h, pixels.data(), options, error)) << error;
    return sink.bytes;
}

uint16_t ThroughHalf(uint16_t s) {
    // What a sample becomes after storage as a half: 40000 / 65535 is closest to 1250 / 2048,
    // which scales back to 39999.39 and rounds to 39999. A small value such as 2000 comes back
    // unchanged, as halves lie closer together near zero.
    const double v = HalfToFloat(FloatToHalf(static_cast<float>(s) / 65535.0f));
    return v >= 1 ? 65535 : static_cast<uint16_t>(v * 65535.0 + 0.5);
}

TEST(ExrWrite, FloatRoundTripsEverySampleAndHalfQuantisesAsBefore) {
    const std::vector<BMM_Color_64> pixels = EveryValue();
    for (ExrCompression compression : kReadable)
        for (ExrPixel pixel : {ExrPixel::Float, ExrPixel::Half}) {
            SCOPED_TRACE(std::string(CompressionName(compression)) + (pixel == ExrPixel::Half ? " half" : " float"));
            const Bytes bytes = Write(pixels, 256, 256, pixel, compression);
            ExpectSameAsLegacy(bytes, "written");
            TestTarget target;
            std::string error;
            ASSERT_TRUE(Read(bytes, target, error)) << error;
            for (size_t i = 0; i < pixels.size(); ++i) {
                // Indexes the samples from the first member on, which relies on r, g, b and a
                // lying next to each other in that order.
                const uint16_t* want = &pixels[i].r;
                const uint16_t* got = &target.pixels[i].r;
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(pixel == ExrPixel::Float ? want[k] : ThroughHalf(want[k]), got[k]) << i << " " << k;
            }
        }
}

// Each sample's half is the nearest to its float, ties to the even half, as OpenEXR rounds. (tinyexr's
// writer rounds ties up instead.)
TEST(ExrWrite, HalvesAreTheNearest) {
    for (uint32_t s = 0; s < 65536; ++s) {
        const float v = static_cast<float>(s) / 65535.0f;
        // The first half at or above v, among the positive finite ones (ordered as their bits).
        uint32_t low = 0, high = 0x7BFF;
        // A binary search, possible because positive halves grow with their bit patterns. The
        // upper bound 0x7BFF is 65504, far above v, which is at most 1, so the search always ends
        // on a half that is not below v.
        while (low < high) {
            const uint32_t mid = (low + high) / 2;
            if (HalfToFloat(static_cast<uint16_t>(mid)) < v) low = mid + 1;
            else high = mid;
        }
        uint32_t want = low;
        // An exact match, or zero, needs no choice; the test for zero also keeps low - 1 from
        // wrapping.
        if (low > 0 && HalfToFloat(static_cast<uint16_t>(low)) != v) {
            const double below = v - double{HalfToFloat(static_cast<uint16_t>(low - 1))};
            const double above = double{HalfToFloat(static_cast<uint16_t>(low))} - v;
            // Takes the lower neighbour if it is nearer, or on a tie if its pattern is even, so
            // that its last bit is 0.
            if (below < above || (below == above && (low - 1) % 2 == 0)) want = low - 1;
        }
        ASSERT_EQ(want, FloatToHalf(v)) << s;
    }
    // 65520 lies midway between 65504 and 65536, the next step, which a half cannot hold, and so
    // becomes infinity; just below it the largest finite half is right. At the other end the
    // smallest half is 2^-24, about 5.96e-8, and 2.98e-8 is just under half of it, so it gives 0.
    EXPECT_EQ(0x7C00, FloatToHalf(65520.0f));
    EXPECT_EQ(0x7BFF, FloatToHalf(65519.99f));
    EXPECT_EQ(0x0001, FloatToHalf(5.97e-8f));
    EXPECT_EQ(0x0000, FloatToHalf(2.98e-8f));
    EXPECT_EQ(0xFC00, FloatToHalf(-INFINITY));
    EXPECT_EQ(0x7C00, FloatToHalf(INFINITY) & 0x7C00);
    // A NaN needs some bit of the lower ten set; with none it would read as an infinity.
    EXPECT_NE(0, FloatToHalf(std::nanf("")) & 0x3FF);
}

TEST(ExrWrite, TheSameBytesOnAnyNumberOfThreads) {
    const uint32_t w = 333, h = 97;
    std::vector<BMM_Color_64> pixels(size_t{w} * h);
    const std::vector<double> ramp = exrmaker::Ramp(w, h, 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Clamped before scaling, as a value outside 0 to 1 would not fit the 16 bits of the cast.
        const uint16_t v = static_cast<uint16_t>(std::clamp(ramp[i], 0.0, 1.0) * 65535);
        pixels[i] = {v, static_cast<uint16_t>(v / 2), static_cast<uint16_t>(65535 - v), 65535};
    }
    for (ExrCompression compression : kReadable) {
        const Bytes one = Write(pixels, w, h, ExrPixel::Half, compression, 1);
        EXPECT_EQ(one, Write(pixels, w, h, ExrPixel::Half, compression, 7)) << CompressionName(compression);
        // In ZIP the 97 lines make only 7 chunks, so this asks for far more threads than there are
        // chunks to encode.
        EXPECT_EQ(one, Write(pixels, w, h, ExrPixel::Half, compression, 64)) << CompressionName(compression);
    }
}

// Through a real file: the offset table is rewritten in place after the chunks, and the file reads back.
TEST(ExrWrite, AFileWrittenInPlaceReadsBack) {
    const std::vector<BMM_Color_64> pixels = EveryValue();
    char folder[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(MAX_PATH, folder));
    // The process id in the name keeps test runs going on at the same time from writing to one
    // another's file.
    const std::string path = std::string(folder) + "exr_test_" + std::to_string(GetCurrentProcessId()) + ".exr";
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, error)) << error;
    WriteOptions options;
    options.exrCompression = ExrCompression::Piz;
    ASSERT_TRUE(WriteExr(file, 256, 256, pixels.data(), options, error)) << error;
    // The file is opened under its path only after the commit, which has to have succeeded.
    ASSERT_TRUE(file.Commit(error)) << error;
    const auto source = OpenFileSource(path, error);
    ASSERT_TRUE(source) << error;
    TestTarget target;
    ImageInfo info;
    ASSERT_TRUE(ReadFrame(*source, ReadRequest{}, target, info, error)) << error;
    EXPECT_EQ(0, std::memcmp(pixels.data(), target.pixels.data(), pixels.size() * 8));
    // The file on disk must be as long as the one made in memory with float samples, so rewriting
    // the table in place has added nothing at the end.
    EXPECT_EQ(source->Size(), Write(pixels, 256, 256, ExrPixel::Float, ExrCompression::Piz).size());
    DeleteFileA(path.c_str());
}

// The file read, changed by change, and written again from what was kept (into `into` when given; a
// failure then goes to `failure` when given, else it fails the test).
Bytes ThroughKeptWith(const Bytes& in, const std::function<void(TestTarget&)>& change, const WriteOptions& options,
                      ByteSink* into = nullptr, std::string* failure = nullptr) {
    // The source is declared before kept and so destroyed after it; it also stays open while the
    // frame is written.
    const auto source = MemorySource(in.data(), in.size());
    TestTarget target;
    ImageInfo info;
    std::unique_ptr<KeptFile> kept;
    std::string error;
    // This form of ReadFrame also hands over what is needed to write the file again, which the
    // frame below passes on through input and kept.
    EXPECT_TRUE(ReadFrame(*source, WithIds(), target, info, kept, error)) << error;
    change(target);
    FrameToWrite frame;
    frame.format = ImageFormat::Exr;
    frame.width = target.width;
    frame.height = target.height;
    frame.pixels = target.pixels.data();
    frame.input = &info;
    frame.kept = kept.get();
    MemorySink sink;
    // With a sink from the caller nothing goes into the local one, and the returned bytes are
    // empty; such callers look at failure instead.
    const bool ok = WriteFrame(into ? *into : sink, frame, options, error);
    if (failure) *failure = ok ? "" : error;
    else EXPECT_TRUE(ok) << error;
    return sink.bytes;
}

// The file read, every seventh row's first pixel changed, and written again from what was kept.
Bytes ThroughKept(const Bytes& in, const WriteOptions& options) {
    return ThroughKeptWith(in, [](TestTarget& target) {
        // Every run of 16 lines holds a multiple of 7, so in ZIP and PIZ files each chunk of that
        // height is changed. In files with one line to a chunk, six of seven chunks stay as they
        // were, so both ways of writing are mixed.
        for (size_t y = 0; y < target.height; y += 7) target.pixels[y * target.width] = {1000, 2000, 3000, 40000};
    }, options);
}

TEST(ExrWrite, StripsWriteTheSameFileAsWholePlanes) {
    constexpr uint32_t kWidth = 37, kHeight = 300;
    // The first set of options leaves the channel types of the input; the second forces the colour
    // to float, so that half channels have to be converted on the way out.
    WriteOptions asRead, toFloat;
    toFloat.exrPixelForced = true;
    toFloat.exrPixel = ExrPixel::Float;
    for (ExrCompression compression : kReadable)
        for (uint8_t order : {0, 1}) {
            SCOPED_TRACE(std::string(CompressionName(compression)) + (order ? ", decreasing" : ", increasing"));
            Layout layout;
            layout.compression = compression;
            layout.lineOrder = order;
            layout.minY = -29;
            const Bytes in = exrmaker::Make(kWidth, kHeight, Layers(kWidth, kHeight), layout);
            for (const WriteOptions* options : {&asRead, &toFloat}) {
                const Bytes whole = ThroughKept(in, *options);
                // The limit is lowered only around the strip run, so the next pass of the loop
                // writes whole planes again.
                ExrSetStripsAbove(0);
                const Bytes strips = ThroughKept(in, *options);
                ExrSetStripsAbove(kExrStripsAbove);
                // Without this check, two failed writes would compare equal as empty files.
                EXPECT_FALSE(whole.empty());
                EXPECT_TRUE(whole == strips) << (options == &toFloat ? "float colour" : "types as read");
            }
        }
}

// The file read, pixel (0, row) changed when row is not negative, and written again from what was kept.
Bytes ThroughKeptAt(const Bytes& in, int row, ByteSink* into = nullptr, std::string* failure = nullptr) {
    return ThroughKeptWith(in, [row](TestTarget& target) {
        // A row of -1 changes nothing, which makes the caller's file a pure rewrite. Rows count
        // from the top of the data window, whatever its first y is.
        if (row >= 0) target.pixels[size_t(row) * target.width] = {1000, 2000, 3000, 40000};
    }, WriteOptions{}, into, failure);
}

std::vector<Bytes> ChunkData(const Bytes& file) {
    ExrFile parsed;
    std::string error;
    const auto source = MemorySource(file.data(), file.size());
    EXPECT_TRUE(ExrParse(*source, parsed, error)) << error;
    std::vector<Bytes> chunks;
    // Copies each chunk's data without the head in front of it, taking positions and sizes from
    // the parser, so two files can be compared chunk by chunk even if their headers differ in
    // length.
    for (const ExrChunk& c : parsed.parts.at(0).chunks)
        chunks.emplace_back(file.begin() + c.dataOffset, file.begin() + c.dataOffset + c.dataSize);
    return chunks;
}

// Chunks in which the filter changed no pixel keep their stored bytes; the one it changed is encoded
// again, and reads back with the change. So too in a file whose names need the long-name flag (a
// render's pass names often do), which the output keeps.
TEST(ExrWrite, ChunksTheFilterLeftAreWrittenAsStored) {
    constexpr uint32_t kWidth = 37, kHeight = 300;
    constexpr int kRow = 40;
    for (ExrCompression compression : kReadable)
        for (bool strips : {false, true})
            for (bool longNames : {false, true}) {
                SCOPED_TRACE(std::string(CompressionName(compression)) + (strips ? ", strips" : ", whole planes") +
                             (longNames ? ", long names" : ""));
                Layout layout;
                layout.compression = compression;
                layout.minY = -29;
                std::vector<exrmaker::Channel> channels = Layers(kWidth, kHeight);
                // The added name is 33 characters long; OpenEXR needs the flag for names of more
                // than 31.
                if (longNames)
                    channels.push_back({"ViewLayer.Denoising_Albedo_Pass.X", ExrType::Half, Edgy(kWidth, kHeight, 3)});
                const Bytes in = exrmaker::Make(kWidth, kHeight, channels, layout);
                constexpr uint8_t kLongNamesFlag = 0x04;  // bit 10 of the version field
                // Checks the made input itself, so that the flag test at the end compares
                // something real.
                ASSERT_EQ(longNames, (in.at(5) & kLongNamesFlag) != 0);
                if (strips) ExrSetStripsAbove(0);
                // Both rewrites happen while the chosen limit is in force; the parsing and
                // comparing below do not need it.
                const Bytes same = ThroughKeptAt(in, -1), changed = ThroughKeptAt(in, kRow);
                ExrSetStripsAbove(kExrStripsAbove);
                const std::vector<Bytes> before = ChunkData(in), after = ChunkData(changed);
                EXPECT_EQ(before, ChunkData(same));
                ASSERT_EQ(before.size(), after.size());
                // Lines per chunk are the height divided by the number of chunks, rounded up. In
                // ZIP, 300 lines make 19 chunks, so 15 + 1 = 16 lines each, and row 40 is in chunk
                // 2.
                const size_t touched = kRow / (kHeight / before.size() + (kHeight % before.size() != 0));
                // Works both ways: the touched chunk must differ from the stored one, and each
                // other chunk must match it byte for byte.
                for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(i != touched, before[i] == after[i]) << i;
                TestTarget target;
                std::string error;
                ASSERT_TRUE(Read(changed, target, error)) << error;
                // The changed sample has to survive in the type its channel has in the file: 1000
                // and 3000 come back exactly from float, while the alpha of 40000 passes through a
                // half and returns as 39999.
                const BMM_Color_64 pixel = target.pixels[size_t{kRow} * kWidth];
                // R and B are float in the file, G and A half.
                EXPECT_TRUE(pixel.r == 1000 && pixel.g == ThroughHalf(2000) && pixel.b == 3000 &&
                            pixel.a == ThroughHalf(40000));
                EXPECT_EQ(in.at(5) & kLongNamesFlag, changed.at(5) & kLongNamesFlag);
            }
}

// A sink that accepts a set number of bytes and then refuses, to make writing fail at a chosen
// place. A write that does not fit is refused whole and uses up no room. Rewriting has its own
// switch, so the failure can be put on the offset table alone.
class FailingSink final : public ByteSink {
public:
    explicit FailingSink(size_t room, bool rewrite) : room_(room), rewrite_(rewrite) {}
    bool Write(const void* data, size_t n) override {
        if (n > room_) return false;
        room_ -= n;
        (void)data;
        return true;
    }
    bool Rewrite(uint64_t, const void*, size_t) override { return rewrite_; }

private:
    size_t room_;
    bool rewrite_;
};

TEST(ExrWrite, FailuresAreReported) {
    std::vector<BMM_Color_64> pixels(64 * 64);
    // Scattered red values compress badly, which keeps the file from shrinking into the small
    // rooms tried below.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = {static_cast<uint16_t>(i * 2654435761u >> 7), 2, 3, 4};
    WriteOptions options;
    std::string error;
    for (size_t room : {size_t{0}, size_t{100}, size_t{2000}}) {
        FailingSink full(room, true);
        EXPECT_FALSE(WriteExr(full, 64, 64, pixels.data(), options, error));
        EXPECT_EQ("cannot write the file", error);
    }
    // Unlimited room leaves the rewriting of the offset table as the one step that can fail.
    FailingSink noRewrite(SIZE_MAX, false);
    EXPECT_FALSE(WriteExr(noRewrite, 64, 64, pixels.data(), options, error));
    EXPECT_EQ("cannot write the file", error);
    // A kept file written again chunk by chunk, whole planes or strips: its header, a chunk as stored
    // or encoded again, or its offset table refused (a file of a few MiB: a smaller one's table is in
    // place before its first bytes leave).
    const Bytes small = exrmaker::Make(37, 300, Layers(37, 300), Layout{});
    const Bytes large = exrmaker::Make(800, 700, Layers(800, 700), Layout{});
    for (bool strips : {false, true})
        for (size_t room : {size_t{0}, size_t{100}, size_t{20000}, SIZE_MAX}) {
            SCOPED_TRACE(std::to_string(room) + (strips ? ", strips" : ", whole planes"));
            if (strips) ExrSetStripsAbove(0);
            FailingSink sink(room, false);
            std::string failure;
            // The large file is paired with unlimited room, so only its table can be refused; the
            // small one runs out of room at the start, early on or later. Row 100 is changed so
            // that stored and newly encoded chunks both occur.
            ThroughKeptAt(room == SIZE_MAX ? large : small, 100, &sink, &failure);
            ExrSetStripsAbove(kExrStripsAbove);
            EXPECT_EQ("cannot write the file", failure);
        }
    // Every compression the format has can be written.
    options.exrCompression = ExrCompression::Dwaa;
    // Success is all that is checked, since this codec is lossy and the pixels need not come back
    // the same.
    MemorySink sink;
    EXPECT_TRUE(WriteExr(sink, 64, 64, pixels.data(), options, error)) << error;
}

}  // namespace
