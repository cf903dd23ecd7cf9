// flthost's PNG reader and writer in process: samples against libpng's own expanding reader over
// every colour type, depth and interlacing, the chunk layouts a valid file may have, each kind of damage
// refused with one line before memory is asked for wherever the layout already shows it, and written
// files that decode to every sample, with libpng's choice of filter on every row.
#include "png_codec.h"
#include "png_maker.h"
#include "png_oracle.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

using namespace png_maker;

// A frame in a vector, refusing (as a full machine would) anything above its limit.
class VectorTarget final : public FrameTarget {
public:
    // The default limit of 2^30 bytes holds 134217728 pixels of 8 bytes, far more than the frames
    // these tests decode. The largest frame PNG allows here needs about 34 GB, so a target with
    // this limit refuses it without real memory running out.
    explicit VectorTarget(uint64_t limitBytes = uint64_t{1} << 30) : limit_(limitBytes) {}
    BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
        // The request is counted and its size kept before the limit is tested, so a refused
        // request still shows. PngDamage uses the count to tell whether a fault was found before
        // or after memory was asked for.
        ++asked;
        askedWidth = width, askedHeight = height;
        // Width is widened first so that the product is taken in 64 bits. 65535 x 65535 x 8 comes
        // to 34358689800, which would wrap in 32 bits and could slip under the limit.
        if (uint64_t{width} * height * sizeof(BMM_Color_64) > limit_) return nullptr;
        // Filled with a value no decoded pixel takes unless the file says so, to show pixels left out.
        pixels.assign(size_t{width} * height, BMM_Color_64{0xDEAD, 0xBEEF, 0xDEAD, 0xBEEF});
        return pixels.data();
    }
    uint16_t* ObjectIds() override {
        // ADD_FAILURE marks the running test as failed but does not stop it, so the null return
        // lets the reader go on to its own error path.
        ADD_FAILURE() << "a PNG has no object ids to give";
        return nullptr;
    }
    uint8_t* MaterialIds() override {
        ADD_FAILURE() << "a PNG has no material ids to give";
        return nullptr;
    }
    std::vector<BMM_Color_64> pixels;
    int asked = 0;
    uint32_t askedWidth = 0, askedHeight = 0;

private:
    uint64_t limit_;
};

// What one call of the reader left behind, copied out of the target so that it outlives it. After
// a failure the pixels may be empty or partly decoded, so tests look at them only once ok is true.
struct Decoded {
    bool ok = false;
    std::string error;
    ImageInfo info;
    std::vector<BMM_Color_64> pixels;
    int asked = 0;
};

// Runs the reader on a file held in memory with a fresh target, so nothing carries over from one
// file to the next. The target's limit can be lowered to make the reader meet a lack of memory.
Decoded Read(const Bytes& file, uint64_t limitBytes = uint64_t{1} << 30) {
    const std::unique_ptr<ByteSource> source = MemorySource(file.data(), file.size());
    VectorTarget target(limitBytes);
    Decoded d;
    d.ok = PngReadFrame(*source, target, d.info, d.error);
    d.pixels = std::move(target.pixels);
    d.asked = target.asked;
    return d;
}

bool operator==(const BMM_Color_64& a, const BMM_Color_64& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The first pixel where two frames differ, for a readable failure.
std::string FirstDifference(const std::vector<BMM_Color_64>& got, const std::vector<BMM_Color_64>& want,
                            uint32_t width) {
    // Sizes are compared first because the loop below indexes both vectors by the size of the
    // first. A reader that never asked for pixels ends here with a size of 0.
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    // Turns the index into a position row by row: with a width of 7, index 23 is reported as pixel
    // (2, 3). Two empty frames never reach the division, so a width of 0 does no harm.
    for (size_t i = 0; i < got.size(); ++i)
        if (!(got[i] == want[i]))
            return "pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) + "): got " +
                   std::to_string(got[i].r) + " " + std::to_string(got[i].g) + " " + std::to_string(got[i].b) + " " +
                   std::to_string(got[i].a) + ", libpng " + std::to_string(want[i].r) + " " +
                   std::to_string(want[i].g) + " " + std::to_string(want[i].b) + " " + std::to_string(want[i].a);
    return "";
}

// Holds the reader to libpng's result for the same bytes. The ASSERT lines leave only this
// function, so a caller's loop carries on with its next file and one run can show several failing
// formats.
void ExpectSameAsLibpng(const Bytes& file, const std::string& what) {
    uint32_t width = 0, height = 0;
    std::vector<BMM_Color_64> want;
    // libpng goes first: if it refuses the file, the file maker is at fault and the reader is not
    // blamed for it.
    ASSERT_TRUE(LibpngReadPng(file, width, height, want)) << what << ": libpng refuses it";
    const Decoded d = Read(file);
    ASSERT_TRUE(d.ok) << what << ": " << d.error;
    EXPECT_EQ(d.info.width, width) << what;
    EXPECT_EQ(d.info.height, height) << what;
    EXPECT_EQ(FirstDifference(d.pixels, want, width), "") << what;
}

// Names the format in failure messages. The loops make hundreds of images, so without this text a
// failed comparison would not tell which one it was.
std::string Describe(const Image& image) {
    return std::to_string(image.width) + " x " + std::to_string(image.height) + ", colour type " +
           std::to_string(image.colourType) + ", " + std::to_string(image.depth) + " bits" +
           (image.interlaced ? ", Adam7" : "") + (image.transparency.empty() ? "" : ", tRNS");
}

// PNG stores its integers with the high byte first: 0x1234 becomes 0x12, 0x34.
Bytes Big16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// A tRNS colour that the image holds (grey, RGB), or alpha for part of the palette.
void AddTransparency(Image& image, uint32_t seed) {
    // The key is taken from a sample of the image, so at least one pixel matches it and must turn
    // transparent; a random 16-bit key would seldom match. It takes two bytes at every depth, even
    // for 1-bit grey.
    if (image.colourType == kGrey) {
        image.transparency = Big16(image.samples[seed % image.samples.size()]);
    } else if (image.colourType == kRgb) {
        // The seed picks a whole pixel, and the factor of 3 then finds its first sample. For 9 x 9
        // pixels there are 243 samples, so seed 100 picks pixel 100 % 81 = 19, whose samples start
        // at 57.
        const size_t pixel = 3 * (seed % (image.samples.size() / 3));
        for (int c = 0; c < 3; ++c) {
            const Bytes v = Big16(image.samples[pixel + c]);
            image.transparency.insert(image.transparency.end(), v.begin(), v.end());
        }
    } else if (image.colourType == kPalette) {
        std::mt19937 random(seed);
        // One alpha fewer than there are colours, but at least one: a palette of 16 colours gets
        // 15 alphas. The last colour then has no alpha of its own, and PNG says such a colour is
        // opaque.
        image.transparency.resize(std::max<size_t>(1, image.palette.size() / 3 - 1));
        for (uint8_t& alpha : image.transparency) alpha = static_cast<uint8_t>(random());
    }
}

// Sizes that leave Adam7 passes empty or rows ending inside a byte. A 3 x 1 image has pixels only
// in passes 1, 4 and 6, and a 1 x 7 one only in 1, 3, 5 and 7. At 1 bit a row of 9 pixels takes
// two bytes, seven bits of them padding.
constexpr uint32_t kSizes[][2] = {{1, 1}, {3, 1}, {1, 7}, {9, 9}, {33, 18}};

