// PNG through the module: every stored form written again as it was read, the ancillary chunks kept,
// the nearest form that holds a filtered frame when the kept one cannot, and the job's colour changes.
#include "colour.h"
#include "png_codec.h"
#include "png_kept.h"
#include "png_maker.h"
#include "png_oracle.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <tuple>

namespace {

using namespace png_maker;

// The module asks for Pixels with the image's size and decodes into the returned block; null from
// the id getters means that this target has no id channels. ReadPng moves pixels out afterwards,
// so a Frame serves for one read.
class Frame final : public FrameTarget {
public:
    BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
        pixels.assign(size_t{width} * height, BMM_Color_64{});
        return pixels.data();
    }
    uint16_t* ObjectIds() override { return nullptr; }
    uint8_t* MaterialIds() override { return nullptr; }
    std::vector<BMM_Color_64> pixels;
};

struct Read {
    ImageInfo info;
    std::unique_ptr<KeptFile> kept;
    std::vector<BMM_Color_64> pixels;
    // The cast is unchecked: kept has to come from a read by kPngModule. The Read that
    // WriteDefault builds has a null kept and must not be asked.
    const KeptPng& Png() const { return static_cast<const KeptPng&>(*kept); }
};

Read ReadPng(const Bytes& file) {
    const std::unique_ptr<ByteSource> source = MemorySource(file.data(), file.size());
    Frame frame;
    Read r;
    std::string error;
    EXPECT_TRUE(kPngModule.read(*source, ReadRequest{}, frame, r.info, r.kept, error)) << error;
    r.pixels = std::move(frame.pixels);
    return r;
}

struct Written {
    Bytes file;
    std::vector<std::string> notes;
};

// Writes a frame, filtered or not, with the file it was read from as the model: kept carries the
// stored form and the chunks. The job holds bare pointers into input, pixels and w.notes, which
// must live until write returns, and pixels needs input's width times height entries.
Written WritePng(const Read& input, const std::vector<BMM_Color_64>& pixels, Transfer transfer = Transfer::None,
                 AlphaChange alpha = AlphaChange::None) {
    WriteJob job;
    job.width = input.info.width, job.height = input.info.height;
    job.pixels = pixels.data();
    job.kept = input.kept.get();
    job.transfer = transfer, job.alpha = alpha;
    Written w;
    job.notes = &w.notes;
    MemorySink sink;
    std::string error;
    EXPECT_TRUE(kPngModule.write(sink, job, WriteOptions{}, error)) << error;
    w.file = std::move(sink.bytes);
    return w;
}

// The 8-byte signature, the length and type of IHDR, and the 4-byte width and height take 24
// bytes, so the bit depth is byte 24 and the colour type byte 25.
std::pair<int, int> DepthAndType(const Bytes& file) { return {file[24], file[25]}; }

bool Same(const std::vector<BMM_Color_64>& a, const std::vector<BMM_Color_64>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].a != b[i].a) return false;
    return true;
}

