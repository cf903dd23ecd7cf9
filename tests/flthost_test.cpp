// flthost end to end: the built program is started as a user starts it, on files made here or in
// samples/, and its exit status, messages and output files are checked.
#include "exr_maker.h"
#include "flthost_runner.h"
#include "harness.h"
#include "oracles.h"
#include "png_maker.h"
#include "test_files.h"

#include "../ambient/ambient_settings.h"
#include "../crunch/crunch_settings.h"
#include "../lossy/lossy_settings.h"
#include "../outline/outline_settings.h"

#include <stb/stb_image.h>
#include <tinyexr.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// "default settings:" as info prints a record: its bytes in hex.
std::string DefaultsLine(const std::vector<uint8_t>& block) {
    // The label ends in one space and each byte brings its own leading space, so two spaces stand
    // between the colon and the first byte. Bytes 90 and 03 give "default settings:  90 03".
    std::string line = "default settings: ";
    // Exactly room for a space, two hex digits and the terminator. A uint8_t cannot need more than
    // two digits, so nothing is cut off.
    char hex[4];
    for (uint8_t b : block) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        line += hex;
    }
    return line;
}

// The run of spaces is part of the text info prints and is matched literally. A 20-byte record
// gives "settings size:     20 bytes".
std::string SizeLine(size_t size) { return "settings size:     " + std::to_string(size) + " bytes"; }

// Unfiltered rows, one IDAT: samples row-major, channels interleaved.
std::vector<uint8_t> MakePng(uint32_t width, uint32_t height, int depth, int colourType,
                             const std::vector<uint16_t>& samples) {
    // Samples travel as 16-bit numbers whatever the depth. At depth 8 the callers pass values of 0
    // to 255, one element per sample, not packed bytes.
    png_maker::Image image{width, height, static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType), false, samples,
                           {},    {}};
    return png_maker::File(png_maker::Chunks(image, 1 << 16, 0));
}

std::vector<uint8_t> MakePng16(const std::vector<BMM_Color_64>& pixels, uint32_t width, uint32_t height) {
    std::vector<uint16_t> samples;
    // The order r, g, b, a is the order of samples in an RGBA PNG, and ReadPng relies on the same
    // order when it copies decoded samples back into pixels.
    for (const BMM_Color_64& p : pixels) samples.insert(samples.end(), {p.r, p.g, p.b, p.a});
    return MakePng(width, height, 16, png_maker::kRgba, samples);
}

// A reproducible frame that uses the whole 16-bit range, low bytes included.
std::vector<BMM_Color_64> Pattern(uint32_t width, uint32_t height, uint32_t seed = 7) {
    // One factor is widened first, so the product is computed in size_t and not in 32 bits.
    std::vector<BMM_Color_64> pixels(static_cast<size_t>(width) * height);
    // A linear congruential generator modulo 2^32: the same seed gives the same frame on each run,
    // so tests can build a frame again instead of keeping it.
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The upper half of the state is used because the low bits of such a generator repeat
        // after short periods.
        return static_cast<uint16_t>(state >> 16);
    };
    // Braces fix the order of the four calls from left to right. With a plain function call the
    // order would be open, and the frame could differ between compilers.
    for (BMM_Color_64& p : pixels) p = {next(), next(), next(), next()};
    return pixels;
}

// A decoded frame, row-major, with width * height pixels after a successful read. When the read
// fails, pixels stays empty.
struct Decoded {
    int width = 0, height = 0;
    std::vector<BMM_Color_64> pixels;
};

// An output PNG through stb_image, at 16 bits.
Decoded ReadPng(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    Decoded image;
    int channels = 0;
    // Asking for 4 channels makes stb_image expand grey or RGB to RGBA, so the result has one
    // layout for each kind of PNG. The file's own channel count lands in channels and is not used.
    stbi_us* samples = stbi_load_16_from_memory(bytes.data(), static_cast<int>(bytes.size()), &image.width,
                                                &image.height, &channels, 4);
    if (!samples) {
        // This marks the test as failed but does not stop it. The caller gets an image without
        // pixels, so it has to cope with an empty vector.
        ADD_FAILURE() << path << ": not a readable PNG";
        return image;
    }
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    // 8 bytes a pixel, four 16-bit samples. The copy holds only while BMM_Color_64 is r, g, b, a
    // in that order with no padding.
    std::memcpy(image.pixels.data(), samples, image.pixels.size() * 8);
    stbi_image_free(samples);
    return image;
}

// Named float channels of one size, ZIP-compressed.
struct FloatChannel {
    // The full channel name with its layer prefix, if it has one, such as "ViewLayer.Combined.R"
    // or plain "R".
    std::string name;
    std::vector<float> values;  // width x height, row-major
};
std::vector<uint8_t> MakeExr(uint32_t width, uint32_t height, const std::vector<FloatChannel>& channels) {
    // exrmaker::Channel takes its values as double while the file type stays Float. Widening a
    // float to double is exact, so nothing is rounded here.
    std::vector<exrmaker::Channel> stored;
    for (const FloatChannel& c : channels)
        stored.push_back({c.name, ExrType::Float, std::vector<double>(c.values.begin(), c.values.end())});
    return exrmaker::Make(width, height, std::move(stored));
}

using Result = FlthostResult;

std::string PluginPath(const char* file) { return kit::ProgramFolder() + "\\" + file; }

// The base of the tests below. The work folder is named after the running test, and a
// parameterised test's name ends in a slash and its case, so cases get different names. The suite
// is not part of the name: two suites with an equally named test would ask for the same folder.
class FlthostTest : public testing::Test {
protected:
    // Every file of the test, and nothing else.
    WorkFolder work{std::string("flthost_test_") + testing::UnitTest::GetInstance()->current_test_info()->name()};

    std::string Path(const std::string& name) const { return work.Path(name); }
    // onStarted receives the process handle once flthost has been started. The dialog tests use it
    // to press buttons while the program waits, and the other tests leave it empty.
    Result Run(const std::vector<std::string>& args, const std::function<void(HANDLE)>& onStarted = {}) {
        return RunFlthost(args, onStarted);
    }
    // Writes the record's raw bytes and returns the path, so that a call can stand inside an
    // argument list. Arguments are evaluated before Run is entered, so the file is there before
    // flthost starts.
    template <class Record>
    std::string WriteRecord(const std::string& name, const Record& record) {
        WriteBytes(Path(name), BytesOf(record));
        return Path(name);
    }
};

// A failed run says what is wrong on one line naming the file, and leaves no file behind.
void ExpectRefused(const Result& result, const std::string& file, const std::string& fault) {
    // The statuses these tests expect are 0 for success, 1 for an aborted filter or a dialog that
    // did not open, 2 for refused input or usage, and 3 for a cancelled dialog. What remains on
    // disk is checked by the callers, since each has other files in its folder.
    EXPECT_EQ(result.status, 2u) << result.err;
    EXPECT_NE(result.err.find(file), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(fault), std::string::npos) << result.err;
    // Exactly one newline means one complete line: a second message, or a message without its line
    // end, fails here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// ---- info and settings files

struct InfoCase {
    // One plug-in and the lines info must print for it. The lines may come in any order, and
    // further output lines are not noticed.
    const char* file;
    std::vector<std::string> lines;
};

class InfoOfEachPlugin : public FlthostTest, public testing::WithParamInterface<InfoCase> {};

TEST_P(InfoOfEachPlugin, DescribesTheLibraryAndANewFilter) {
    const Result result = Run({"info", PluginPath(GetParam().file)});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.err, "");
    // The newline added to the text ties the match to the end of an output line, so an expected
    // text that is only the beginning of a longer line does not pass.
    for (const std::string& line : GetParam().lines)
        EXPECT_NE(result.out.find(line + "\n"), std::string::npos) << line << "\nnot in\n" << result.out;
}