TEST(PngRead, EverySampleAsLibpngExpandsIt) {
    uint32_t seed = 1;
    for (const Format& format : AllFormats())
        for (bool interlaced : {false, true})
            for (const auto& size : kSizes)
                for (bool transparency : {false, true}) {
                    // PNG forbids tRNS for the two colour types that carry an alpha channel, so
                    // there is no valid file to compare. PngDamage has the refusal of such a file.
                    if (transparency && (format.colourType == kGreyAlpha || format.colourType == kRgba)) continue;
                    // The seed moves on for each image, so no two share one. It also decides below
                    // whether the image data is cut into 7-byte chunks, which happens when the
                    // seed is a multiple of 3.
                    Image image = RandomImage(size[0], size[1], format.colourType, format.depth, interlaced, ++seed);
                    if (transparency) AddTransparency(image, seed);
                    // Small IDAT chunks for some, so that rows and chunks end in different places.
                    ExpectSameAsLibpng(File(Chunks(image, seed % 3 ? 1 << 16 : 7)), Describe(image));
                }
}

TEST(PngRead, EveryFilterTypeOnEveryPixelSize) {
    for (const Format& format : AllFormats())
        for (int filter = 0; filter <= 4; ++filter) {
            // Odd filter numbers are interlaced and even ones are not, so filters 1 and 3 also
            // meet the short rows of Adam7 passes. Six rows give the filters that look at the row
            // above something to work from.
            const Image image = RandomImage(11, 6, format.colourType, format.depth, filter % 2 == 1, 40 + filter);
            ExpectSameAsLibpng(File(Chunks(image, 1 << 16, filter)),
                               Describe(image) + ", filter " + std::to_string(filter));
        }
}

TEST(PngRead, TheWidestAndTallestFrames) {
    // 65535 is the largest side a frame may have. With Adam7 the image two pixels wide has no
    // pixels in passes 2 and 4, whose first columns are 4 and 2, while its other passes are
    // thousands of rows tall.
    for (const auto& size : {std::pair{65535u, 2u}, std::pair{2u, 65535u}})
        for (bool interlaced : {false, true}) {
            const Image image = RandomImage(size.first, size.second, kRgba, 16, interlaced, size.first);
            ExpectSameAsLibpng(Encode(image), Describe(image));
        }
}

// Chunks larger than the reader's window of the file, and chunks and rows that cross its edges.
TEST(PngRead, ImageDataLargerThanTheReadWindow) {
    // The rows come to 300 x (800 x 8 + 1) = 1920300 bytes. Random samples hardly compress, so the
    // stream stays large.
    const Image image = RandomImage(800, 300, kRgba, 16, false, 7);
    // Guards the test itself: if the stream fell to 1 MiB or less, the single-chunk case below
    // would no longer be the large chunk that this test is about.
    ASSERT_GT(Compress(ImageData(image)).size(), size_t{1} << 20);
    // The first size puts the whole stream into one chunk. With more than 1048576 bytes, the
    // second makes at least four chunks and the third more than 128.
    for (size_t idat : {size_t{1} << 30, size_t{300000}, size_t{8192}})
        ExpectSameAsLibpng(File(Chunks(image, idat)), "IDAT chunks of " + std::to_string(idat) + " bytes");
}

Bytes WithStream(const Image& image, const Bytes& stream) { return File(ChunksWithData(image, stream)); }

// A zlib stream of data with a window of 2^bits bytes.
Bytes CompressWithWindow(const Bytes& data, int bits) {
    // The zeroed structure matters: null allocator fields make zlib use its own allocation
    // functions.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after deflateInit2 because it depends on the settings of this stream.
    // A buffer of that size lets the single deflate call below finish, which is why Z_STREAM_END
    // is expected and there is no loop.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Streams of every window size: the 32 KiB one inflated whole, the smaller ones as they are read.
TEST(PngRead, StreamsOfEveryWindowSize) {
    // The rows take 40 x 1201 = 48040 bytes, more than the largest window of 32768, so for all the
    // window sizes the data runs past the window.
    const Image image = RandomImage(300, 40, kRgba, 8, false, 5);
    // Starts at 9 because zlib's deflate does not make streams with a window of 2^8 bytes; it
    // raises 8 to 9.
    for (int bits = 9; bits <= 15; ++bits) {
        const Bytes stream = CompressWithWindow(ImageData(image), bits);
        // The high four bits of a zlib stream's first byte hold the window's power of two less 8:
        // 1 for 512 bytes and 7 for 32768. Checking them shows that the reader is really given the
        // window named.
        EXPECT_EQ(stream[0] >> 4, bits - 8);
        ExpectSameAsLibpng(WithStream(image, stream), "a window of 2^" + std::to_string(bits) + " bytes");
    }
}

// A large image: its samples, and faults in the data found at its start, after its last row and beyond.
TEST(PngRead, LargeImagesAndFaultsLateInTheirData) {
    // A row takes 1024 x 8 + 1 = 8193 bytes and the 768 rows 6292224, so the data spans many
    // chunks of 262144 bytes.
    const Image image = RandomImage(1024, 768, kRgba, 16, false, 21);
    const Bytes data = ImageData(image);
    const Bytes file = File(ChunksWithData(image, Compress(data), 1 << 18));
    ExpectSameAsLibpng(file, "1024 x 768");
    struct Case {
        const char* name;
        Bytes file;
        const char* fault;
    };
    Bytes badAdler = Compress(data);
    // A zlib stream ends with the four bytes of its Adler-32, so this spoils only the checksum;
    // all the rows still inflate to the right samples.
    badAdler.back() ^= 1;
    Bytes lateFilter = data;
    // The last row starts at 767 x 8193 = 6284031. Filter types run from 0 to 4, so 9 is unknown,
    // and a reader that checks only the first rows would miss it.
    lateFilter[lateFilter.size() - (1024 * 8 + 1)] = 9;  // the last row's filter byte
    Bytes earlyFilter = data;
    earlyFilter[0] = 9;  // the first row's: the reader stops with most of the data still to come
    Image shorter = image;
    // The stream is built from 700 rows but goes out under the header of the full image, so the
    // reader runs 68 rows short. The stream itself is complete and its checksum is right.
    shorter.height = 700;
    shorter.samples.resize(size_t{1024} * 700 * 4);
    std::vector<Chunk> badCrc = ChunksWithData(image, Compress(data), 1 << 18);
    // Spoils the eleventh IDAT chunk, well after decoding has begun. The offset must stay within
    // the run of IDAT chunks; with larger chunks or a smaller image it could land on IEND or past
    // the end.
    badCrc[Find(badCrc, "IDAT") + 10].wrongCrc = true;
    for (const Case& c :
         {Case{"wrong Adler-32", WithStream(image, badAdler), "the checksum of the compressed image data is wrong"},
          Case{"wrong Adler-32 in a chunk of its own", File(ChunksWithData(image, badAdler, badAdler.size() - 4)),
               "the checksum of the compressed image data is wrong"},
          Case{"bad filter in the last row", WithStream(image, Compress(lateFilter)), "unknown filter type"},
          Case{"bad filter in the first row", WithStream(image, Compress(earlyFilter)), "unknown filter type"},
          Case{"too few rows", WithStream(image, Compress(ImageData(shorter))),
               "the image data ends before the image does"},
          Case{"wrong IDAT checksum", File(badCrc), "the checksum of chunk \"IDAT\" is wrong"}}) {
        const Decoded d = Read(c.file);
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_NE(d.error.find(c.fault), std::string::npos) << c.name << ": " << d.error;
    }
}

// Rows are expanded in bands on several threads, yet the fault named is the first in row order, as
// when rows are taken one by one: a palette index beyond the palette, or an unknown filter type.
TEST(PngRead, TheFirstFaultyRowIsNamed) {
    const uint32_t width = 1024, height = 1024;
    Image image = RandomImage(width, height, kPalette, 8, false, 3);
    // Brings the indices into 0 to 199 to fit the 200 colours kept below. The faults put in later
    // are then the only ones in the image.
    for (uint16_t& s : image.samples) s = s % 200;
    image.palette.resize(3 * 200);
    struct Case {
        const char* name;
        uint32_t badIndexRow, badFilterRow;  // height: none
        const char* fault;
    };
    for (const Case& c : {Case{"two bad indices", 100, height, "palette index 200"},
                          Case{"a bad index above a bad filter", 700, 900, "palette index 200"},
                          Case{"a bad filter above a bad index", 900, 300, "unknown filter type"}}) {
        Image bad = image;
        // 200 is the first index past a palette of 200 colours, numbered 0 to 199.
        bad.samples[size_t{c.badIndexRow} * width + 5] = 200;
        // In each case a second bad index sits near the bottom, in row 1022. Its value of 201
        // differs from the one above, so a message naming 201 would show that a later band won
        // over an earlier one.
        bad.samples[size_t{height - 2} * width + 7] = 201;
        // Filter 0 stores the samples as they are, so the bad index stays where it was put and no
        // row depends on the one above it.
        Bytes data = ImageData(bad, 0);
        // A row takes its filter byte and 1024 indices, 1025 bytes in all, so row 300 starts at
        // byte 307500. A value equal to the height leaves the data alone.
        if (c.badFilterRow < height) data[size_t{c.badFilterRow} * (width + 1)] = 7;
        const Decoded d = Read(WithStream(bad, Compress(data)));
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_NE(d.error.find(c.fault), std::string::npos) << c.name << ": " << d.error;
    }
}

// ---- layouts a valid file may have: read as the plain file is

Image Small(uint8_t colourType = kRgb, uint8_t depth = 8) { return RandomImage(7, 5, colourType, depth, false, 99); }

// One way to lay out a file, with the image it is made from. The file function gets that same
// image, so its result and the plain encoding must decode to the same pixels. The name becomes
// part of the test's name, where GoogleTest takes only letters, digits and underscores.
struct Layout {
    const char* name;
    Image image;
    std::function<Bytes(const Image&)> file;
};

class PngLayouts : public testing::TestWithParam<Layout> {};

TEST_P(PngLayouts, ReadAsThePlainFile) {
    const Layout& layout = GetParam();
    // Both files go through the same reader, so this shows only that the layout makes no
    // difference. That the samples themselves are right is left to the comparisons with libpng.
    const Decoded plain = Read(Encode(layout.image));
    ASSERT_TRUE(plain.ok) << plain.error;
    const Decoded d = Read(layout.file(layout.image));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(FirstDifference(d.pixels, plain.pixels, layout.image.width), "");
}

// Puts a chunk before position at, which may also be the end. The list is taken by value, so a
// caller may pass one of its own chunks, as in Insert(c, 1, c[0]): the reference stays good while
// the copy grows.
std::vector<Chunk> Insert(std::vector<Chunk> chunks, size_t at, const Chunk& chunk) {
    chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), chunk);
    return chunks;
}