TEST(PngKept, EveryStoredFormIsWrittenAsItWasRead) {
    uint32_t seed = 3;
    for (const Format& format : AllFormats())
        for (bool interlaced : {false, true})
            for (bool transparency : {false, true}) {
                // PNG forbids tRNS in the colour types that have an alpha channel of their own.
                if (transparency && (format.colourType == kGreyAlpha || format.colourType == kRgba)) continue;
                Image image = RandomImage(13, 9, format.colourType, format.depth, interlaced, ++seed);
                if (transparency && format.colourType == kPalette) image.transparency.assign(2, 77);
                // The transparent grey is stored as a 16-bit number, high byte first, and RGB
                // takes three such numbers, one for each channel. The low bytes come from the
                // image's own samples.
                if (transparency && format.colourType == kGrey)
                    image.transparency = {0, static_cast<uint8_t>(image.samples[4])};
                if (transparency && format.colourType == kRgb)
                    for (int c = 0; c < 3; ++c)
                        image.transparency.insert(image.transparency.end(),
                                                  {0, static_cast<uint8_t>(image.samples[c])});
                const std::string what = "colour type " + std::to_string(format.colourType) + ", " +
                                         std::to_string(format.depth) + " bits" + (interlaced ? ", Adam7" : "") +
                                         (transparency ? ", tRNS" : "");
                const Read input = ReadPng(Encode(image));
                // Palette entries hold 8 bits per sample whatever the width of the index, so a
                // 2-bit palette image still reports 8.
                EXPECT_EQ(input.info.bitsPerSample, format.colourType == kPalette ? 8u : format.depth) << what;
                const Written out = WritePng(input, input.pixels);
                EXPECT_EQ(DepthAndType(out.file), std::make_pair(int{format.depth}, int{format.colourType})) << what;
                EXPECT_TRUE(out.notes.empty()) << what << ": " << out.notes.front();
                EXPECT_TRUE(Same(ReadPng(out.file).pixels, input.pixels)) << what;
                uint32_t width, height;
                std::vector<BMM_Color_64> oracle;
                // libpng decodes the written file as a second opinion, since a mistake made alike
                // in reading and writing would cancel out in the check above. Without a decoded
                // frame the comparison below means nothing, hence the ASSERT.
                ASSERT_TRUE(LibpngReadPng(out.file, width, height, oracle)) << what;
                EXPECT_TRUE(Same(oracle, input.pixels)) << what << " through libpng";
            }
}

Bytes Latin1Text(const char* key, const char* text) {
    // The + 1 takes in the key's terminating zero, which separates key and text in a tEXt chunk;
    // the text itself carries no terminator.
    Bytes data(key, key + std::strlen(key) + 1);
    data.insert(data.end(), text, text + std::strlen(text));
    return data;
}

// The key, its end, compression method 0 and the compressed text, in one block of its final size.
Bytes Compressed(const char* key, const char* text) {
    const Bytes body = Compress(Bytes(text, text + std::strlen(text)));
    const size_t keyLength = std::strlen(key);
    // The vector starts as zeros, so the two bytes after the key are already its end and the
    // method. For "Comment" these are bytes 7 and 8, and the compressed text begins at 9.
    Bytes data(keyLength + 2 + body.size(), 0);
    std::copy(key, key + keyLength, data.begin());
    std::copy(body.begin(), body.end(), data.begin() + static_cast<std::ptrdiff_t>(keyLength + 2));
    return data;
}

Bytes Be32(std::initializer_list<uint32_t> values) {
    Bytes out;
    // Most significant byte first, as PNG and ICC store numbers: 45455 becomes 00 00 B1 8F.
    for (uint32_t v : values)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
    return out;
}

// A small but well-formed RGB display profile: a header and one tag of noise (so that the chunk does
// not compress below what libpng reads of it at once).
Bytes IccProfile() {
    // 128 bytes of header, 4 for the tag count and 12 for one table entry make 144; the tag's 128
    // bytes follow. The offset and length in the table below repeat these numbers and have to
    // change with them.
    Bytes p(144 + 128, 0);
    const Bytes size = Be32({static_cast<uint32_t>(p.size())});
    std::copy(size.begin(), size.end(), p.begin());
    std::memcpy(&p[8], "\x02\x10\x00\x00", 4);  // version 2.1
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], "RGB ", 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    const Bytes white = Be32({0xF6D6, 0x10000, 0xD32D});  // D50, as the format requires
    std::copy(white.begin(), white.end(), p.begin() + 68);
    const Bytes table = Be32({1, 0x63707274 /* cprt */, 144, 128});
    std::copy(table.begin(), table.end(), p.begin() + 128);
    for (size_t i = 144; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7919 >> 3);
    return p;
}

Bytes IccChunk() {
    // "screen" ends with the first zero; the second is the compression method, and the compressed
    // profile follows.
    Bytes data = {'s', 'c', 'r', 'e', 'e', 'n', 0, 0};
    const Bytes body = Compress(IccProfile());
    data.insert(data.end(), body.begin(), body.end());
    return data;
}