// Names and class ids are written out, so a change in a plug-in fails here. Sizes and default
// bytes are taken from the settings headers and follow them. Crunch's category is one space while
// the other three are empty, and only Lossy's case pins the two version numbers.
INSTANTIATE_TEST_SUITE_P(
    Plugins, InfoOfEachPlugin,
    testing::Values(InfoCase{"lossy.flt",
                             {"description:       \"Lossy Compressor 1.0 -- Pellory Graphics 1997\"",
                              "display name:      \"Lossy Compressor\"", "category:          \"\"",
                              "class id:          0x5028365C 0x66C75962", "library version:   0x07D00500",
                              "filter version:    0x07D00500", SizeLine(sizeof(LossySettings)),
                              DefaultsLine(BytesOf(lossy::kDefaults)), "channels required: none (mask 0)"}},
                    InfoCase{"Korvo-Crunch.flt",
                             {"description:       \"Crunch Compressor 1.0 -- Pellory Graphics 1997\"",
                              "display name:      \"Crunch Compressor\"", "category:          \" \"",
                              "class id:          0x14166FA0 0x1361AD93", SizeLine(sizeof(CrunchSettings)),
                              DefaultsLine(BytesOf(crunch::kDefaults)), "channels required: none (mask 0)"}},
                    InfoCase{"Korvo-Ambient.flt",
                             {"description:       \"Ambient Scene Tint 1.0 -- Pellory Graphics 1997\"",
                              "display name:      \"Ambient Scene Tint\"", "category:          \"\"",
                              "class id:          0x19EF066E 0x1D34FF86", SizeLine(sizeof(AmbientSettings)),
                              DefaultsLine(BytesOf(ambient::kDefaults)), "channels required: object id (mask 4)"}},
                    InfoCase{"Outline.flt",
                             {"description:       \"Object Outliner Filter 1.0 -- Pellory Graphics 1997\"",
                              "display name:      \"Object Outline\"", "category:          \"\"",
                              "class id:          0x5893100A 0x447DC898", SizeLine(sizeof(OutlineSettings)),
                              DefaultsLine(BytesOf(outline::kDefaults)), "channels required: object id (mask 4)"}}),
    [](const testing::TestParamInfo<InfoCase>& info) {
        // GoogleTest does not accept dots or hyphens in a case name, so they are dropped:
        // "Korvo-Crunch.flt" becomes "KorvoCrunchflt". The cast to unsigned char is needed because
        // isalnum is undefined for negative char values.
        std::string name = info.param.file;
        name.erase(std::remove_if(name.begin(), name.end(),
                                  [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
                   name.end());
        return name;
    });

TEST_F(FlthostTest, DefaultsWritesANewFiltersBlock) {
    // Three bytes that are no valid block are already at the target. The command has to replace
    // them whole, without reading them as settings and without leaving a second file.
    WriteBytes(Path("lossy.settings"), {1, 2, 3});
    const Result result = Run({"defaults", PluginPath("lossy.flt"), "--settings", Path("lossy.settings")});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(ReadBytes(Path("lossy.settings")), BytesOf(lossy::kDefaults));
    EXPECT_EQ(work.Contents(), std::vector<std::string>{"lossy.settings"});
}

// ---- frames

// A frame of W x H after Lossy with the given settings: the pattern with the lines filled.
std::vector<BMM_Color_64> AfterLossy(std::vector<BMM_Color_64> pixels, uint32_t width, const LossySettings& s) {
    // The expected frame is worked out from the pixel index alone, independently of the plug-in.
    // Row 0 or column 0 is filled for any spacing, since 0 % n is 0. With vertical lines, spacing
    // 3 and width 13, columns 0, 3, 6, 9 and 12 are filled. A spacing of 0 would divide by zero.
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t x = i % width, y = i / width;
        if ((s.axis == lossy::kHorizontal ? y : x) % static_cast<size_t>(s.spacing) == 0) pixels[i] = s.fillColour;
    }
    return pixels;
}

TEST_F(FlthostTest, SixteenBitPngKeepsEverySampleTheFilterLeaves) {
    // Width and height differ, so swapped axes or a wrong row length show up in the comparison.
    const std::vector<BMM_Color_64> pixels = Pattern(13, 9);
    WriteBytes(Path("in.png"), MakePng16(pixels, 13, 9));
    // The fill uses values next to both ends of the range. A path that went through 8 bits could
    // not bring back 1, 2 or 65534.
    const LossySettings vertical{lossy::kMagic, 3, lossy::kVertical, {1, 2, 65534, 65535}};
    const Result result = Run({"run", PluginPath("lossy.flt"), "--in", Path("in.png"), "--out", Path("out.png"),
                               "--settings", WriteRecord("vertical.settings", vertical)});
    // Fatal, because without a successful run there is no output worth decoding. The checks after
    // it only add detail and let the test go on.
    ASSERT_EQ(result.status, 0u) << result.err;
    const Decoded out = ReadPng(Path("out.png"));
    EXPECT_EQ(out.width, 13);
    EXPECT_EQ(out.height, 9);
    EXPECT_EQ(out.pixels, AfterLossy(pixels, 13, vertical));
    EXPECT_EQ(result.err, "");
}

// The samples folder lies two levels above the folder of the built programs, so these tests depend
// on that directory layout.
std::string SamplePath(const char* name) { return kit::ProgramFolder() + "\\..\\..\\samples\\" + name; }

// Crunch with blocks of one pixel writes every pixel back as it was.
TEST_F(FlthostTest, RealSixteenBitFrameComesBackSampleForSample) {
    const CrunchSettings onePixelBlocks{crunch::kMagic, 1, 1, 45, crunch::kSmoothedQuads, crunch::kRgbScan};
    const Result result = Run({"run", PluginPath("Korvo-Crunch.flt"), "--in", SamplePath("scene.png"), "--out",
                               Path("out.png"), "--settings", WriteRecord("one.settings", onePixelBlocks)});
    ASSERT_EQ(result.status, 0u) << result.err;
    const Decoded in = ReadPng(SamplePath("scene.png"));
    const Decoded out = ReadPng(Path("out.png"));
    // The sizes are checked apart from the pixels, because the flat pixel vectors would also be
    // equal for a 480 x 640 image holding the same samples.
    EXPECT_EQ(out.width, 640);
    EXPECT_EQ(out.height, 480);
    EXPECT_TRUE(out.pixels == in.pixels);
}

// PNG samples of every kind the program reads reach the filter as 16-bit RGBA.
struct PngKind {
    // One way a PNG can store samples, with two pixels of input and the 16-bit RGBA each must turn
    // into.
    const char* name;
    int depth, colourType;
    std::vector<uint16_t> samples;  // two pixels
    BMM_Color_64 first, second;
};

class PngKinds : public FlthostTest, public testing::WithParamInterface<PngKind> {};

TEST_P(PngKinds, BecomeSixteenBitRgba) {
    const PngKind& kind = GetParam();
    // Two rows of the two pixels; Lossy's default fill covers row 0 only, row 1 shows what was read.
    std::vector<uint16_t> samples = kind.samples;
    // The same two pixels are appended as a second row. Lossy paints over row 0, so only this copy
    // can be compared with first and second.
    samples.insert(samples.end(), kind.samples.begin(), kind.samples.end());
    WriteBytes(Path("in.png"), MakePng(2, 2, kind.depth, kind.colourType, samples));
    const Result result = Run({"run", PluginPath("lossy.flt"), "--in", Path("in.png"), "--out", Path("out.png")});
    ASSERT_EQ(result.status, 0u) << result.err;
    const Decoded out = ReadPng(Path("out.png"));
    // Alpha is 0 as well: the default fill replaces all four channels and not just the colour.
    const BMM_Color_64 black{0, 0, 0, 0};
    EXPECT_EQ(out.pixels, (std::vector<BMM_Color_64>{black, black, kind.first, kind.second}));
}

// An 8-bit sample v becomes v * 257, which maps 255 to 65535: 10 gives 2570 and 254 gives 65278.
// 16-bit samples pass unchanged. Grey is copied to red, green and blue, and a kind without alpha
// becomes opaque, 65535.
INSTANTIATE_TEST_SUITE_P(
    Samples, PngKinds,
    testing::Values(
        PngKind{"Grey8", 8, 0, {0, 255}, {0, 0, 0, 65535}, {65535, 65535, 65535, 65535}},
        PngKind{"GreyAlpha8", 8, 4, {1, 2, 254, 128}, {257, 257, 257, 514}, {65278, 65278, 65278, 32896}},
        PngKind{"Rgb8", 8, 2, {1, 2, 3, 4, 5, 6}, {257, 514, 771, 65535}, {1028, 1285, 1542, 65535}},
        PngKind{
            "Rgba8", 8, 6, {10, 20, 30, 40, 50, 60, 70, 80}, {2570, 5140, 7710, 10280}, {12850, 15420, 17990, 20560}},
        PngKind{"Grey16", 16, 0, {1, 65534}, {1, 1, 1, 65535}, {65534, 65534, 65534, 65535}},
        PngKind{"GreyAlpha16", 16, 4, {300, 7, 40000, 65535}, {300, 300, 300, 7}, {40000, 40000, 40000, 65535}},
        PngKind{"Rgb16", 16, 2, {1, 256, 65535, 2, 3, 4}, {1, 256, 65535, 65535}, {2, 3, 4, 65535}},
        PngKind{"Rgba16", 16, 6, {1, 2, 3, 4, 65535, 0, 32768, 1}, {1, 2, 3, 4}, {65535, 0, 32768, 1}}),
    [](const testing::TestParamInfo<PngKind>& info) { return info.param.name; });

// The filter sees values clamped, scaled and rounded; where it left a pixel as it was given, the
// output keeps the input's samples (outside 0..1 too), in the input's layer.
TEST_F(FlthostTest, ExrFramesAreClampedForTheFilterAndKeptWhereUnchanged) {
    // One row of values around the edges of 0..1, a second row that Lossy leaves alone.
    const std::vector<float> values = {-1.0f, 0.0f, 0.5f, 1.0f / 65535 * 0.49f, 1.0f / 65535 * 0.51f, 1.0f, 7.0f};
    std::vector<float> plane;
    // Both rows hold the same seven values, and all four channels share this plane. A pixel
    // therefore either matches the fill in all channels or in none.
    for (int row = 0; row < 2; ++row) plane.insert(plane.end(), values.begin(), values.end());
    WriteBytes(Path("in.exr"), MakeExr(7, 2,
                                       {{"ViewLayer.Combined.R", plane},
                                        {"ViewLayer.Combined.G", plane},
                                        {"ViewLayer.Combined.B", plane},
                                        {"ViewLayer.Combined.A", plane}}));
    const Result result = Run({"run", PluginPath("lossy.flt"), "--in", Path("in.exr"), "--out", Path("out.exr")});
    ASSERT_EQ(result.status, 0u) << result.err;

    float* rgba = nullptr;
    int width = 0, height = 0;
    const char* error = nullptr;
    // Loading by layer name proves that the output kept the input's layer. On success rgba is
    // allocated by tinyexr with malloc, hence the free at the end of the test.
    ASSERT_EQ(LoadEXRWithLayer(&rgba, &width, &height, Path("out.exr").c_str(), "ViewLayer.Combined", &error),
              TINYEXR_SUCCESS);
    ASSERT_EQ(width, 7);
    ASSERT_EQ(height, 2);
    // Lossy's default fill is 0 in all four: a pixel the frame was given as 0 is left as it was.
    const uint16_t given[7] = {0, 0, 32768, 0, 1, 65535, 65535};
    // In row 0 the filter sets everything to 0. At x = 0 the input -1.0 was already given as 0, so
    // the pixel counts as unchanged and -1.0 is kept. At x = 6 the input 7.0 was given as 65535,
    // so it changed and becomes 0.0. The values 0.49 and 0.51 of a step fall on either side of
    // rounding, to 0 and 1. Row 1 keeps all its values, 7.0 included.
    for (int x = 0; x < 7; ++x) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(rgba[x * 4 + c], given[x] == 0 ? values[x] : 0.0f) << "row 0, x " << x;
            EXPECT_EQ(rgba[(7 + x) * 4 + c], values[x]) << "row 1, x " << x << ", channel " << c;
        }
    }
    free(rgba);
}