// Contents for a text chunk: a keyword, a zero byte and filler. The size must be at least 8, the
// length of the keyword with its zero, or the copy would run past the end.
Bytes Text(size_t size) {
    Bytes text(size, 'x');
    const char key[] = "Comment";
    // sizeof counts the closing zero of the literal, and that zero is the separator a tEXt chunk
    // needs between its keyword and its text.
    std::copy(key, key + sizeof key, text.begin());
    return text;
}

Bytes Appended(Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngLayouts,
    testing::Values(Layout{"OneByteIdatChunks", Small(), [](const Image& i) { return File(Chunks(i, 1)); }},
                    Layout{"EmptyIdatChunks", Small(),
                           [](const Image& i) {
                               // Chunks of 20 bytes spread the stream over several IDAT chunks, so
                               // that an empty one can also go in their midst.
                               std::vector<Chunk> c = Chunks(i, 20);
                               c = Insert(c, Find(c, "IDAT"), {"IDAT", {}});
                               c = Insert(c, Find(c, "IEND"), {"IDAT", {}});
                               // Find now gives the empty chunk put in front, so two further on is
                               // just after the first chunk with data. Empty chunks thus stand
                               // before, within and after the stream, and none of them may be
                               // taken for its end.
                               return File(Insert(c, Find(c, "IDAT") + 2, {"IDAT", {}}));
                           }},
                    Layout{"AncillaryChunksEverywhere", Small(kPalette, 4),
                           [](const Image& i) {
                               // The extra chunks go before the palette, between the palette and
                               // the image data, and after the image data, but not among the IDAT
                               // chunks, which must follow one another. The small first letter of
                               // prVt marks it as one a reader may skip.
                               std::vector<Chunk> c = Chunks(i);
                               c = Insert(c, 1, {"gAMA", {0, 0, 0xB1, 0x8F}});
                               c = Insert(c, Find(c, "IDAT"), {"tEXt", Text(20)});
                               c = Insert(c, Find(c, "IEND"), {"prVt", {1, 2, 3}});
                               return File(c);
                           }},
                    Layout{"AncillaryChunkLargerThanAReadBlock", Small(),
                           [](const Image& i) {
                               // The filler is not compressed text, though zTXt is meant to hold
                               // some. The file can be read only if the reader passes over the
                               // contents of chunks it does not need.
                               return File(Insert(Chunks(i), 1, {"zTXt", Text(300000)}));
                           }},
                    Layout{"SuggestedPaletteInRgb", Small(),
                           [](const Image& i) {
                               // In an RGB image a palette is only a suggestion for displays with
                               // few colours, so these two colours must not change a sample.
                               return File(Insert(Chunks(i), 1, {"PLTE", {1, 2, 3, 4, 5, 6}}));
                           }},
                    Layout{"PaletteInGreyIgnored", Small(kGrey, 8),
                           [](const Image& i) {
                               // PNG has no place for a palette in a grey image, yet the reader is
                               // expected to take the file and leave the palette unused.
                               return File(Insert(Chunks(i), 1, {"PLTE", {1, 2, 3}}));
                           }},
                    Layout{"BytesAfterIend", Small(),
                           [](const Image& i) {
                               return Appended(Encode(i), {'j', 'u', 'n', 'k'});
                           }},
                    Layout{"BytesAfterTheCompressedStream", Small(),
                           [](const Image& i) {
                               std::vector<Chunk> c = Chunks(i);
                               // A zero byte follows the Adler-32 within the same chunk, and three
                               // more come in a chunk of their own. Surplus bytes after the end of
                               // the stream are let pass, while surplus rows inside it are
                               // refused, as TooMuchImageData shows.
                               c[Find(c, "IDAT")].data.push_back(0);
                               return File(Insert(c, Find(c, "IEND"), {"IDAT", {0, 0, 0}}));
                           }},
                    Layout{"StoredBlocks", Small(),
                           [](const Image& i) { return File(ChunksWithData(i, Compress(ImageData(i), 0))); }},
                    Layout{"BestCompression", Small(),
                           [](const Image& i) { return File(ChunksWithData(i, Compress(ImageData(i), 9))); }}),
    [](const testing::TestParamInfo<Layout>& info) { return info.param.name; });

// ---- damage: refused with one line, before memory is asked for where the layout shows it

struct Damage {
    const char* name;
    std::function<Bytes()> file;
    const char* fault;  // part of the message
    bool memoryAsked;   // found only while decoding
};

class PngDamage : public testing::TestWithParam<Damage> {};