TEST(PngKept, AncillaryChunksAreWrittenAgain) {
    const Image image = RandomImage(6, 4, kRgb, 8, false, 5);
    std::vector<Chunk> withSrgb = Chunks(image);
    // IHDR has to stay first, and these chunks must come before the image data, hence begin() + 1.
    // gAMA and cHRM hold values times 100000, so 45455 stands for 0.45455; the pHYs density 0x0B13
    // is 2835 pixels per metre.
    withSrgb.insert(withSrgb.begin() + 1, {{"sRGB", {1}},
                                           {"gAMA", Be32({45455})},
                                           {"cHRM", Be32({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})},
                                           {"pHYs", Bytes{0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}}});
    // Placed after the image data and in front of IEND, so reading has to go on past the pixels to
    // find these texts. The two zeros after the end of the iTXt key mark its text as uncompressed;
    // language, translated key and UTF-8 text follow.
    withSrgb.insert(withSrgb.end() - 1, {{"tEXt", Latin1Text("Title", "after the data")},
                                         {"zTXt", Compressed("Comment", "squeezed")},
                                         {"iTXt", Bytes{'A', 'u', 't', 'h', 'o', 'r', 0,   0, 0,   'f',  'r',
                                                        0,   'A', 'u', 't', 'e', 'u', 'r', 0, 'M', 0xC3, 0xA9}}});
    std::vector<Chunk> withIcc = Chunks(image);
    // iCCP goes into a second file because PNG advises against having it together with sRGB.
    withIcc.insert(withIcc.begin() + 1, {{"iCCP", IccChunk()}, {"tEXt", Latin1Text("Software", "test")}});
    for (const std::vector<Chunk>& chunks : {withSrgb, withIcc}) {
        const Read input = ReadPng(File(chunks));
        const KeptPng& in = input.Png();
        const Read again = ReadPng(WritePng(input, input.pixels).file);
        const KeptPng& out = again.Png();
        ASSERT_EQ(out.texts.size(), in.texts.size());
        for (size_t i = 0; i < in.texts.size(); ++i) {
            EXPECT_EQ(out.texts[i].key, in.texts[i].key);
            EXPECT_EQ(out.texts[i].text, in.texts[i].text);
            EXPECT_EQ(out.texts[i].compression, in.texts[i].compression);
            EXPECT_EQ(out.texts[i].language, in.texts[i].language);
            EXPECT_EQ(out.texts[i].translatedKey, in.texts[i].translatedKey);
        }
        EXPECT_EQ(std::make_tuple(out.hasGamma, out.gamma, out.hasSrgb, out.srgbIntent, out.hasPhys, out.physX,
                                  out.physUnit),
                  std::make_tuple(in.hasGamma, in.gamma, in.hasSrgb, in.srgbIntent, in.hasPhys, in.physX, in.physUnit));
        EXPECT_EQ(out.hasChrm, in.hasChrm);
        EXPECT_TRUE(std::equal(std::begin(out.chrm), std::end(out.chrm), std::begin(in.chrm)));
        EXPECT_EQ(out.hasIcc, in.hasIcc);
        EXPECT_EQ(out.icc, in.icc);
    }
    // The loop compares two reads with each other and would also pass if both had kept nothing, so
    // the chunks are checked here against what was put in: one text each from tEXt, zTXt and iTXt.
    EXPECT_EQ(ReadPng(File(withSrgb)).Png().texts.size(), 3u);
    EXPECT_TRUE(ReadPng(File(withSrgb)).Png().hasChrm);
    EXPECT_EQ(ReadPng(File(withIcc)).Png().icc, IccProfile());
}