TEST_F(FlthostTest, ExrWithoutAlphaIsOpaque) {
    const std::vector<float> plane = {0.25f, 0.25f, 0.25f, 0.25f};
    WriteBytes(Path("in.exr"), MakeExr(2, 2, {{"R", plane}, {"G", plane}, {"B", plane}}));
    const Result result =
        Run({"run", PluginPath("lossy.flt"), "--in", Path("in.exr"), "--out", Path("out.png"), "--colour", "none"});
    ASSERT_EQ(result.status, 0u) << result.err;
    // With --colour none the value is only scaled: 0.25 * 65535 is 16383.75, rounded to 16384.
    // Alpha has no channel in the file and comes out as 65535.
    const BMM_Color_64 black{0, 0, 0, 0}, quarter{16384, 16384, 16384, 65535};
    EXPECT_EQ(ReadPng(Path("out.png")).pixels, (std::vector<BMM_Color_64>{black, black, quarter, quarter}));
}

// ---- sequences, message log, abort

TEST_F(FlthostTest, SequenceRunsEveryFrameWithOneFilter) {
    // Spacing 2 on a frame three pixels wide fills columns 0 and 2, so column 1 still shows which
    // input frame was read.
    const LossySettings vertical{lossy::kMagic, 2, lossy::kVertical, {9, 9, 9, 9}};
    std::vector<std::vector<BMM_Color_64>> frames;
    // Frames 8 to 10 cross from one digit to two, which tests the padding. Three # signs give
    // shot_008 to shot_010, and two give done_08 to done_10.
    for (int n = 8; n <= 10; ++n) {
        // The frame number is the seed, so frames differ and an output written under another
        // frame's number fails the comparison.
        frames.push_back(Pattern(3, 2, static_cast<uint32_t>(n)));
        WriteBytes(Path("shot_" + std::string(n < 10 ? "00" : "0") + std::to_string(n) + ".png"),
                   MakePng16(frames.back(), 3, 2));
    }
    const Result result = Run({"run", PluginPath("lossy.flt"), "--in", Path("shot_###.png"), "--out",
                               Path("done_##.exr"), "--colour", "none", "--frames", "8-10", "--settings",
                               WriteRecord("v.settings", vertical), "--log-messages", Path("log.txt")});
    ASSERT_EQ(result.status, 0u) << result.err;
    for (int n = 8; n <= 10; ++n) {
        float* rgba = nullptr;
        int width = 0, height = 0;
        const char* error = nullptr;
        const std::string out = Path((n < 10 ? "done_0" : "done_") + std::to_string(n) + ".exr");
        ASSERT_EQ(LoadEXR(&rgba, &width, &height, out.c_str(), &error), TINYEXR_SUCCESS) << out;
        const std::vector<BMM_Color_64> expected = AfterLossy(frames[n - 8], 3, vertical);
        // Only red is compared, at index p * 4 of the RGBA result. Equality is exact: the
        // program's float must be the one that the division by 65535 gives here.
        for (size_t p = 0; p < expected.size(); ++p)
            EXPECT_EQ(rgba[p * 4], expected[p].r / 65535.0f) << out << " pixel " << p;
        free(rgba);
    }
    // In a sequence each frame's messages follow a "frame N" line. The total of 1 is the last row
    // of a two-row frame, and each progress message is followed by a question whether to abort.
    EXPECT_EQ(ReadText(Path("log.txt")),
              "frame 8\nprogress 0 1\nabort\nprogress 1 1\nabort\n"
              "frame 9\nprogress 0 1\nabort\nprogress 1 1\nabort\n"
              "frame 10\nprogress 0 1\nabort\nprogress 1 1\nabort\n");
}