// Checks the text of the message, its form and the moment of refusal. Since a damaged file may
// have more than one thing wrong, the text also fixes which fault is reported.
TEST_P(PngDamage, IsRefusedWithOneLine) {
    const Damage& damage = GetParam();
    const Decoded d = Read(damage.file());
    ASSERT_FALSE(d.ok);
    EXPECT_NE(d.error.find(damage.fault), std::string::npos) << d.error;
    // Part of a chunk's type may be quoted in the message, and a type taken from a file can hold a
    // line feed. The cast keeps bytes from 0x80 up from turning negative and counting as control
    // characters where char is signed.
    EXPECT_TRUE(std::none_of(d.error.begin(), d.error.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20; }))
        << d.error;
    EXPECT_EQ(d.asked, damage.memoryAsked ? 1 : 0) << d.error;
}

// The small RGB image's chunks with one change.
Bytes Changed(const std::function<void(std::vector<Chunk>&)>& change, const Image& image = Small()) {
    // The change is made on the list of chunks, before File lays out the bytes. Tests that alter a
    // field therefore expect the message about that field and not one about the checksum of its
    // chunk.
    std::vector<Chunk> chunks = Chunks(image);
    change(chunks);
    return File(chunks);
}

// Changes one byte of IHDR, the first chunk. Its 13 bytes are the width at 0, the height at 4,
// then the depth at 8, the colour type at 9, the compression method at 10, the filter method at 11
// and the interlacing at 12.
Bytes WithHeaderByte(size_t at, uint8_t value, const Image& image = Small()) {
    return Changed([&](std::vector<Chunk>& c) { c[0].data[at] = value; }, image);
}