// What the filter did to a frame, and the form the file is written in then.
// PLTE and tRNS may hold more entries than the depth can index (readers take such files); what no
// pixel can name is not written again, since libpng writes no palette longer than 2^depth.
TEST(PngKept, APaletteLongerThanItsDepthIndexesIsWrittenAsFarAsItReaches) {
    for (const uint8_t depth : {1, 2, 4}) {
        Image image = RandomImage(7, 3, kPalette, depth, depth == 2, depth);
        // Fills up to 40 entries of three bytes, more than the 2, 4 or 16 that 1, 2 or 4 bits can
        // index. tRNS gets 40 alphas as well.
        for (size_t i = image.palette.size(); i < 3 * 40; ++i) image.palette.push_back(static_cast<uint8_t>(i * 7));
        image.transparency.assign(40, 200);
        const Read input = ReadPng(Encode(image));
        const Written out = WritePng(input, input.pixels);
        const std::string what = std::to_string(depth) + " bits";
        EXPECT_EQ(DepthAndType(out.file), std::make_pair(int{depth}, int{kPalette})) << what;
        EXPECT_TRUE(Same(ReadPng(out.file).pixels, input.pixels)) << what;
        uint32_t width, height;
        std::vector<BMM_Color_64> oracle;
        ASSERT_TRUE(LibpngReadPng(out.file, width, height, oracle)) << what;
        EXPECT_TRUE(Same(oracle, input.pixels)) << what << " through libpng";
    }
}

struct FormCase {
    const char* name;
    Image image;
    std::function<void(std::vector<BMM_Color_64>&)> filter;
    std::pair<int, int> depthAndType;
    const char* note;  // part of the one note, or empty for none
};

Image Palette4() {
    Image image = RandomImage(8, 5, kPalette, 4, false, 8);
    image.transparency.assign(3, 0);
    return image;
}

Image KeyedGrey() {
    Image image = RandomImage(8, 5, kGrey, 8, false, 8);
    // The key equals the first sample, so at least one pixel reads as transparent.
    image.transparency = {0, static_cast<uint8_t>(image.samples[0])};
    return image;
}

TEST(PngKept, AFormThatCannotHoldTheFilteredFrameGivesWayToTheNearestThatCan) {
    // An alpha strictly between 0 and 65535 cannot be expressed by a key colour, so even a keyed
    // grey has to gain an alpha channel.
    const auto translucent = [](std::vector<BMM_Color_64>& p) { p[3].a = 30000; };
    // Flipping bits always makes red differ from green, so the pixel is no longer grey. With 8-bit
    // input red stays a multiple of 257 (0x1212 becomes 0x9292), so 8 bits still hold it.
    const auto reddened = [](std::vector<BMM_Color_64>& p) { p[5].r = static_cast<uint16_t>(p[5].g ^ 0x8080); };
    // 1234 * 257 % 65535 is 54998, or 214 * 257, and the 1 puts the value just off that level. The
    // 2-bit levels are multiples of 21845, so 8 bits are needed, and there the value rounds back
    // to 54998.
    const auto fine = [](std::vector<BMM_Color_64>& p) { p[2].r = p[2].g = p[2].b = 1234 * 257 % 65535 + 1; };
    // Two pixels change places, not two palette entries, so each colour is still in the palette
    // and the form can stay.
    const auto swapPalette = [](std::vector<BMM_Color_64>& p) { std::swap(p[0], p[1]); };
    for (const FormCase& c : {
             FormCase{"opaque RGB stays RGB", RandomImage(8, 5, kRgb, 8, false, 1), [](auto&) {}, {8, kRgb}, ""},
             FormCase{
                 "RGB made translucent", RandomImage(8, 5, kRgb, 8, false, 1), translucent, {8, kRgba}, "alpha added"},
             FormCase{"16-bit grey made translucent",
                      RandomImage(8, 5, kGrey, 16, false, 1),
                      translucent,
                      {16, kGreyAlpha},
                      "alpha added"},
             FormCase{
                 "grey given colour", RandomImage(8, 5, kGrey, 8, false, 1), reddened, {8, kRgb}, "written as RGB"},
             FormCase{"2-bit grey given a value between its levels",
                      RandomImage(8, 5, kGrey, 2, false, 1),
                      fine,
                      {8, kGrey},
                      "8 bits"},
             FormCase{"palette colours moved stay a palette", Palette4(), swapPalette, {4, kPalette}, ""},
             FormCase{"a colour not in the palette", Palette4(), reddened, {8, kRgba}, "not all in the palette"},
             FormCase{"a keyed grey kept keyed", KeyedGrey(), swapPalette, {8, kGrey}, ""},
             FormCase{"a keyed grey made translucent", KeyedGrey(), translucent, {8, kGreyAlpha}, "alpha added"},
         }) {
        const Read input = ReadPng(Encode(c.image));
        std::vector<BMM_Color_64> pixels = input.pixels;
        c.filter(pixels);
        const Written out = WritePng(input, pixels);
        EXPECT_EQ(DepthAndType(out.file), c.depthAndType) << c.name;
        if (*c.note) {
            ASSERT_EQ(out.notes.size(), 1u) << c.name;
            EXPECT_NE(out.notes[0].find(c.note), std::string::npos) << c.name << ": " << out.notes[0];
        } else {
            EXPECT_TRUE(out.notes.empty()) << c.name << ": " << out.notes.front();
        }
        std::vector<BMM_Color_64> want = pixels;
        // Files of 8 bits or less return the nearest multiple of 257: for alpha 30000, (30000 +
        // 128) / 257 gives 117, and 117 * 257 is 30069. At 16 bits the pixels must return exactly.
        if (c.depthAndType.first <= 8)
            for (BMM_Color_64& p : want)
                for (uint16_t* s : {&p.r, &p.g, &p.b, &p.a}) *s = static_cast<uint16_t>((*s + 128) / 257 * 257);
        EXPECT_TRUE(Same(ReadPng(out.file).pixels, want)) << c.name;
    }
}