TEST_F(FlthostTest, SequenceGoesOnPastAMissingFrame) {
    // Frame 2 is left out on purpose: the run must report it, still write frame 3, and end with
    // status 2.
    WriteBytes(Path("f1.png"), MakePng16(Pattern(2, 2), 2, 2));
    WriteBytes(Path("f3.png"), MakePng16(Pattern(2, 2), 2, 2));
    const Result result =
        Run({"run", PluginPath("lossy.flt"), "--in", Path("f#.png"), "--out", Path("o#.png"), "--frames", "1-3"});
    EXPECT_EQ(result.status, 2u) << result.err;
    // The whole error text is compared. There are two lines here, the fault and the summary, so
    // ExpectRefused with its single line does not fit.
    EXPECT_EQ(result.err, "flthost: " + Path("f2.png") + ": no such file; " + Path("o2.png") +
                              " not written\nflthost: 3 frames: 2 written, 0 skipped, 1 failed\n");
    EXPECT_EQ(work.Contents(), (std::vector<std::string>{"f1.png", "f3.png", "o1.png", "o3.png"}));
}

TEST_F(FlthostTest, LogHoldsEveryMessageTheFilterSends) {
    WriteBytes(Path("in.png"), MakePng16(Pattern(4, 5), 4, 5));
    const Result result = Run({"run", PluginPath("lossy.flt"), "--in", Path("in.png"), "--out", Path("out.png"),
                               "--log-messages", Path("log.txt")});
    ASSERT_EQ(result.status, 0u) << result.err;
    // The five rows are numbered 0 to 4, hence the total of 4. A run without --frames writes no
    // "frame" line.
    EXPECT_EQ(ReadText(Path("log.txt")), "progress 0 4\nabort\nprogress 2 4\nabort\nprogress 4 4\nabort\n");
}