Bytes WithSize(uint32_t width, uint32_t height) {
    return Changed([&](std::vector<Chunk>& c) {
        for (int i = 0; i < 4; ++i) {
            // Writes the high byte first, with shifts of 24, 16, 8 and 0: a width of 65536 becomes
            // 0, 1, 0, 0. The image data stays that of the 7 x 5 image.
            c[0].data[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
            c[0].data[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
        }
    });
}

// All rows, flushed, but never finished: no last block and no Adler-32.
Bytes Unfinished(const Bytes& data) {
    z_stream z{};
    deflateInit(&z, 6);
    // compressBound covers a stream ended with Z_FINISH; the extra 64 bytes leave room for the
    // marker that a flush adds.
    Bytes out(compressBound(static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Z_SYNC_FLUSH puts out all the input and stops on a byte boundary without marking a block as
    // the last. All the rows can thus be inflated, and more blocks may be appended byte by byte,
    // as DamagedBlockAfterTheRows does.
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The size must not be above the present one, since resize would then add zeros instead of
// cutting.
Bytes Cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// The palette is brought to 256 colours so that no 8-bit index can be out of range. Tests that
// damage the palette chunk reach it as chunk 1, directly after IHDR.
Image SmallPalette() {
    Image image = Small(kPalette, 8);
    image.palette.resize(3 * 256);
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngDamage,
    testing::Values(
        // The zlib stream.
        Damage{"WrongAdler32",
               [] {
                   Bytes stream = Compress(ImageData(Small()));
                   stream.back() ^= 1;
                   return WithStream(Small(), stream);
               },
               "the checksum of the compressed image data is wrong", true},
        Damage{"DamagedZlibHeader",
               [] {
                   Bytes stream = Compress(ImageData(Small()));
                   // 0xFF names compression method 15 where zlib knows only 8, and 0xFFFF leaves 1
                   // when divided by 31 where a zlib header must leave 0.
                   stream[0] = stream[1] = 0xFF;
                   return WithStream(Small(), stream);
               },
               "the compressed image data is damaged", true},
        Damage{"PresetDictionary",
               [] {
                   Bytes stream = Compress(ImageData(Small()));
                   stream[1] = 0x20;
                   // Sets the dictionary bit and then makes the header a multiple of 31 again, so
                   // that the dictionary is the only fault. With a first byte of 0x78, 30720 + 32
                   // = 30752 leaves 0, so 31 is added: the byte becomes 0x3F and 30783 is 31 x
                   // 993. The result lies between 33 and 63, so the bit stays set.
                   stream[1] = static_cast<uint8_t>(stream[1] + 31 - (stream[0] * 256 + stream[1]) % 31);
                   return WithStream(Small(), stream);
               },
               "preset dictionary", true},
        Damage{"TooLittleImageData",
               [] {
                   // Small uses a fixed seed, so separate calls give the same image. Here the
                   // stream has four rows of 22 bytes, 88 in all, under a header that needs 110.
                   Image fewer = Small();
                   fewer.height = 4;
                   return WithStream(Small(), Compress(ImageData(fewer)));
               },
               "the image data ends before the image does", true},
        Damage{"TooMuchImageData",
               [] {
                   Image more = Small();
                   more.height = 6;
                   // One more row is 7 pixels of 3 samples, hence 21. The stream then inflates to
                   // 132 bytes where the header allows 110.
                   more.samples.resize(more.samples.size() + 21);
                   return WithStream(Small(), Compress(ImageData(more)));
               },
               "more image data than the image takes", true},
        Damage{"StreamNeverEnds", [] { return WithStream(Small(), Unfinished(ImageData(Small()))); },
               "the image data ends before the image does", true},
        // libpng stops inflating at the last row: what follows it in the stream is ours to check.
        Damage{"WrongAdler32InAChunkOfItsOwn",
               [] {
                   Bytes stream = Compress(ImageData(Small()));
                   stream.back() ^= 1;
                   // With this chunk size the first IDAT holds everything but the last four bytes,
                   // and the second holds just the Adler-32. All the rows are complete before the
                   // reader reaches the wrong checksum.
                   return File(ChunksWithData(Small(), stream, stream.size() - 4));
               },
               "the checksum of the compressed image data is wrong", true},
        Damage{"WrongAdler32InOneByteChunks",
               [] {
                   Bytes stream = Compress(ImageData(Small()));
                   // The third byte from the end is the second of the four checksum bytes. With
                   // one byte in each chunk, the checksum is spread over four of them.
                   stream[stream.size() - 3] ^= 0x40;
                   return File(ChunksWithData(Small(), stream, 1));
               },
               "the checksum of the compressed image data is wrong", true},
        Damage{"StreamWithoutItsAdler32",
               [] {
                   Bytes stream = Compress(ImageData(Small()));
                   // The rows and the last block are complete here and only the checksum is gone,
                   // yet the file must be refused, since nothing vouches for the samples.
                   return File(ChunksWithData(Small(), Cut(stream, stream.size() - 4), 1));
               },
               "the image data ends before the image does", true},
        Damage{"StreamWithoutItsLastBlock",
               [] { return File(ChunksWithData(Small(), Unfinished(ImageData(Small())), 1)); },
               "the compressed image data does not end", true},
        Damage{"DamagedBlockAfterTheRows",
               [] {
                   Bytes stream = Unfinished(ImageData(Small()));
                   // Bits are read from the low end: 1 marks the last block and 1, 0 the fixed
                   // codes. The next eight, 1100 0110, are 198. The codes from 192 stand for 280
                   // onwards, so this is 286, which no valid stream uses.
                   const Bytes end = {0x1B, 0x03, 0, 0, 0, 0};  // a last fixed block whose first code is 286
                   stream.insert(stream.end(), end.begin(), end.end());
                   return File(ChunksWithData(Small(), stream, 1));
               },
               "the compressed image data is damaged", true},
        Damage{"WrongChecksumOfAChunkAfterTheStream",
               [] {
                   std::vector<Chunk> c = Chunks(Small());
                   // The third value marks the checksum as wrong. The same chunk with a right
                   // checksum is accepted in BytesAfterTheCompressedStream, so the reader must
                   // check chunks whose bytes it does not use.
                   return File(Insert(c, Find(c, "IEND"), {"IDAT", {0, 0, 0}, true}));
               },
               "the checksum of chunk \"IDAT\" is wrong", true},
        Damage{"UnknownFilterType",
               [] {
                   Bytes data = ImageData(Small());
                   // A row takes 7 x 3 + 1 = 22 bytes, so byte 44 is the filter type of the third
                   // row. 5 is the first value past the known types 0 to 4.
                   data[2 * (7 * 3 + 1)] = 5;
                   return WithStream(Small(), Compress(data));
               },
               "unknown filter type", true},
        Damage{"PaletteIndexBeyondPalette",
               [] {
                   Image image = SmallPalette();
                   for (uint16_t& s : image.samples) s = s % 200;
                   // Sample 17 lies in row 2, column 3 of the image 7 pixels wide. The other
                   // indices stay below 200, so this is the only one the shortened palette does
                   // not cover.
                   image.samples[17] = 200;
                   image.palette.resize(3 * 200);
                   return Encode(image);
               },
               "palette index 200", true},
        // The image header.
        Damage{"OneBitRgb", [] { return WithHeaderByte(8, 1); }, "1-bit RGB", false},
        Damage{"SixteenBitPalette", [] { return WithHeaderByte(8, 16, SmallPalette()); }, "16-bit palette", false},
        Damage{"ThreeBitGrey", [] { return WithHeaderByte(8, 3, Small(kGrey, 8)); }, "3-bit grey", false},
        Damage{"TwoBitGreyAlpha", [] { return WithHeaderByte(8, 2, Small(kGreyAlpha, 8)); }, "2-bit grey and alpha",
               false},
        Damage{"ColourTypeFive", [] { return WithHeaderByte(9, 5); }, "colour type 5 does not exist", false},
        Damage{"CompressionMethodOne", [] { return WithHeaderByte(10, 1); }, "compression method 1", false},
        Damage{"FilterMethodOne", [] { return WithHeaderByte(11, 1); }, "filter method 1", false},
        Damage{"InterlaceMethodTwo", [] { return WithHeaderByte(12, 2); }, "interlace method 2", false},
        Damage{"NoPixels", [] { return WithSize(0, 5); }, "no pixels (0 x 5)", false},
        Damage{"WiderThanAFrame", [] { return WithSize(65536, 5); }, "a frame is at most 65535 x 65535", false},
        Damage{"HugeHeaderOverTinyData", [] { return WithSize(40000, 40000); }, "cannot hold 40000 x 40000 pixels",
               false},
        Damage{"HeaderOfTwelveBytes", [] { return Changed([](auto& c) { c[0].data.pop_back(); }); }, "holds 12 bytes",
               false},
        Damage{"NoHeader", [] { return Changed([](auto& c) { c.erase(c.begin()); }); }, "no image header", false},
        Damage{"SecondHeader", [] { return Changed([](auto& c) { c = Insert(c, 1, c[0]); }); }, "a second image header",
               false},
        // Palette and transparency.
        Damage{"SecondPalette", [] { return Changed([](auto& c) { c = Insert(c, 1, c[1]); }, SmallPalette()); },
               "a second palette PLTE", false},
        Damage{"PaletteAfterImageData",
               [] { return Changed([](auto& c) {
                        // Before IEND means after the last IDAT. The image is RGB, where a palette
                        // may be left out, so only its place is wrong.
                        c = Insert(c, Find(c, "IEND"), {"PLTE", {1, 2, 3}});
                    }); },
               "the palette PLTE comes after the image data", false},
        Damage{"PaletteImageWithoutPalette",
               [] { return Changed([](auto& c) { c.erase(c.begin() + 1); }, SmallPalette()); }, "without its palette",
               false},
        Damage{"PaletteOfFourBytes", [] { return Changed([](auto& c) { c[1].data.resize(4); }, SmallPalette()); },
               "holds 4 bytes", false},
        Damage{"EmptyPalette", [] { return Changed([](auto& c) { c[1].data.clear(); }, SmallPalette()); },
               "holds 0 bytes", false},
        Damage{"PaletteOf257Colours", [] { return Changed([](auto& c) { c[1].data.resize(771); }, SmallPalette()); },
               "holds 771 bytes", false},
        Damage{"TransparencyBeforePalette",
               [] {
                   return Changed([](auto& c) { c = Insert(c, 1, {"tRNS", {1}}); }, SmallPalette());
               },
               "tRNS comes before the palette", false},
        Damage{"TransparencyLongerThanPalette",
               [] {
                   Image image = SmallPalette();
                   image.palette.resize(3 * 255);
                   image.transparency.assign(256, 7);
                   // Keeps the indices within the 255 colours left, so that the 256 alphas are the
                   // only fault and not also an index out of range.
                   for (uint16_t& s : image.samples) s = std::min<uint16_t>(s, 254);
                   return Encode(image);
               },
               "more than the palette's 255 colours", false},
        Damage{"SecondTransparency",
               [] {
                   return Changed([](auto& c) {
                       c = Insert(c, 1, {"tRNS", {0, 1, 0, 2, 0, 3}});
                       // Repeats the chunk just put in. Its six bytes are the right length for
                       // RGB, so the first copy is valid and only the second is refused.
                       c = Insert(c, 1, c[1]);
                   });
               },
               "a second transparency chunk tRNS", false},
        Damage{"TransparencyAfterImageData",
               [] { return Changed([](auto& c) {
                        c = Insert(c, Find(c, "IEND"), {"tRNS", {0, 1, 0, 2, 0, 3}});
                    }); },
               "tRNS comes after the image data", false},
        Damage{"GreyTransparencyOfThreeBytes",
               [] {
                   return Changed([](auto& c) { c = Insert(c, 1, {"tRNS", {0, 1, 2}}); }, Small(kGrey, 8));
               },
               "holds 3 bytes, not 2", false},
        Damage{"TransparencyWithAlpha",
               [] {
                   // Six bytes would be right for an RGB image, so the refusal rests on the alpha
                   // channel alone and not on the length.
                   return Changed([](auto& c) { c = Insert(c, 1, {"tRNS", {0, 1, 0, 2, 0, 3}}); }, Small(kRgba, 8));
               },
               "image with an alpha channel", false},
        // Chunk order, types, lengths and checksums.
        Damage{"ImageDataWithAGap",
               [] {
                   std::vector<Chunk> c = Chunks(Small(), 20);
                   // The stream must fill more than one chunk for this to be a gap. With a single
                   // IDAT the text would simply follow the image data, which is valid.
                   return File(Insert(c, Find(c, "IDAT") + 1, {"tEXt", Text(10)}));
               },
               "not consecutive: chunk \"tEXt\" comes between them", false},
        Damage{"NoImageData",
               [] {
                   return Changed([](auto& c) { c.erase(c.begin() + static_cast<std::ptrdiff_t>(Find(c, "IDAT"))); });
               },
               "no image data", false},
        Damage{"ChunkTypeWithALineFeed", [] { return Changed([](auto& c) { c[Find(c, "IDAT")].type = "IDA\n"; }); },
               "chunk \"IDA\\x0a\" has a type that is not four letters", false},
        Damage{"ChunkTypeWithADigit", [] { return Changed([](auto& c) {
                                               // The small first letter makes this an optional
                                               // chunk, which may be skipped when unknown, but the
                                               // digit makes the type itself invalid and the file
                                               // is refused.
                                               c = Insert(c, 1, {"teX1", {}});
                                           }); },
               "chunk \"teX1\"", false},
        Damage{"UnknownCriticalChunk", [] { return Changed([](auto& c) {
                                                // A capital first letter marks a chunk a reader must
                                                // understand. Skipping it could give wrong pixels
                                                // without a word, unlike the unknown prVt that
                                                // AncillaryChunksEverywhere expects to be passed
                                                // over.
                                                c = Insert(c, 1, {"CRIT", {1}});
                                            }); },
               "chunk \"CRIT\" is needed to read the image and is unknown", false},
        Damage{"WrongHeaderChecksum", [] { return Changed([](auto& c) { c[0].wrongCrc = true; }); },
               "the checksum of chunk \"IHDR\" is wrong", false},
        Damage{"WrongPaletteChecksum", [] { return Changed([](auto& c) { c[1].wrongCrc = true; }, SmallPalette()); },
               "the checksum of chunk \"PLTE\" is wrong", false},
        Damage{"WrongAncillaryChecksum",
               [] { return Changed([](auto& c) {
                        c = Insert(c, Find(c, "IEND"), {"tEXt", Text(9), true});
                    }); },
               "the checksum of chunk \"tEXt\" is wrong", false},
        Damage{"WrongEndChecksum", [] { return Changed([](auto& c) { c.back().wrongCrc = true; }); },
               "the checksum of chunk \"IEND\" is wrong", false},
        Damage{"WrongImageDataChecksum",
               [] {
                   std::vector<Chunk> c = Chunks(Small(), 16);
                   // The second IDAT chunk is spoilt. Unlike the other wrong checksums above, this
                   // one is expected only after memory has been asked for, because image data is
                   // checked as it is decoded.
                   c[Find(c, "IDAT") + 1].wrongCrc = true;
                   return File(c);
               },
               "the checksum of chunk \"IDAT\" is wrong", true},
        Damage{"ChunkLongerThanTheFormatAllows",
               [] {
                   Bytes file = Encode(Small());
                   // The signature takes 8 bytes and IHDR 4 + 4 + 13 + 4 = 25, so the next length
                   // starts at byte 33. Setting its top bit makes it at least 2^31, above PNG's
                   // limit of 2^31 - 1.
                   file[33] = 0x80;  // the length of the chunk after IHDR
                   return file;
               },
               "more than a chunk may hold", false},
        // Cut files.
        Damage{"CutInsideTheHeader", [] { return Cut(Encode(Small()), 20); }, "truncated", false},
        Damage{"CutInsideTheImageData", [] { return Cut(Encode(Small()), 50); }, "runs past the end of the file",
               false},
        Damage{"CutBeforeTheEnd",
               [] {
                   Bytes f = Encode(Small());
                   // An IEND chunk takes 12 bytes: its length, its type and its checksum, with no
                   // data. All of it goes, and the file ends cleanly after the image data.
                   return Cut(f, f.size() - 12);
               },
               "the file ends before its IEND chunk", false},
        Damage{"LastByteMissing",
               [] {
                   Bytes f = Encode(Small());
                   return Cut(f, f.size() - 1);
               },
               "truncated", false},
        Damage{"SignatureOnly", [] { return Cut(Encode(Small()), 8); }, "truncated", false},
        Damage{"NotAPng", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}; }, "not a PNG file", false}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// ---- sizes and memory

// A w x h 1-bit grey image of zeros with a real zlib stream, made at any size in no time: one block
// of zeros compressed once and repeated (each piece ends in a full flush, so none refers to another).
Bytes ZeroImage(uint32_t width, uint32_t height, uint8_t colourType = kGrey, uint8_t depth = 1) {
    Image image;
    image.width = width, image.height = height, image.colourType = colourType, image.depth = depth;
    // Counts the bytes of all rows: bits rounded up to bytes, plus a filter byte, times the
    // height. At 1500 x 1000 and 1 bit that is (188 + 1) x 1000 = 189000. The 64-bit type keeps
    // large RGBA sizes from wrapping.
    const uint64_t total = ((uint64_t{width} * Channels(colourType) * depth + 7) / 8 + 1) * height;
    const Bytes zeros(1 << 16, 0);
    const auto deflated = [&zeros](size_t n, int flush) {
        z_stream z{};
        // Negative window bits give raw deflate data without zlib's header and checksum. The
        // pieces can then be joined into one stream, whose header and Adler-32 are added by hand
        // below.
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Bytes out(compressBound(static_cast<uLong>(n)) + 64);
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    // The full flush ends the piece on a byte boundary and forgets the data before it, so the same
    // bytes can be repeated any number of times.
    const Bytes piece = deflated(zeros.size(), Z_FULL_FLUSH);
    Bytes stream = {0x78, 0xDA};
    // Whole pieces of 65536 zeros. For 65535 x 65535 at 1 bit the rows take 8193 x 65535 =
    // 536928255 bytes: 8192 pieces and 57343 bytes over. Small images need none.
    for (uint64_t left = total / zeros.size(); left > 0; --left)
        stream.insert(stream.end(), piece.begin(), piece.end());
    // Z_FINISH marks the last block, so this piece is needed even when nothing is left over;
    // without it the stream would never end.
    const Bytes last = deflated(static_cast<size_t>(total % zeros.size()), Z_FINISH);
    stream.insert(stream.end(), last.begin(), last.end());
    // Adler-32 keeps a sum that starts at 1 and a second that adds up the first after each byte.
    // Zeros leave the first at 1, so the second is the number of bytes modulo 65521. For 189000
    // bytes that is 57958.
    const uint32_t adler = static_cast<uint32_t>(total % 65521) << 16 | 1;  // of zeros only
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));
    return File(ChunksWithData(image, stream, 1 << 20));
}

// The zero image is sound: its small cousins decode, in one call (up to 64 MiB of rows) and as the
// data is read (72 MiB of 16-bit RGBA rows).
TEST(PngRead, ZeroImagesAreSound) {
    struct Case {
        uint32_t width, height;
        uint8_t colourType, depth;
        BMM_Color_64 pixel;
    };
    // Zero means opaque black in grey, which has no alpha, but wholly transparent in RGBA. The two
    // RGBA sizes take 32002000 and 72003000 bytes of rows, on either side of 64 MiB, which is
    // 67108864.
    for (const Case& c : {Case{1500, 1000, kGrey, 1, {0, 0, 0, 65535}}, Case{2000, 2000, kRgba, 16, {0, 0, 0, 0}},
                          Case{3000, 3000, kRgba, 16, {0, 0, 0, 0}}}) {
        const Decoded d = Read(ZeroImage(c.width, c.height, c.colourType, c.depth));
        ASSERT_TRUE(d.ok) << c.width << " x " << c.height << ": " << d.error;
        EXPECT_TRUE(std::all_of(d.pixels.begin(), d.pixels.end(), [&](const BMM_Color_64& p) { return p == c.pixel; }))
            << c.width << " x " << c.height;
    }
}

// No limit of the reader's below the largest frame: it asks for the memory, and says when there is none.
TEST(PngRead, TheLargestFrameIsAskedForAndItsLackOfMemoryReported) {
    const Bytes file = ZeroImage(65535, 65535);
    const std::unique_ptr<ByteSource> source = MemorySource(file.data(), file.size());
    ImageInfo info;
    std::string error;
    // The same source is used for the header and then for the frame, so reading the header must
    // not spoil the later call.
    ASSERT_TRUE(PngReadInfo(*source, info, error)) << error;
    EXPECT_EQ(info.width, 65535u);
    EXPECT_EQ(info.height, 65535u);

    VectorTarget target(uint64_t{1} << 30);
    EXPECT_FALSE(PngReadFrame(*source, target, info, error));
    // The whole message is compared, not a part of it. With asked at 1 below, the reader is shown
    // to give up after one refusal and not to try again.
    EXPECT_EQ(error, "not enough memory for 65535 x 65535");
    EXPECT_EQ(target.asked, 1);
    EXPECT_EQ(target.askedWidth, 65535u);
    EXPECT_EQ(target.askedHeight, 65535u);
}

// ---- id maps

struct IdRead {
    bool ok;
    std::string error;
    std::vector<uint16_t> ids;
};

IdRead ReadIds(const Bytes& file, IdPass pass, uint32_t width, uint32_t height) {
    const std::unique_ptr<ByteSource> source = MemorySource(file.data(), file.size());
    IdRead r;
    const size_t count = size_t{width} * height;
    if (pass == IdPass::Object) {
        // The value filled in shows which ids were written. The test of refused maps expects to
        // find it still in all of them.
        r.ids.assign(count, 0xABCD);
        r.ok = PngReadIdMap(*source, pass, width, height, r.ids.data(), r.error);
    } else {
        // Material ids are bytes while object ids are 16-bit, and the pass tells the reader which
        // kind the buffer holds. They are widened afterwards so that both kinds compare with the
        // same vector type.
        std::vector<uint8_t> ids(count, 0xAB);
        r.ok = PngReadIdMap(*source, pass, width, height, ids.data(), r.error);
        r.ids.assign(ids.begin(), ids.end());
    }
    return r;
}

TEST(PngIdMap, GreyOfEveryDepthAsTheOldReaderGaveIt) {
    for (uint8_t depth : {1, 2, 4, 8, 16})
        for (bool interlaced : {false, true})
            for (bool transparency : {false, true})
                for (IdPass pass : {IdPass::Object, IdPass::Material}) {
                    // At 13 pixels the rows of 1, 2 and 4 bits end inside a byte, and at 1 bit the
                    // second byte has three spare bits. The seed depends on depth and interlacing
                    // alone, so both passes read the same image.
                    Image image = RandomImage(13, 7, kGrey, depth, interlaced, depth * 3 + interlaced);
                    if (transparency) AddTransparency(image, 5);
                    const Bytes file = Encode(image);
                    uint32_t width, height;
                    std::vector<uint16_t> want;
                    // The highest id each kind can hold, 65535 or 255, goes to the libpng side, so
                    // the expected ids are made for the width of the buffer being tested.
                    ASSERT_TRUE(LibpngReadPngIds(file, pass == IdPass::Object ? 65535 : 255, width, height, want));
                    const IdRead got = ReadIds(file, pass, 13, 7);
                    ASSERT_TRUE(got.ok) << got.error;
                    EXPECT_EQ(got.ids, want) << Describe(image) << (pass == IdPass::Object ? ", object" : ", material");
                }
}

TEST(PngIdMap, RefusedFromItsHeaderUnlessGreyAndOfTheFrameSize) {
    struct Case {
        Bytes file;
        uint32_t width, height;
        const char* fault;
    };
    // The mismatch is seen in a 32768 x 32768 header over a few bytes, as in a 5 x 4 one.
    std::vector<Chunk> hugeChunks = Chunks(RandomImage(4, 5, kGrey, 16, false, 3));
    Image hugeHeader;
    hugeHeader.width = hugeHeader.height = 32768, hugeHeader.depth = 1, hugeHeader.colourType = kGrey;
    // Only the header is swapped: the chunks still carry the data of the 4 x 5 image. Had the
    // reader compared sizes after decoding, it would have reported the missing data instead.
    hugeChunks[0].data = HeaderData(hugeHeader);
    for (const Case& c :
         {Case{Encode(RandomImage(4, 5, kGrey, 16, false, 3)), 5, 4, "the id map is 4 x 5 pixels, the frame 5 x 4"},
          Case{File(hugeChunks), 8, 6, "the id map is 32768 x 32768 pixels, the frame 8 x 6"},
          Case{Encode(RandomImage(5, 4, kRgb, 8, false, 3)), 5, 4, "must be grey, one channel (this one is RGB)"},
          Case{Encode(RandomImage(5, 4, kGreyAlpha, 8, false, 3)), 5, 4, "must be grey"},
          Case{Encode(RandomImage(5, 4, kPalette, 2, false, 3)), 5, 4, "must be grey"}}) {
        const IdRead r = ReadIds(c.file, IdPass::Object, c.width, c.height);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.fault), std::string::npos) << r.error;
        // A refused map must leave the caller's buffer as it was; a single changed id would show
        // that decoding had begun.
        EXPECT_TRUE(std::all_of(r.ids.begin(), r.ids.end(), [](uint16_t v) { return v == 0xABCD; }));
    }
}


// ---- writing

std::vector<BMM_Color_64> RandomPixels(uint32_t width, uint32_t height, uint32_t seed) {
    // Smooth gradients with noise and flat patches, so that every filter wins somewhere.
    std::mt19937 random(seed);
    std::vector<BMM_Color_64> pixels(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            BMM_Color_64& p = pixels[size_t{y} * width + x];
            // Blocks of 16 x 8 pixels, one in three of them flat: the block at the origin gives 0
            // and is flat, while the one to its right gives 1 and is noisy.
            const bool flat = (x / 16 + y / 8) % 3 == 0;
            const uint16_t noise = static_cast<uint16_t>(flat ? 0 : random() % 512);
            // Red climbs by 40 a column and green by 300 a row, and both wrap at 65536: without
            // noise, red in column 1639 is 65560 - 65536 = 24. The casts make this wrapping
            // intended, and it gives wide images sudden steps.
            p = {static_cast<uint16_t>(x * 40 + noise), static_cast<uint16_t>(y * 300 + noise),
                 static_cast<uint16_t>(flat ? 1234 : random()), static_cast<uint16_t>(65535 - x - y)};
        }
    return pixels;
}

// A sink that takes a set number of bytes and then fails, like a disk that fills up. Different
// amounts of room make the failure fall in different parts of the file.
class FailingSink final : public ByteSink {
public:
    explicit FailingSink(size_t room) : room_(room) {}
    bool Write(const void*, size_t n) override {
        // A write that does not fit is refused whole, and from then on all writes fail, even small
        // ones that would fit. A writer that ignored the first failure therefore cannot end up
        // reporting success.
        if (failed_ || n > room_) return !(failed_ = true);
        room_ -= n;
        return true;
    }

private:
    size_t room_;
    bool failed_ = false;
};

Bytes Written(bool sixteen, uint32_t width, uint32_t height, const std::vector<BMM_Color_64>& pixels, int level,
              unsigned threads) {
    MemorySink sink;
    WriteOptions options;
    options.pngLevel = level;
    options.threads = threads;
    std::string error;
    // An unexpected failure is recorded here but the bytes written so far are still returned, so
    // callers go on and may show further failures.
    const bool ok = sixteen ? WritePng16(sink, width, height, pixels.data(), options, error)
                            : WritePng8Rgb(sink, width, height, pixels.data(), options, error);
    EXPECT_TRUE(ok) << error;
    return sink.bytes;
}

// Every chunk of a file (the signature skipped), as the maker's chunks.
std::vector<Chunk> Parse(const Bytes& file) {
    std::vector<Chunk> chunks;
    // A chunk takes 12 bytes beside its data, so IHDR at 8 with its 13 bytes leads to the next one
    // at 33. The length is used without a check against the end of the file, so this suits only
    // files the writer has just made.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length =
            uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                          Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += size_t{length} + 12;
    }
    return chunks;
}

Bytes Inflated(const std::vector<Chunk>& chunks) {
    Bytes stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    // Room for 256 MiB of rows, far above the 192120 bytes of the largest image inflated here.
    // uncompress puts the real size in its place and also checks the stream's Adler-32.
    uLongf size = 1 << 28;
    Bytes data(size);
    EXPECT_EQ(uncompress(data.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    data.resize(size);
    return data;
}

struct WriteCase {
    uint32_t width, height;
};

TEST(PngWrite, SixteenBitRgbaDecodesToEverySampleAtEveryLevel) {
    // One strip, several strips (131 rows each), and rows so wide that a strip holds two.
    for (const WriteCase& c : {WriteCase{1, 1}, WriteCase{7, 5}, WriteCase{1000, 300}, WriteCase{65535, 5}}) {
        const std::vector<BMM_Color_64> pixels = RandomPixels(c.width, c.height, c.width);
        for (int level : {0, 1, 3, 6, 9}) {
            const std::string what =
                std::to_string(c.width) + " x " + std::to_string(c.height) + " at level " + std::to_string(level);
            const Bytes file = Written(true, c.width, c.height, pixels, level, 0);
            const Decoded d = Read(file);
            ASSERT_TRUE(d.ok) << what << ": " << d.error;
            EXPECT_EQ(FirstDifference(d.pixels, pixels, c.width), "") << what;
            uint32_t width, height;
            std::vector<BMM_Color_64> oracle;
            // The file is read by libpng as well, so a mistake shared by the reader and the writer
            // here cannot cancel itself out.
            ASSERT_TRUE(LibpngReadPng(file, width, height, oracle)) << what;
            EXPECT_EQ(FirstDifference(oracle, pixels, c.width), "") << what << " through libpng";
        }
    }
}

TEST(PngWrite, EightBitRgbKeepsTheHighBytes) {
    const std::vector<BMM_Color_64> pixels = RandomPixels(1000, 300, 5);
    const Decoded d = Read(Written(false, 1000, 300, pixels, 6, 0));
    ASSERT_TRUE(d.ok) << d.error;
    std::vector<BMM_Color_64> want = pixels;
    // The high byte is kept without rounding and comes back repeated in both bytes: 0x12FF is
    // written as 0x12 and read as 0x1212, since multiplying by 257 copies a byte into both halves.
    // RGB has no alpha, so the reader gives full opacity.
    for (BMM_Color_64& p : want)
        p = {static_cast<uint16_t>((p.r >> 8) * 257), static_cast<uint16_t>((p.g >> 8) * 257),
             static_cast<uint16_t>((p.b >> 8) * 257), 65535};
    EXPECT_EQ(FirstDifference(d.pixels, want, 1000), "");
}

// The strips are the same whatever the number of threads, so the file is too.
TEST(PngWrite, TheFileDoesNotDependOnTheThreads) {
    const std::vector<BMM_Color_64> pixels = RandomPixels(1000, 300, 9);
    const Bytes one = Written(true, 1000, 300, pixels, 6, 1);
    EXPECT_EQ(Written(true, 1000, 300, pixels, 6, 3), one);
    EXPECT_EQ(Written(true, 1000, 300, pixels, 6, 0), one);
    const std::vector<Chunk> chunks = Parse(one);
    // One IDAT chunk is expected for each strip: 300 rows make strips of 131, 131 and 38.
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; }), 3);
}