Written WriteDefault(const std::vector<BMM_Color_64>& pixels, uint32_t width, unsigned inputBits, Transfer transfer,
                     AlphaChange alpha) {
    // This Read only carries the size. job.kept is not set, so the writer has no stored form to
    // follow and goes by inputBits. pixels must fill whole rows, and width must not be 0.
    Read none;
    none.info.width = width, none.info.height = static_cast<uint32_t>(pixels.size() / width);
    WriteJob job;
    Written w;
    job.width = none.info.width, job.height = none.info.height, job.pixels = pixels.data();
    job.inputBits = inputBits, job.transfer = transfer, job.alpha = alpha, job.notes = &w.notes;
    MemorySink sink;
    std::string error;
    EXPECT_TRUE(kPngModule.write(sink, job, WriteOptions{}, error)) << error;
    w.file = std::move(sink.bytes);
    return w;
}

TEST(PngKept, WithoutAKeptPngTheFrameIsRgbaAtTheInputsDepthThroughTheTransfer) {
    const std::vector<BMM_Color_64> pixels = {{0, 1000, 30000, 65535}, {65535, 20000, 40000, 32768}};
    EXPECT_EQ(DepthAndType(WriteDefault(pixels, 2, 16, Transfer::None, AlphaChange::None).file),
              std::make_pair(16, int{kRgba}));
    EXPECT_EQ(DepthAndType(WriteDefault(pixels, 2, 8, Transfer::None, AlphaChange::None).file),
              std::make_pair(8, int{kRgba}));
    const Read encoded = ReadPng(WriteDefault(pixels, 2, 16, Transfer::EncodeSrgb, AlphaChange::None).file);
    EXPECT_EQ(encoded.pixels[0].g, Linear16ToSrgb16(1000));
    EXPECT_EQ(encoded.pixels[1].b, Linear16ToSrgb16(40000));
    // The sRGB curve applies to the colours only; alpha is written as it was.
    EXPECT_EQ(encoded.pixels[1].a, 32768);
    const Read straight = ReadPng(WriteDefault(pixels, 2, 16, Transfer::None, AlphaChange::Unpremultiply).file);
    // This pixel has alpha 65535, so dividing by it changes nothing.
    EXPECT_EQ(straight.pixels[0].b, 30000);
    EXPECT_EQ(straight.pixels[1].g, 39999);  // 20000 / (32768 / 65535), rounded
    EXPECT_EQ(straight.pixels[1].r, 65535);  // clamped
}

}  // namespace