TEST_F(FlthostTest, AbortAfterStopsTheFilterAndWritesNothing) {
    WriteBytes(Path("in.png"), MakePng16(Pattern(4, 5), 4, 5));
    // An older output already exists. An aborted run must leave it as it was, neither emptied nor
    // removed.
    WriteBytes(Path("out.png"), {'o', 'l', 'd'});
    const Result result = Run({"run", PluginPath("lossy.flt"), "--in", Path("in.png"), "--out", Path("out.png"),
                               "--log-messages", Path("log.txt"), "--abort-after", "2"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_NE(result.err.find("aborted"), std::string::npos) << result.err;
    // The log has the first four lines of what a full run on a frame of this size logs, and stops
    // at the second abort question. The log itself is kept although the run was aborted.
    EXPECT_EQ(ReadText(Path("log.txt")), "progress 0 4\nabort\nprogress 2 4\nabort\n");
    EXPECT_EQ(ReadText(Path("out.png")), "old");
    EXPECT_EQ(work.Contents(), (std::vector<std::string>{"in.png", "log.txt", "out.png"}));
}

// ---- bad input: exit 2, one clear line naming the file, no output

std::vector<uint8_t> HugePngHeader() {
    // A well-formed header claiming 100000 x 100000 pixels, and a few bytes of data.
    std::vector<uint8_t> png = MakePng(1, 1, 16, 6, {1, 2, 3, 4});
    // Width starts at byte 16, after the 8-byte signature, the 4-byte chunk length and the 4-byte
    // type, and height follows at 20. Both are big-endian: 100000 is 0x000186A0.
    png[16] = 0x00, png[17] = 0x01, png[18] = 0x86, png[19] = 0xA0;  // 100000
    png[20] = 0x00, png[21] = 0x01, png[22] = 0x86, png[23] = 0xA0;
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12. It is
    // computed again so that the header stays well-formed and the size itself is what gets
    // refused.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + 12, 17));
    // The checksum is stored at bytes 29 to 32, most significant byte first: i = 0 takes bits 24
    // to 31.
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return png;
}

std::vector<uint8_t> HugeExrHeader() {
    const std::vector<float> plane(4, 0.5f);
    std::vector<uint8_t> exr = MakeExr(2, 2, {{"R", plane}, {"G", plane}, {"B", plane}});
    // In the header the attribute's name and type follow each other, each ended by a zero. The
    // literal's own terminator is the second zero, and sizeof counts it, so the search matches
    // both complete strings.
    const char key[] = "dataWindow\0box2i";
    auto at = std::search(exr.begin(), exr.end(), key, key + sizeof key);
    EXPECT_NE(at, exr.end());
    // The corners are inclusive, so 0 to 99999 means 100000 pixels each way.
    const int32_t window[4] = {0, 0, 99999, 99999};
    // The 4 bytes skipped after the type hold the attribute's length. The values are stored
    // little-endian, as they lie in memory on Windows, so they can be copied as they are.
    std::memcpy(&*(at + sizeof key + 4), window, sizeof window);
    return exr;
}

// One unusable input. The contents are a function, so they are built while the test runs, and a
// failed check inside a maker such as HugeExrHeader is reported for that test.
struct BadInput {
    const char* name;
    std::function<std::vector<uint8_t>()> contents;  // of in.*
    const char* file;                                // the input's name
    const char* fault;
};

class BadInputs : public FlthostTest, public testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, AreRefused) {
    const BadInput& c = GetParam();
    WriteBytes(Path(c.file), c.contents());
    const Result result = Run({"run", PluginPath("lossy.flt"), "--in", Path(c.file), "--out", Path("out.png")});
    ExpectRefused(result, Path(c.file), c.fault);
    // The input must be the only file left, which rules out both an output and a leftover
    // temporary.
    EXPECT_EQ(work.Contents(), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInputs,
    testing::Values(BadInput{"TruncatedPng",
                             [] {
                                 // The pattern hardly compresses, so half of the file still has
                                 // the signature and header but breaks off inside the pixel data.
                                 std::vector<uint8_t> png = MakePng16(Pattern(40, 30), 40, 30);
                                 png.resize(png.size() / 2);
                                 return png;
                             },
                             "in.png", "truncated"},
                    BadInput{"NoImage", [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}; }, "in.png",
                             "not a PNG, OpenEXR, JPEG or TIFF image"},
                    BadInput{"EmptyFile", [] { return std::vector<uint8_t>{}; }, "in.png", "empty"},
                    BadInput{"HugePngHeader", HugePngHeader, "in.png", "100000 x 100000"},
                    BadInput{"HugeExrHeader", HugeExrHeader, "in.exr", "100000 x 100000"},
                    BadInput{"TruncatedExr",
                             [] {
                                 const std::vector<float> plane(64 * 64, 0.5f);
                                 std::vector<uint8_t> exr = MakeExr(64, 64, {{"R", plane}, {"G", plane}, {"B", plane}});
                                 exr.resize(exr.size() * 2 / 3);
                                 return exr;
                             },
                             "in.exr", "OpenEXR"},
                    BadInput{"ExrWithoutColour",
                             [] {
                                 // A well-formed file whose only channel is depth: it can be
                                 // decoded, yet has nothing to use as a frame.
                                 return MakeExr(2, 2, {{"Z", std::vector<float>(4, 1.0f)}});
                             },
                             "in.exr", "no colour channels"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST_F(FlthostTest, SettingsFilesOfAnotherSizeOrKindAreRefused) {
    WriteBytes(Path("in.png"), MakePng16(Pattern(2, 2), 2, 2));
    struct Case {
        std::vector<uint8_t> block;
        const char* fault;
    };
    const std::vector<uint8_t> good = BytesOf(lossy::kDefaults);
    // One byte less and one byte more than the 20-byte block, and one block of the right size with
    // different contents.
    std::vector<uint8_t> shortBlock(good.begin(), good.end() - 1), longBlock = good, otherMagic = good;
    longBlock.push_back(0);
    // The magic comes first in the block, and 0x90 is the low byte of 912, which is 0x390. As the
    // size is right, only a look at the contents can refuse this file.
    otherMagic[0] = 0x90;  // 912
    for (const Case& c : {Case{shortBlock, "holds 19 bytes"}, Case{longBlock, "holds 21 bytes"},
                          Case{otherMagic, "not a settings block of Lossy Compressor"}, Case{{}, "holds 0 bytes"}}) {
        WriteBytes(Path("s.settings"), c.block);
        const Result result = Run({"run", PluginPath("lossy.flt"), "--in", Path("in.png"), "--out", Path("out.png"),
                                   "--settings", Path("s.settings")});
        ExpectRefused(result, Path("s.settings"), c.fault);
        // Where the size is at fault, the message must also give the size that was expected. The
        // block with another magic has the right size, so its message has no such part.
        if (std::string(c.fault).find("bytes") != std::string::npos) {
            EXPECT_NE(result.err.find("Lossy Compressor is 20 bytes"), std::string::npos) << result.err;
        }
        EXPECT_EQ(work.Contents(), (std::vector<std::string>{"in.png", "s.settings"}));
    }
}

TEST_F(FlthostTest, UsageFaultsAreRefused) {
    WriteBytes(Path("in.png"), MakePng16(Pattern(2, 2), 2, 2));
    // This is frame 2 of the pattern in#.png in the cases below. It has to exist, so that a log
    // file named in2.png would overwrite a real input of the sequence.
    WriteBytes(Path("in2.png"), MakePng16(Pattern(2, 2), 2, 2));
    const std::string lossy = PluginPath("lossy.flt");
    struct Case {
        std::vector<std::string> args;
        std::string fault;
    };
    // Each case must end in one line holding the fault text. The log cases show that
    // --log-messages is held against the inputs too, also when the input is only one frame of a
    // sequence.
    const std::vector<Case> cases = {
        {{"run", lossy, "--in", Path("in.png"), "--out", Path("in.png")}, "would overwrite the input"},
        {{"run", lossy, "--in", Path("in.png"), "--out", Path("out.bmp")}, "must name a .png, .exr, .jpg or .tif file"},
        {{"run", lossy, "--in", Path("in.png")}, "--out OUT is missing"},
        {{"run", lossy, "--in", Path("in.png"), "--out", Path("o.png"), "--abort-after", "0"}, "--abort-after"},
        {{"run", lossy, "--in", Path("in#.png"), "--out", Path("o#.png"), "--frames", "5-2"}, "FIRST <= LAST"},
        {{"run", lossy, "--in", Path("in.png"), "--out", Path("o#.png"), "--frames", "1-2"}, "need a run of #"},
        {{"run", lossy, "--in", Path("in.png"), "--out", Path("o.png"), "--color", "red"}, "unknown option --color"},
        {{"run", lossy, "--in", Path("in.png"), "--out", Path("o.png"), "--colour", "red"},
         "--colour wants auto or none: red"},
        {{"run", Path("missing.flt"), "--in", Path("in.png"), "--out", Path("o.png")}, "no such file"},
        {{"info", kit::ProgramFolder() + "\\bmm.dll"}, "not a filter plug-in"},
        {{"run", lossy, "--in", Path("in#.png"), "--out", Path("o#.png"), "--frames", "1-3", "--log-messages",
          Path("in2.png")},
         "would overwrite the input"},
        {{"run", lossy, "--in", Path("in.png"), "--out", Path("o.png"), "--log-messages", Path("in.png")},
         "would overwrite the input"},
        {{"defaults", lossy}, "--settings FILE is missing"},
        {{"paint", lossy}, "unknown command"},
    };
    for (const Case& c : cases) {
        const Result result = Run(c.args);
        EXPECT_EQ(result.status, 2u) << c.fault << "\n" << result.err;
        EXPECT_NE(result.err.find(c.fault), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Checked after each case, so that a stray output is blamed on the arguments that made it.
        EXPECT_EQ(work.Contents(), (std::vector<std::string>{"in.png", "in2.png"})) << c.fault;
    }
    // The names alone would not show an input that was overwritten. The frame can be rebuilt byte
    // for byte, so the files are compared with a new copy.
    EXPECT_EQ(ReadBytes(Path("in.png")), MakePng16(Pattern(2, 2), 2, 2));
    EXPECT_EQ(ReadBytes(Path("in2.png")), MakePng16(Pattern(2, 2), 2, 2));
}

// Ambient on the pixels of one material: the filter asks for material ids, which an 8-bit grey PNG gives.
TEST_F(FlthostTest, MaterialIdsFromAGreyPngReachTheAmbientTint) {
    const std::vector<BMM_Color_64> pixels = Pattern(4, 3);
    WriteBytes(Path("frame.png"), MakePng16(pixels, 4, 3));
    // Id 3 is the one to be tinted. Its neighbour 2 and the ends 0 and 255 are mixed in, so a
    // comparison that is not exact would tint too many pixels.
    const std::vector<uint16_t> materials = {3, 0, 3, 0, 0, 3, 0, 3, 255, 3, 3, 2};
    WriteBytes(Path("materials.png"), MakePng(4, 3, 8, 0, materials));
    // A tint of exactly (1000, 0, 0): chosen colour times an opacity of 1, added, unscaled, unfaded.
    const AmbientSettings settings{
        ambient::kMagic, ambient::kSingleColour, ambient::kAdditive, 1.0f, 1.0f, 1, 3, ambient::kMaterialBuffer, 1.0f,
        {1000, 0, 0, 0}};
    const Result result =
        Run({"run", PluginPath("Korvo-Ambient.flt"), "--in", Path("frame.png"), "--out", Path("out.png"), "--settings",
             WriteRecord("a.settings", settings), "--material-ids", Path("materials.png")});
    ASSERT_EQ(result.status, 0u) << result.err;
    std::vector<BMM_Color_64> expected = pixels;
    // The sum is taken in int and clamped, so a red of 65000 ends at 65535 and does not wrap to
    // 464. Green, blue and alpha stay as they were.
    for (size_t p = 0; p < expected.size(); ++p)
        if (materials[p] == 3) expected[p].r = static_cast<uint16_t>(std::min(65535, expected[p].r + 1000));
    EXPECT_EQ(ReadPng(Path("out.png")).pixels, expected);
}

// ---- id passes and id maps

// Outline's rule on a whole frame, the reference for the runs below.
std::vector<BMM_Color_64> Outlined(std::vector<BMM_Color_64> pixels, const std::vector<uint32_t>& ids, int width,
                                   int height, uint32_t id, BMM_Color_64 colour) {
    // There is no bounds check here: the lookup relies on ForEachOutlinePixel asking only for
    // positions inside the frame. It reads the ids and not the pixels, so painting one pixel
    // cannot affect the choice of the next.
    const auto selected = [&](int x, int y) { return ids[static_cast<size_t>(y) * width + x] == id; };
    ForEachOutlinePixel(width, height, selected,
                        [&](int x, int y) { pixels[static_cast<size_t>(y) * width + x] = colour; });
    return pixels;
}

// 8 x 6: object 5 on a 4 x 4 square with a notch, material 3 on the left half.
constexpr int kIdWidth = 8, kIdHeight = 6;
// 4.6 and 5.4 both round to 5. A reader that cut off the fraction would turn 4.6 into 4 and open a
// hole in the object. The notch at the lower right is id 2, so it is another object and not
// background.
const std::vector<float> kObjectIds = {0, 0, 0,    0,    0, 0, 0, 0,  //
                                       0, 5, 5,    5,    5, 0, 0, 0,  //
                                       0, 5, 4.6f, 5.4f, 5, 0, 0, 0,  //
                                       0, 5, 5,    5,    5, 0, 0, 0,  //
                                       0, 5, 5,    5,    2, 0, 0, 0,  //
                                       0, 0, 0,    0,    0, 0, 0, 0};
const std::vector<float> kMaterialIds = {3, 3, 3, 3, 0, 0, 0, 0,  //
                                         3, 3, 3, 3, 0, 0, 0, 0,  //
                                         3, 3, 3, 3, 0, 0, 0, 0,  //
                                         3, 3, 3, 3, 0, 0, 0, 0,  //
                                         3, 3, 3, 3, 0, 0, 0, 0,  //
                                         3, 3, 3, 3, 0, 0, 0, 0};

// Adding a half and cutting off rounds to nearest for ids of 0 and up: 4.6 becomes 5.1 and then 5,
// and 5.4 becomes 5.9 and then 5. Negative values would not round correctly.
std::vector<uint32_t> Rounded(const std::vector<float>& ids) {
    std::vector<uint32_t> out;
    for (float id : ids) out.push_back(static_cast<uint32_t>(id + 0.5f));
    return out;
}

// The member pointer picks the channel, so one function serves all four. The division maps 0 to
// 65535 onto 0.0 to 1.0.
std::vector<float> Plane(const std::vector<BMM_Color_64>& pixels, uint16_t BMM_Color_64::*channel) {
    std::vector<float> plane;
    for (const BMM_Color_64& p : pixels) plane.push_back((p.*channel) / 65535.0f);
    return plane;
}

// A multi-layer EXR as renderers write it: the frame in Combined, the ids in IndexOB and IndexMA.
std::vector<uint8_t> RenderLayers(const std::vector<BMM_Color_64>& pixels) {
    // pixels must hold exactly 8 x 6 entries, since the size is fixed to that of the two id
    // planes. The ids are stored as plain numbers and are not scaled like the colours.
    return MakeExr(kIdWidth, kIdHeight,
                   {{"RenderLayer.Combined.R", Plane(pixels, &BMM_Color_64::r)},
                    {"RenderLayer.Combined.G", Plane(pixels, &BMM_Color_64::g)},
                    {"RenderLayer.Combined.B", Plane(pixels, &BMM_Color_64::b)},
                    {"RenderLayer.Combined.A", Plane(pixels, &BMM_Color_64::a)},
                    {"RenderLayer.IndexOB.X", kObjectIds},
                    {"RenderLayer.IndexMA.X", kMaterialIds}});
}

// Samples that survive the float round trip exactly: multiples of 257 (k / 255 in float).
std::vector<BMM_Color_64> ExrSafePattern(int width, int height) {
    std::vector<BMM_Color_64> pixels = Pattern(width, height);
    // The integer division rounds down to a multiple of 257: 1000 becomes 3 * 257 = 771, which is
    // 3 / 255 as a float. The result stays within 65535, which is 255 * 257.
    for (BMM_Color_64& p : pixels)
        p = {static_cast<uint16_t>(p.r / 257 * 257), static_cast<uint16_t>(p.g / 257 * 257),
             static_cast<uint16_t>(p.b / 257 * 257), static_cast<uint16_t>(p.a / 257 * 257)};
    return pixels;
}

TEST_F(FlthostTest, ExrIdPassesDriveTheOutline) {
    const std::vector<BMM_Color_64> pixels = ExrSafePattern(kIdWidth, kIdHeight);
    WriteBytes(Path("frame.exr"), RenderLayers(pixels));
    struct Case {
        // The id field for the mode not in use is set to 1, a value found in neither id plane. A
        // filter reading the wrong field would outline nothing and fail the comparison.
        int32_t channelMode, objectId, materialId;
        const std::vector<float>& ids;
        uint32_t id;
    };
    for (const Case& c :
         {Case{outline::kObjectChannel, 5, 1, kObjectIds, 5}, Case{outline::kMaterialChannel, 1, 3, kMaterialIds, 3}}) {
        const OutlineSettings settings{outline::kMagic, c.channelMode, c.objectId, c.materialId, {1, 2, 3, 4}};
        const Result result =
            Run({"run", PluginPath("Outline.flt"), "--in", Path("frame.exr"), "--out", Path("out.png"), "--colour",
                 "none", "--settings", WriteRecord("o.settings", settings)});
        ASSERT_EQ(result.status, 0u) << result.err;
        // No message may appear: the frame's own file supplies the ids, so there is no channel to
        // report as absent.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(ReadPng(Path("out.png")).pixels,
                  Outlined(pixels, Rounded(c.ids), kIdWidth, kIdHeight, c.id, settings.outlineColour))
            << "channel mode " << c.channelMode;
    }
}

TEST_F(FlthostTest, IdMapsFromSeparateFilesDriveAPngFrame) {
    const std::vector<BMM_Color_64> pixels = Pattern(kIdWidth, kIdHeight);
    WriteBytes(Path("frame.png"), MakePng16(pixels, kIdWidth, kIdHeight));
    // Object ids above 255 in a 16-bit grey PNG; material ids in an 8-bit one, or from the EXR's pass.
    std::vector<uint16_t> objects, materials;
    std::vector<uint32_t> objectIds;
    for (float id : kObjectIds) {
        // Ids 4.6, 5 and 5.4 become 300, the notch's 2 becomes 307, and 0 stays background. Cut to
        // 8 bits, 300 would be 44, so an id map read at the wrong depth fails.
        const uint16_t big = id > 0 ? static_cast<uint16_t>(300 + (id > 4 && id < 6 ? 0 : 7)) : 0;
        objects.push_back(big);
        objectIds.push_back(big);
    }
    for (float id : kMaterialIds) materials.push_back(static_cast<uint16_t>(id));
    WriteBytes(Path("objects.png"), MakePng(kIdWidth, kIdHeight, 16, 0, objects));
    WriteBytes(Path("materials.png"), MakePng(kIdWidth, kIdHeight, 8, 0, materials));
    // Only the ids of this file are used: the frame comes from frame.png, which shows that
    // --object-ids accepts the pass of a multi-layer EXR.
    WriteBytes(Path("layers.exr"), RenderLayers(pixels));
    const BMM_Color_64 colour{65535, 0, 65535, 65535};
    struct Case {
        OutlineSettings settings;
        const char* option;
        const char* file;
        std::vector<uint32_t> ids;
        uint32_t id;
    };
    // frame.png has no ids of its own, so each outline can come only from the file given with the
    // option. The same out.png is written again for each case.
    for (const Case& c : {Case{{outline::kMagic, outline::kObjectChannel, 300, 1, colour},
                               "--object-ids",
                               "objects.png",
                               objectIds,
                               300},
                          Case{{outline::kMagic, outline::kMaterialChannel, 1, 3, colour},
                               "--material-ids",
                               "materials.png",
                               Rounded(kMaterialIds),
                               3},
                          Case{{outline::kMagic, outline::kObjectChannel, 5, 1, colour},
                               "--object-ids",
                               "layers.exr",
                               Rounded(kObjectIds),
                               5}}) {
        const Result result =
            Run({"run", PluginPath("Outline.flt"), "--in", Path("frame.png"), "--out", Path("out.png"), "--settings",
                 WriteRecord("o.settings", c.settings), c.option, Path(c.file)});
        ASSERT_EQ(result.status, 0u) << result.err;
        EXPECT_EQ(ReadPng(Path("out.png")).pixels, Outlined(pixels, c.ids, kIdWidth, kIdHeight, c.id, colour))
            << c.file;
    }
}

TEST_F(FlthostTest, AChannelNoInputHasIsGivenAsZeros) {
    const std::vector<BMM_Color_64> pixels = Pattern(5, 4);
    WriteBytes(Path("frame.png"), MakePng16(pixels, 5, 4));
    // With the zero channel the filter runs its rows; without any channel it returns at once.
    const Result zeros = Run({"run", PluginPath("Outline.flt"), "--in", Path("frame.png"), "--out", Path("zeros.png"),
                              "--log-messages", Path("zeros.log")});
    ASSERT_EQ(zeros.status, 0u) << zeros.err;
    // A note on the error output and not a fault: the run goes on with zeros and ends with status
    // 0.
    EXPECT_NE(zeros.err.find("asks for object ids and no input has them"), std::string::npos) << zeros.err;
    EXPECT_EQ(ReadText(Path("zeros.log")), "progress 1 3\nabort\nprogress 2 3\nabort\n");
    EXPECT_EQ(ReadPng(Path("zeros.png")).pixels, pixels);

    const Result without = Run({"run", PluginPath("Outline.flt"), "--in", Path("frame.png"), "--out", Path("none.png"),
                                "--without-ids", "--log-messages", Path("none.log")});
    ASSERT_EQ(without.status, 0u) << without.err;
    EXPECT_EQ(without.err, "");
    // An empty log shows that the filter sent no message. The pixels cannot tell the two runs
    // apart, since both leave the frame unchanged.
    EXPECT_EQ(ReadText(Path("none.log")), "");
    EXPECT_EQ(ReadPng(Path("none.png")).pixels, pixels);
}

TEST_F(FlthostTest, AnIdMapOfAnotherSizeIsRefused) {
    WriteBytes(Path("frame.png"), MakePng16(Pattern(5, 4), 5, 4));
    // 4 x 5 has as many pixels as the 5 x 4 frame, so a comparison of counts alone would let it
    // pass. The RGB map has the right size and is refused for its channels.
    WriteBytes(Path("ids.png"), MakePng(4, 5, 16, 0, std::vector<uint16_t>(20, 1)));
    WriteBytes(Path("rgb.png"), MakePng(5, 4, 8, 2, std::vector<uint16_t>(60, 1)));
    for (const char* file : {"ids.png", "rgb.png"}) {
        const Result result = Run({"run", PluginPath("Outline.flt"), "--in", Path("frame.png"), "--out",
                                   Path("out.png"), "--object-ids", Path(file)});
        ExpectRefused(result, Path(file),
                      file == std::string("ids.png") ? "the id map is 4 x 5 pixels" : "must be grey");
        EXPECT_EQ(work.Contents(), (std::vector<std::string>{"frame.png", "ids.png", "rgb.png"}));
    }
}

// The sample render: the ids of its EXR outline the cone on its PNG.
TEST_F(FlthostTest, SampleRenderOutlinesTheCone) {
    const Result result =
        Run({"run", PluginPath("Outline.flt"), "--in", SamplePath("scene.png"), "--out", Path("out.png"),
             "--object-ids", SamplePath("scene.exr"), "--settings", SamplePath("outline-cone.settings")});
    ASSERT_EQ(result.status, 0u) << result.err;

    // The file is read through tinyexr's lower-level calls because the ids are in a channel of
    // their own, which has to be found by its full name.
    EXRVersion version;
    EXRHeader header;
    EXRImage image;
    InitEXRHeader(&header);
    InitEXRImage(&image);
    const char* error = nullptr;
    const std::string exr = SamplePath("scene.exr");
    ASSERT_EQ(ParseEXRVersionFromFile(&version, exr.c_str()), TINYEXR_SUCCESS);
    ASSERT_EQ(ParseEXRHeaderFromFile(&header, &version, exr.c_str(), &error), TINYEXR_SUCCESS);
    int pass = -1;
    for (int c = 0; c < header.num_channels; ++c) {
        if (std::string(header.channels[c].name) == "ViewLayer.IndexOB.X") pass = c;
        // Half channels must be requested as float before the image is loaded, since the plane is
        // read through a float pointer below. Setting it afterwards would have no effect on the
        // decoded data.
        if (header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF) header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
    }
    ASSERT_GE(pass, 0);
    ASSERT_EQ(LoadEXRImageFromFile(&image, &header, exr.c_str(), &error), TINYEXR_SUCCESS);
    std::vector<uint32_t> ids;
    const float* plane = reinterpret_cast<const float*>(image.images[pass]);
    // The ids are copied out here, because plane points into memory that FreeEXRImage releases.
    for (int p = 0; p < image.width * image.height; ++p) ids.push_back(static_cast<uint32_t>(plane[p] + 0.5f));
    FreeEXRImage(&image);
    FreeEXRHeader(&header);

    // The colour and the id 300 below are the reference for what outline-cone.settings holds. If
    // that file is changed, both must be changed with it.
    const BMM_Color_64 yellow{65535, 59135, 255, 65535};
    const Decoded in = ReadPng(SamplePath("scene.png"));
    const std::vector<BMM_Color_64> expected = Outlined(in.pixels, ids, 640, 480, 300, yellow);
    const Decoded out = ReadPng(Path("out.png"));
    EXPECT_TRUE(out.pixels == expected);
    // Guards against an empty comparison: if no pixel had id 300, the expected frame would equal
    // the input and the check above would pass without any outline.
    EXPECT_GT(std::count(out.pixels.begin(), out.pixels.end(), yellow), 100);
}

TEST_F(FlthostTest, ConfigureRefusesABadSettingsFileBeforeAnyDialog) {
    WriteBytes(Path("bad.settings"), {1, 2, 3});
    // No callback is passed, so nothing here would close a dialog. The refusal has to come first
    // for the run to end by itself.
    const Result result = Run({"configure", PluginPath("lossy.flt"), "--settings", Path("bad.settings")});
    ExpectRefused(result, Path("bad.settings"), "holds 3 bytes");
    EXPECT_EQ(ReadBytes(Path("bad.settings")), (std::vector<uint8_t>{1, 2, 3}));
}


// ---- dialogs, driven from here as a person would: the program shows them, the test presses buttons

// Waits for a dialog with this title, from any process, until it is shown: only then has its
// WM_INITDIALOG set its controls. Null after ten seconds.
HWND WaitForWindow(const char* title) {
    // 1000 tries with 10 ms between them make up the ten seconds. A window that exists but is
    // still hidden counts as not found and is tried again.
    for (int i = 0; i < 1000; ++i) {
        HWND window = FindWindowA(nullptr, title);
        if (window && IsWindowVisible(window)) return window;
        Sleep(10);
    }
    // The failure is recorded, but the caller goes on and must test for null before it sends
    // anything to the window.
    ADD_FAILURE() << "no window \"" << title << "\"";
    return nullptr;
}

TEST_F(FlthostTest, ConfigureSavesOnOkAndKeepsTheFileOnCancel) {
    const std::string settings =
        WriteRecord("lossy.settings", LossySettings{lossy::kMagic, 7, lossy::kHorizontal, {1, 2, 3, 4}});
    // The bytes are taken from the file itself, so the check after Cancel also catches a rewrite
    // that differs only in padding or in a field not shown in the dialog.
    const std::vector<uint8_t> before = ReadBytes(settings);
    // Cancel after choosing Vertical: the file stays byte for byte.
    Result result = Run({"configure", PluginPath("lossy.flt"), "--settings", settings}, [](HANDLE) {
        if (HWND dialog = WaitForWindow("Lossy Control")) {
            // The axis value doubles as the id of its radio button. SendMessage returns only after
            // the click was handled, so the choice is made before the dialog is told to close.
            SendMessageA(GetDlgItem(dialog, lossy::kVertical), BM_CLICK, 0, 0);
            // Posted and not sent: the call returns at once and does not wait for the handler that
            // ends the dialog.
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
    EXPECT_EQ(result.status, 3u) << result.err;
    EXPECT_NE(result.err.find("cancelled"), std::string::npos) << result.err;
    EXPECT_EQ(ReadBytes(settings), before);
    // OK after choosing Vertical: the loaded block with the new axis.
    result = Run({"configure", PluginPath("lossy.flt"), "--settings", settings}, [](HANDLE) {
        if (HWND dialog = WaitForWindow("Lossy Control")) {
            SendMessageA(GetDlgItem(dialog, lossy::kVertical), BM_CLICK, 0, 0);
            PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        }
    });
    EXPECT_EQ(result.status, 0u) << result.err;
    const std::vector<uint8_t> after = ReadBytes(settings);
    // Fatal, because the bytes are turned into a record next, and that makes sense only when there
    // are exactly as many as the record has.
    ASSERT_EQ(after.size(), sizeof(LossySettings));
    const LossySettings saved = RecordOf<LossySettings>(after);
    EXPECT_EQ(saved.magic, lossy::kMagic);
    // Spacing 7 was in the file before the dialog opened and was not touched there, so finding it
    // again shows that OK saves the loaded block with the new axis.
    EXPECT_EQ(saved.spacing, 7);
    EXPECT_EQ(saved.axis, lossy::kVertical);
    EXPECT_EQ(work.Contents(), std::vector<std::string>{"lossy.settings"});
}

TEST_F(FlthostTest, AboutShowsTheAboutBox) {
    const Result result = Run({"about", PluginPath("Outline.flt")}, [](HANDLE) {
        if (HWND about = WaitForWindow("About OUTLINE.FLT")) PostMessageA(about, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.err, "");
}

// A library that cannot make its dialogs (ShowAboutBox and ShowSettings give -1): a clear fault.
TEST_F(FlthostTest, ADialogThatCannotOpenIsReported) {
    // The settings file is valid, so configure cannot be refused because of it and gets as far as
    // opening the dialog.
    const std::string settings = WriteRecord("lossy.settings", lossy::kDefaults);
    struct Case {
        std::vector<std::string> args;
        const char* fault;
    };
    const std::string plugin = PluginPath("lossy-without-dialogs.flt");
    for (const Case& c : {Case{{"about", plugin}, "could not open its About box (ShowAboutBox gave -1)"},
                          Case{{"configure", plugin, "--settings", settings},
                               "could not open its settings dialog (ShowSettings gave -1)"}}) {
        const Result result = Run(c.args);
        // Status 1 and not 2, because the arguments and files were in order and the plug-in itself
        // failed. For that reason ExpectRefused is not used.
        EXPECT_EQ(result.status, 1u) << result.err;
        EXPECT_NE(result.err.find(plugin), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.fault), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_EQ(work.Contents(), std::vector<std::string>{"lossy.settings"});
    EXPECT_EQ(ReadBytes(settings).size(), sizeof lossy::kDefaults);
}

}  // namespace
