// The image libraries built for the target: each writes a small picture to memory and reads it back.
#include <gtest/gtest.h>

#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Neither side is a multiple of 8, so block and strip codecs also meet partial units at the edges:
// 37 is four blocks and 5 columns, 21 is two blocks and 5 rows.
constexpr int kWidth = 37;
constexpr int kHeight = 21;

// A smooth gradient with some texture: lossy codecs keep it close, lossless ones exactly.
uint8_t sample(int x, int y, int channel) {
    // The sum wraps at 256, which puts sharp steps into the gradient. For x 10, y 3, channel 1 it
    // is 50 + 27 + 60 + 1 = 138; for x 36, y 20, channel 2 it is 480, stored as 224.
    return static_cast<uint8_t>((x * 5 + y * 9 + channel * 60 + ((x ^ y) & 3)) & 0xff);
}

// ---- OpenEXR through its stream classes, over one growing buffer.
class MemoryStream : public Imf::OStream, public Imf::IStream {
public:
    MemoryStream() : Imf::OStream("memory"), Imf::IStream("memory") {}
    void write(const char c[], int n) override {
        // Grows the buffer only when the write passes its end. A write after seeking back
        // overwrites in place, which OpenEXR needs to fill in its line offset table once the
        // pixels are written.
        if (position_ + n > bytes_.size()) bytes_.resize(position_ + n);
        std::memcpy(bytes_.data() + position_, c, n);
        position_ += n;
    }
    bool read(char c[], int n) override {
        // OpenEXR expects an exception when fewer than n bytes remain, and a false result once the
        // read has reached the last byte.
        if (position_ + n > bytes_.size()) throw std::runtime_error("read past the end");
        std::memcpy(c, bytes_.data() + position_, n);
        position_ += n;
        return position_ < bytes_.size();
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t pos) override { position_ = pos; }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t pos) override { position_ = pos; }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<char> bytes_;
    // One position serves both directions, so a reader must seek to 0 after writing. Seeking
    // checks nothing: a read beyond the end throws, and a write there fills the gap with zeros.
    uint64_t position_ = 0;
};

struct ExrCase {
    Imf::Compression compression;
    // The largest absolute difference allowed, on a scale where the samples run from 0 to 1; 0
    // demands exact equality.
    float tolerance;  // of the colour channels; alpha is always lossless
};

class OpenExrRoundTrip : public testing::TestWithParam<ExrCase> {};