// Each row takes the filter libpng's writer picks: the least sum of the filtered bytes read as signed
// values, the first of equals.
TEST(PngWrite, EachRowTakesTheFilterOfLeastSignedSum) {
    for (bool sixteen : {true, false}) {
        const uint32_t width = 200, height = 120;
        const std::vector<BMM_Color_64> pixels = RandomPixels(width, height, 11);
        const Bytes data = Inflated(Parse(Written(sixteen, width, height, pixels, 6, 0)));
        Image image;
        image.width = width, image.height = height, image.depth = sixteen ? 16 : 8;
        image.colourType = sixteen ? kRgba : kRgb;
        for (const BMM_Color_64& p : pixels) {
            if (sixteen) image.samples.insert(image.samples.end(), {p.r, p.g, p.b, p.a});
            else
                image.samples.insert(image.samples.end(),
                                     {static_cast<uint16_t>(p.r >> 8), static_cast<uint16_t>(p.g >> 8),
                                      static_cast<uint16_t>(p.b >> 8)});
        }
        Bytes candidates[5];
        // The whole image is filtered five times, once with each type. Filters work on the
        // unfiltered row above, so a row's candidate does not depend on what was chosen for other
        // rows, and the rows can be compared one by one.
        for (int filter = 0; filter < 5; ++filter) candidates[filter] = ImageData(image, filter);
        // A row with its filter byte: 200 x 8 + 1 = 1601 bytes at 16-bit RGBA and 200 x 3 + 1 =
        // 601 at 8-bit RGB.
        const size_t row = candidates[0].size() / height;
        ASSERT_EQ(data.size(), candidates[0].size());
        int used[5] = {};
        for (uint32_t y = 0; y < height; ++y) {
            const auto sum = [&](int filter) {
                uint64_t total = 0;
                // Starts one byte into the row, since the filter byte itself is not part of the
                // sum.
                for (size_t i = y * row + 1; i < (y + 1) * row; ++i) {
                    const uint8_t v = candidates[filter][i];
                    // The size of the byte read as a signed value: 3 counts 3, 0xFF counts 1 and
                    // 0x80 counts 128.
                    total += v < 128 ? v : 256 - v;
                }
                return total;
            };
            const uint8_t chosen = data[y * row];
            // Stops the test before an unknown type is used as an index into the arrays of five
            // below.
            ASSERT_LE(chosen, 4) << "row " << y;
            ++used[chosen];
            EXPECT_TRUE(
                std::equal(data.begin() + y * row, data.begin() + (y + 1) * row, candidates[chosen].begin() + y * row))
                << "row " << y;
            for (int filter = 0; filter < 5; ++filter) {
                if (filter < chosen) {
                    // Filters with a lower number must be strictly worse, while higher ones may be
                    // equal. Together the two checks settle ties: if types 1 and 3 share the least
                    // sum, only 1 passes.
                    EXPECT_GT(sum(filter), sum(chosen)) << "row " << y << ", filter " << filter;
                } else if (filter > chosen) {
                    EXPECT_GE(sum(filter), sum(chosen)) << "row " << y << ", filter " << filter;
                }
            }
        }
        // Flat patches, gradients and noise: more than one filter wins.
        EXPECT_GT(std::count_if(std::begin(used), std::end(used), [](int n) { return n > 0; }), 1);
    }
}