TEST_P(OpenExrRoundTrip, KeepsPixelsAndCompression) {
    const ExrCase c = GetParam();
    // The setting is global to the process and must come before the files are constructed, since
    // they take their thread count from it by default.
    Imf::setGlobalThreadCount(4);  // IlmThread's pool under Wine
    // The source is kept as half floats, the type the file stores, so rounding from float happens
    // before the comparison and does not count as codec error.
    std::vector<Imf::Rgba> pixels(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels[y * kWidth + x] = Imf::Rgba(sample(x, y, 0) / 255.f, sample(x, y, 1) / 255.f,
                                               sample(x, y, 2) / 255.f, sample(x, y, 3) / 255.f);
    MemoryStream stream;
    {
        // The inner scope matters: the destructor of the output file completes the offset table,
        // and the stream is not a finished file until then.
        Imf::Header header(kWidth, kHeight);
        header.compression() = c.compression;
        Imf::RgbaOutputFile out(stream, header, Imf::WRITE_RGBA);
        // The strides are counted in pixels, 1 along x and kWidth along y.
        out.setFrameBuffer(pixels.data(), 1, kWidth);
        out.writePixels(kHeight);
    }
    ASSERT_GT(stream.size(), 0u);
    stream.seekg(0);
    Imf::RgbaInputFile in(stream);
    EXPECT_EQ(in.header().compression(), c.compression);
    const Imath::Box2i window = in.dataWindow();
    // The window's bounds are inclusive, hence the + 1: columns 0 to 36 make 37.
    ASSERT_EQ(window.max.x - window.min.x + 1, kWidth);
    ASSERT_EQ(window.max.y - window.min.y + 1, kHeight);
    std::vector<Imf::Rgba> back(kWidth * kHeight);
    in.setFrameBuffer(back.data(), 1, kWidth);
    in.readPixels(window.min.y, window.max.y);
    float worst = 0;
    for (size_t i = 0; i < back.size(); ++i) {
        worst = std::max({worst, std::fabs(back[i].r - pixels[i].r), std::fabs(back[i].g - pixels[i].g),
                          std::fabs(back[i].b - pixels[i].b)});
        // An assertion, so that a broken alpha channel stops at the first bad pixel instead of
        // reporting up to 777.
        ASSERT_EQ(static_cast<float>(back[i].a), static_cast<float>(pixels[i].a)) << "pixel " << i;
    }
    EXPECT_LE(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Codecs, OpenExrRoundTrip,
                         testing::Values(ExrCase{Imf::PIZ_COMPRESSION, 0.f}, ExrCase{Imf::ZIP_COMPRESSION, 0.f},
                                         ExrCase{Imf::DWAA_COMPRESSION, 0.06f}),
                         [](const auto& info) {
                             // A further codec needs its own case. The default would name it Dwaa
                             // a second time, and googletest rejects duplicate names.
                             switch (info.param.compression) {
                                 case Imf::PIZ_COMPRESSION: return std::string("Piz");
                                 case Imf::ZIP_COMPRESSION: return std::string("Zip");
                                 default: return std::string("Dwaa");
                             }
                         });

// ---- libpng's simplified API, 8 and 16 bits a sample.
TEST(LibPng, RoundTripsRgbaInMemory) {
    for (bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
        const int bytes = sixteen ? 2 : 1;
        std::vector<uint8_t> pixels(kWidth * kHeight * 4 * bytes);
        for (int i = 0; i < kWidth * kHeight * 4; ++i) {
            // Splits the flat index into pixel and channel. Index 150 is pixel 37, channel 2,
            // which is x 0, y 1.
            const uint8_t v = sample(i / 4 % kWidth, i / 4 / kWidth, i % 4);
            // Linear formats with alpha are premultiplied on the way: opaque keeps the colours exact.
            const uint16_t wide = i % 4 == 3 ? 0xffff : static_cast<uint16_t>(v * 257 + 3);
            // The factor 257 repeats v in both bytes and the 3 makes them differ, so swapped bytes
            // would be noticed: v 1 gives 0x0104. At v 255 the sum of 65538 wraps to 2.
            if (sixteen) reinterpret_cast<uint16_t*>(pixels.data())[i] = wide;
            else pixels[i] = v;
        }
        // libpng requires the structure to be zeroed and its version set before any call.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = sixteen ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // Writes nothing and only measures, leaving the byte count in size. It is a macro that
        // takes image and size themselves, not their addresses. The row stride of 0 means tightly
        // packed rows.
        ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr)) << image.message;
        std::vector<uint8_t> file(size);
        // Here size goes in as the capacity of the buffer and comes out as the bytes written.
        ASSERT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr));
        png_image_free(&image);

        png_image read{};
        read.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&read, file.data(), size)) << read.message;
        EXPECT_EQ(read.width, static_cast<uint32_t>(kWidth));
        EXPECT_EQ(read.height, static_cast<uint32_t>(kHeight));
        // Must be set between the two read calls: the first fills in the file's own format, and
        // both PNG_IMAGE_SIZE and the conversion in the second follow this field. The second call
        // also releases what the first allocated.
        read.format = image.format;
        std::vector<uint8_t> back(PNG_IMAGE_SIZE(read));
        ASSERT_TRUE(png_image_finish_read(&read, nullptr, back.data(), 0, nullptr)) << read.message;
        EXPECT_EQ(back, pixels);
    }
}

// ---- libjpeg's API with its memory source and destination.
TEST(LibJpeg, RoundTripsRgbCloseToTheOriginal) {
    std::vector<uint8_t> pixels(kWidth * kHeight * 3);
    for (int i = 0; i < kWidth * kHeight * 3; ++i) pixels[i] = sample(i / 3 % kWidth, i / 3 / kWidth, i % 3);

    jpeg_error_mgr errors;
    jpeg_compress_struct out{};
    // The error manager has to be in place before the create call, which can already report
    // through it. The standard handler ends the process on a fatal error, so the calls below
    // return only if they succeeded.
    out.err = jpeg_std_error(&errors);
    jpeg_create_compress(&out);
    unsigned char* file = nullptr;
    unsigned long size = 0;
    // Starting from a null pointer and size 0, libjpeg allocates the buffer itself and sets both
    // variables when compression finishes. The caller owns the result and releases it with free.
    jpeg_mem_dest(&out, &file, &size);
    out.image_width = kWidth;
    out.image_height = kHeight;
    out.input_components = 3;
    out.in_color_space = JCS_RGB;
    // Reads in_color_space, so that comes first, and resets the other parameters, so quality and
    // sampling must follow.
    jpeg_set_defaults(&out);
    jpeg_set_quality(&out, 98, TRUE);
    // The defaults sample the first component 2 by 2 and the others 1 by 1; lowering the first
    // makes all three equal.
    out.comp_info[0].h_samp_factor = out.comp_info[0].v_samp_factor = 1;  // 4:4:4: the gradients' wraps stay sharp
    jpeg_start_compress(&out, TRUE);
    while (out.next_scanline < out.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines, so the loop has no counter of its
        // own.
        JSAMPROW row = pixels.data() + out.next_scanline * kWidth * 3;
        jpeg_write_scanlines(&out, &row, 1);
    }
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);
    ASSERT_GT(size, 0u);

    jpeg_decompress_struct in{};
    in.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, file, size);
    ASSERT_EQ(jpeg_read_header(&in, TRUE), JPEG_HEADER_OK);
    // Belongs between reading the header, which picks a default colour space, and starting
    // decompression, which fixes the output layout.
    in.out_color_space = JCS_RGB;
    jpeg_start_decompress(&in);
    ASSERT_EQ(in.output_width, static_cast<unsigned>(kWidth));
    ASSERT_EQ(in.output_height, static_cast<unsigned>(kHeight));
    ASSERT_EQ(in.output_components, 3);
    std::vector<uint8_t> back(pixels.size());
    while (in.output_scanline < in.output_height) {
        JSAMPROW row = back.data() + in.output_scanline * kWidth * 3;
        jpeg_read_scanlines(&in, &row, 1);
    }
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    // Only now, because jpeg_mem_src reads from this buffer without copying it.
    free(file);
    double error = 0;
    // The bytes are promoted to int before subtracting, so negative differences survive. The limit
    // is on the mean: over 2331 samples the total must stay below 4662.
    for (size_t i = 0; i < back.size(); ++i) error += std::abs(back[i] - pixels[i]);
    EXPECT_LT(error / back.size(), 2.0);
}