TEST(PngWrite, FailuresAreReported) {
    const std::vector<BMM_Color_64> pixels = RandomPixels(1000, 300, 3);
    WriteOptions options;
    std::string error;
    // The size of the good file is measured first, so that half of it and all but its last byte
    // are meaningful places to fail.
    const size_t size = Written(true, 1000, 300, pixels, options.pngLevel, 0).size();
    // In the header, in the first strip, in a later one, and in the end chunk.
    for (size_t room : {size_t{0}, size_t{40}, size / 2, size - 1}) {
        FailingSink sink(room);
        EXPECT_FALSE(WritePng16(sink, 1000, 300, pixels.data(), options, error)) << room;
        // The message is the same wherever the writing breaks off, also when the failure meets a
        // strip compressed on another thread.
        EXPECT_EQ(error, "cannot write the file");
    }
    MemorySink sink;
    options.pngLevel = 10;
    EXPECT_FALSE(WritePng16(sink, 1000, 300, pixels.data(), options, error));
    EXPECT_EQ(error, "the PNG compression level is 10; it is 0 to 9");
    options.pngLevel = 6;
    // A width of 0 and one of 65536, just past the largest side of 65535, must both be refused.
    // The level is put back to a valid value first, so that it cannot be the reason.
    EXPECT_FALSE(WritePng16(sink, 0, 300, pixels.data(), options, error));
    EXPECT_FALSE(WritePng8Rgb(sink, 65536, 1, pixels.data(), options, error));
}

}  // namespace