// ---- libtiff over client procedures on a buffer.
struct TiffBuffer {
    std::vector<uint8_t> bytes;
    // Shared by reading and writing, and moved by tiff_seek.
    toff_t position = 0;
};

tmsize_t tiff_read(thandle_t h, void* data, tmsize_t n) {
    auto* b = static_cast<TiffBuffer*>(h);
    // Zero at or beyond the end, where the unsigned subtraction would wrap. With 100 bytes and
    // position 90, a request for 20 returns 10, and libtiff sees the short count.
    const tmsize_t left = b->position < b->bytes.size() ? static_cast<tmsize_t>(b->bytes.size() - b->position) : 0;
    n = std::min(n, left);
    std::memcpy(data, b->bytes.data() + b->position, n);
    b->position += n;
    return n;
}
tmsize_t tiff_write(thandle_t h, void* data, tmsize_t n) {
    auto* b = static_cast<TiffBuffer*>(h);
    if (b->position + n > b->bytes.size()) b->bytes.resize(b->position + n);
    std::memcpy(b->bytes.data() + b->position, data, n);
    b->position += n;
    return n;
}
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    auto* b = static_cast<TiffBuffer*>(h);
    // The position may land beyond the end without growing the buffer; a later write fills the gap
    // with zeros.
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->position : b->bytes.size();
    b->position = base + offset;
    return b->position;
}
// Nothing to release: the TiffBuffer belongs to the test and has to outlive TIFFClose to be read
// back.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffBuffer*>(h)->bytes.size(); }

TIFF* tiff_open(TiffBuffer& buffer, const char* mode) {
    // Without map procedures libtiff cannot map the file and goes through tiff_read instead.
    return TIFFClientOpen("memory", mode, &buffer, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, nullptr,
                          nullptr);
}

class LibTiffRoundTrip : public testing::TestWithParam<uint16_t> {};

TEST_P(LibTiffRoundTrip, KeepsRgbExactly) {
    const uint16_t compression = GetParam();
    ASSERT_TRUE(TIFFIsCODECConfigured(compression));
    std::vector<uint8_t> pixels(kWidth * kHeight * 3);
    for (int i = 0; i < kWidth * kHeight * 3; ++i) pixels[i] = sample(i / 3 % kWidth, i / 3 / kWidth, i % 3);
    TiffBuffer buffer;
    TIFF* out = tiff_open(buffer, "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    // Has to follow the compression tag, since the predictor tag is known to libtiff only once the
    // LZW or Deflate codec is selected.
    TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The 21 rows make strips of 8, 8 and 5, so a short last strip is covered.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 8);
    for (int y = 0; y < kHeight; ++y) {
        // The predictor encodes the caller's row in place: give it a copy.
        std::vector<uint8_t> row(pixels.begin() + y * kWidth * 3, pixels.begin() + (y + 1) * kWidth * 3);
        ASSERT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
    }
    // Flushes the last strip and writes the directory, without which the buffer cannot be opened
    // for reading.
    TIFFClose(out);

    buffer.position = 0;
    TIFF* in = tiff_open(buffer, "r");
    ASSERT_NE(in, nullptr);
    // TIFFGetField writes through untyped pointers, so each variable must have exactly the tag's
    // type: 16 bits for the compression, 32 for the dimensions.
    uint16_t stored = 0;
    uint32_t width = 0, height = 0;
    TIFFGetField(in, TIFFTAG_COMPRESSION, &stored);
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    EXPECT_EQ(stored, compression);
    ASSERT_EQ(width, static_cast<uint32_t>(kWidth));
    ASSERT_EQ(height, static_cast<uint32_t>(kHeight));
    std::vector<uint8_t> back(pixels.size());
    // Rows are read in ascending order because a compressed strip is decoded from its start
    // onwards.
    for (int y = 0; y < kHeight; ++y) ASSERT_EQ(TIFFReadScanline(in, back.data() + y * kWidth * 3, y, 0), 1);
    TIFFClose(in);
    EXPECT_EQ(back, pixels);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LibTiffRoundTrip, testing::Values(COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE),
                         [](const auto& info) {
                             // Every value other than LZW is named Deflate, so a third codec needs
                             // a name of its own.
                             return std::string(info.param == COMPRESSION_LZW ? "Lzw" : "Deflate");
                         });

}  // namespace
