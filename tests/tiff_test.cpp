// TIFF through the module: files made here by libtiff in every sample format, layout and compression
// we read, their samples as the frame sees them, and written again in their form with their tags; the
// float samples of every pixel the filter left alone kept exactly (beyond 0..1 too); refusals in one line.
#include "module_io.h"
#include "tiff_io.h"
#include "tiff_kept.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

// Neither side is a multiple of 16 and the height is none of 4, so the last strip is short and the
// tiles at the right and bottom edges are only partly filled.
constexpr uint32_t kWidth = 37, kHeight = 21;

// Sample c of pixel (x, y), as a value 0..1 (floats go beyond it: -0.25 .. 3).
double Value(uint32_t x, uint32_t y, unsigned c, bool hdr) {
    // The remainder 0 to 63 over 63 reaches both 0 and 1. Pixel (9, 0), channel 0, gives 63 / 63 =
    // 1, or 3 with hdr; a remainder of 0 gives -0.25 there.
    const double v = ((x * 7 + y * 13 + c * 31) % 64) / 63.0;
    return hdr ? v * 3.25 - 0.25 : v;
}

// Writes one sample in the machine's byte order. memcpy is used because out is just a place in a
// byte buffer, with no promise of alignment.
void Put(uint8_t* out, const TiffForm& f, double v) {
    if (f.Float() && f.bits == 32) {
        const float x = static_cast<float>(v);
        std::memcpy(out, &x, 4);
    } else if (f.Float()) {
        // The value is rounded to half precision here, so what is read back must be compared with
        // the rounded value and not with v.
        const uint16_t h = TiffFloatToHalf(static_cast<float>(v));
        std::memcpy(out, &h, 2);
    } else if (f.bits == 8) {
        out[0] = static_cast<uint8_t>(std::lround(v * 255));
    } else {
        // Any form not caught above ends here. For 32-bit integers this fills two of the four
        // bytes and leaves the others 0, which is enough for a file that is to be refused by its
        // tags.
        const uint16_t x = static_cast<uint16_t>(std::lround(v * 65535));
        std::memcpy(out, &x, 2);
    }
}

using Tagger = std::function<void(TIFF*)>;

// A file of the form through libtiff, each strip or tile written from the interleaved samples.
Bytes MakeTiff(const TiffForm& f, const Tagger& tags = {}) {
    const size_t sample = f.bits / 8, pixel = sample * f.channels;
    // The samples are first laid out interleaved, whatever the form asks for; the loops further
    // down cut strips, tiles and planes out of this one buffer.
    Bytes image(size_t{kWidth} * kHeight * pixel);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            for (unsigned c = 0; c < f.channels; ++c)
                Put(&image[(size_t{y} * kWidth + x) * pixel + c * sample], f, Value(x, y, c, f.Float()));
    Bytes file;
    TiffHandle tiff;
    EXPECT_TRUE(tiff.OpenWrite(file));
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, f.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
    // libtiff knows the predictor tag only once a codec that uses it has been chosen, so the
    // compression is set first. Uncompressed and PackBits files have no predictor.
    if (f.compression == COMPRESSION_LZW || f.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, f.predictor);
    if (f.Alpha()) {
        // Declares the last channel as alpha and says of which kind; without it that channel would
        // be one more than the photometric explains.
        const uint16_t extra[1] = {f.alphaKind};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (f.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, f.tileWidth);
        TIFFSetField(t, TIFFTAG_TILELENGTH, f.tileHeight);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip);
    }
    // Runs before any image data is written, as libtiff refuses to change many of the tags after
    // that.
    if (tags) tags(t);
    const bool separate = f.planar == PLANARCONFIG_SEPARATE;
    // A strip is treated as a tile as wide as the image, so one set of loops writes both.
    const uint32_t pw = f.tiled ? f.tileWidth : kWidth, ph = f.tiled ? f.tileHeight : f.rowsPerStrip;
    // Rounded up to cover the edges: tiles of 16 x 16 give 3 across and 2 down, strips of 4 rows
    // give 1 across and 6 down.
    const uint32_t across = (kWidth + pw - 1) / pw, down = (kHeight + ph - 1) / ph;
    // The bytes taken from each pixel: one sample when the planes are separate, else the whole
    // pixel.
    const size_t out = separate ? sample : pixel;
    for (uint32_t plane = 0; plane < (separate ? f.channels : 1u); ++plane)
        for (uint32_t j = 0; j < down; ++j)
            for (uint32_t i = 0; i < across; ++i) {
                // The last strip holds only the rows that are left, here 21 - 5 * 4 = 1. Tiles
                // keep their full height.
                const uint32_t rows = f.tiled ? ph : std::min(ph, kHeight - j * ph);
                // The zeros remain as padding where a tile reaches beyond the image.
                Bytes piece(size_t{pw} * rows * out, 0);
                for (uint32_t y = 0; y < rows && j * ph + y < kHeight; ++y)
                    for (uint32_t x = 0; x < pw && i * pw + x < kWidth; ++x)
                        std::memcpy(&piece[(size_t{y} * pw + x) * out],
                                    &image[((size_t{j} * ph + y) * kWidth + i * pw + x) * pixel +
                                           (separate ? plane * sample : 0)],
                                    out);
                // Planes follow one another, each with its full grid. With 3 tiles across and 2
                // down, the last tile of plane 1 is (1 * 2 + 1) * 3 + 2 = 11.
                const uint32_t index = (plane * down + j) * across + i;
                const tmsize_t n = static_cast<tmsize_t>(piece.size());
                // Both calls return the number of bytes written, or -1 on failure.
                EXPECT_GE(f.tiled ? TIFFWriteEncodedTile(t, index, piece.data(), n)
                                  : TIFFWriteEncodedStrip(t, index, piece.data(), n),
                          0);
            }
    // Closed before the bytes are returned, since libtiff writes the directory with the tags after
    // the image data.
    EXPECT_TRUE(tiff.Close()) << tiff.Error();
    return file;
}

TiffForm Form(uint16_t bits, uint16_t format, uint16_t channels, uint16_t compression = COMPRESSION_NONE) {
    TiffForm f;
    f.bits = bits, f.sampleFormat = format, f.channels = channels, f.compression = compression;
    // One or two channels are grey without or with alpha, three or four are RGB without or with
    // alpha.
    f.photometric = channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    // The floating point predictor is defined for float samples only. MakeTiff uses either value
    // just with LZW and Deflate.
    f.predictor = format == SAMPLEFORMAT_IEEEFP ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
    // 21 rows in strips of 4 make six strips, the last with a single row.
    f.rowsPerStrip = 4;
    return f;
}

// What the frame should see of a float sample: clamped to 0..1 and rounded. -0.25 gives 0, 3 gives
// 65535, and 0.25 gives 16383.75, so 16384.
uint16_t Expected16(double v) { return v <= 0 ? 0 : v >= 1 ? 65535 : static_cast<uint16_t>(v * 65535 + 0.5); }

std::string Describe(const TiffForm& f) {
    return std::to_string(f.bits) + (f.Float() ? "-bit float" : "-bit integer") + ", " + std::to_string(f.channels) +
           " channels, compression " + std::to_string(f.compression) + (f.planar == 2 ? ", separate" : "") +
           (f.tiled ? ", tiled" : "");
}

// The cast is unchecked, so r must come from a successful read by kTiffModule. The reference is
// good only as long as r holds its kept object.
const KeptTiff& Kept(const ModuleRead& r) { return static_cast<const KeptTiff&>(*r.kept); }

TEST(TiffModule, EveryFormReadAndWrittenAgainAsItWas) {
    // Pairs of bits and sample format, where 1 is unsigned integer and 3 is float. With four
    // channel counts, four compressions and three layouts this makes 192 files.
    for (const auto& [bits, format] : {std::pair{8, 1}, std::pair{16, 1}, std::pair{16, 3}, std::pair{32, 3}})
        for (uint16_t channels : {1, 2, 3, 4})
            for (uint16_t compression :
                 {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS})
                for (int layout = 0; layout < 3; ++layout) {
                    TiffForm f =
                        Form(static_cast<uint16_t>(bits), static_cast<uint16_t>(format), channels, compression);
                    if (layout == 1) f.planar = PLANARCONFIG_SEPARATE;
                    // Odd channel counts are tiled interleaved and even ones in separate planes,
                    // so both kinds of tiles occur without a fourth layout.
                    if (layout == 2) f.tiled = true, f.tileWidth = f.tileHeight = 16, f.planar = channels % 2 ? 1 : 2;
                    const std::string what = Describe(f);
                    const Bytes file = MakeTiff(f);
                    const ModuleRead r = ReadWith(kTiffModule, file);
                    ASSERT_TRUE(r.ok) << what << ": " << r.error;
                    EXPECT_EQ(std::make_pair(r.info.bitsPerSample, r.info.sceneLinear),
                              std::make_pair(uint32_t{f.bits}, f.Float()))
                        << what;
                    // Pixel (9, 5): 9 * 7 + 5 * 13 = 128 leaves the remainder 0, so integer files
                    // hold 0 there and float files -0.25, which the frame must see as 0.
                    const size_t at = 5 * kWidth + 9;
                    const double v0 = Value(9, 5, 0, f.Float());
                    // Each form has its own way to 16 bits. A half is rounded to half precision
                    // before it is scaled, and an 8-bit value is multiplied by 257, which takes
                    // 255 to 65535 exactly.
                    const uint16_t want =
                        f.Float() ? (f.bits == 16 ? Expected16(TiffHalfToFloat(TiffFloatToHalf(static_cast<float>(v0))))
                                                  : Expected16(static_cast<float>(v0)))
                        : f.bits == 8 ? static_cast<uint16_t>(std::lround(v0 * 255) * 257)
                                      : static_cast<uint16_t>(std::lround(v0 * 65535));
                    EXPECT_EQ(r.pixels[at].r, want) << what;
                    // Grey must be spread over the colour channels.
                    if (channels <= 2) {
                        EXPECT_EQ(r.pixels[at].g, r.pixels[at].r) << what;
                    }
                    // One and three channels have no alpha, so the pixel must come out opaque.
                    if (channels % 2) {
                        EXPECT_EQ(r.pixels[at].a, 65535) << what;
                    }

                    WriteJob job;
                    // The job only points at the pixels and the kept data, so r has to live until
                    // the write is done. The pixels are handed back unchanged, as by a filter that
                    // did nothing.
                    job.width = kWidth, job.height = kHeight, job.pixels = r.pixels.data(), job.kept = r.kept.get();
                    const ModuleWrite w = WriteWith(kTiffModule, job);
                    ASSERT_TRUE(w.ok) << what << ": " << w.error;
                    // A note would mean that the file could not be written in its own form.
                    EXPECT_TRUE(w.notes.empty()) << what;
                    const ModuleRead again = ReadWith(kTiffModule, w.file);
                    ASSERT_TRUE(again.ok) << what << ": " << again.error;
                    const TiffForm& g = Kept(again).form;
                    // Read from the second file itself, so this checks what was really written.
                    // Strip height, tile sides and predictor are not part of the comparison.
                    EXPECT_EQ(std::tie(g.bits, g.sampleFormat, g.channels, g.photometric, g.planar, g.compression,
                                       g.tiled),
                              std::tie(f.bits, f.sampleFormat, f.channels, f.photometric, f.planar, f.compression,
                                       f.tiled))
                        << what;
                    EXPECT_TRUE(SamePixels(again.pixels, r.pixels)) << what;
                    // The frame's pixels are clamped to 0..1, so equal pixels alone would not show
                    // that -0.25 or 3 had been lost.
                    if (f.Float()) {
                        EXPECT_EQ(Kept(again).samples, Kept(r).samples) << what << ": the float samples";
                    }
                }
}

TEST(TiffModule, FloatSamplesOfUnchangedPixelsAreKeptExactly) {
    for (uint16_t bits : {16, 32}) {
        const ModuleRead r =
            ReadWith(kTiffModule, MakeTiff(Form(bits, SAMPLEFORMAT_IEEEFP, 3, COMPRESSION_ADOBE_DEFLATE)));
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<BMM_Color_64> filtered = r.pixels;
        // Only the first pixel is changed; all the others must keep their stored samples.
        filtered[0] = {1000, 2000, 3000, 65535};
        WriteJob job;
        job.width = kWidth, job.height = kHeight, job.pixels = filtered.data(), job.kept = r.kept.get();
        const ModuleRead again = ReadWith(kTiffModule, WriteWith(kTiffModule, job).file);
        ASSERT_TRUE(again.ok) << again.error;
        const Bytes& in = Kept(r).samples;
        const Bytes& out = Kept(again).samples;
        // Bytes in a pixel of three channels: 6 for halves, 12 for 32-bit floats. The comparison
        // starts there, behind the changed pixel.
        const size_t pixel = 3 * bits / 8;
        EXPECT_TRUE(std::equal(in.begin() + pixel, in.end(), out.begin() + pixel)) << bits << " bits";
        // The changed pixel must carry the filter's value and not the kept sample.
        EXPECT_EQ(again.pixels[0].g, 2000);
        // An HDR value stays beyond 1 in the file while the frame saw 65535.
        bool beyond = false;
        // A red of 65535 shows that the picture does hold samples of 1 or more, without which the
        // comparison above would say nothing about clamping.
        for (size_t i = 0; i < kWidth * kHeight; ++i) beyond |= r.pixels[i].r == 65535;
        EXPECT_TRUE(beyond);
    }
}

TEST(TiffModule, TagsAreKept) {
    const Bytes profile = {0, 0, 0, 8, 'a', 'c', 's', 'p'};
    // The tagger runs inside MakeTiff, so capturing profile by reference is enough.
    const Bytes file = MakeTiff(Form(8, 1, 3, COMPRESSION_LZW), [&](TIFF* t) {
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a picture");
        TIFFSetField(t, TIFFTAG_SOFTWARE, "maker");
        TIFFSetField(t, TIFFTAG_ARTIST, "someone");
        TIFFSetField(t, TIFFTAG_DATETIME, "2024:01:02 03:04:05");
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        // This tag takes a count and then a pointer. The count is cast because variable arguments
        // are not converted to the type libtiff reads.
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    });
    const ModuleRead r = ReadWith(kTiffModule, file);
    ASSERT_TRUE(r.ok) << r.error;
    WriteJob job;
    job.width = kWidth, job.height = kHeight, job.pixels = r.pixels.data(), job.kept = r.kept.get();
    const ModuleRead again = ReadWith(kTiffModule, WriteWith(kTiffModule, job).file);
    ASSERT_TRUE(again.ok) << again.error;
    const KeptTiff& k = Kept(again);
    // The four texts are description, software, artist and date. The count is asserted first
    // because texts[0] is used below.
    ASSERT_EQ(k.texts.size(), 4u);
    EXPECT_EQ(k.texts, Kept(r).texts);
    EXPECT_EQ(k.texts[0].second, "a picture");
    // Two different resolutions would show x and y swapped, and centimetres would show a unit
    // replaced by inches.
    EXPECT_EQ(std::make_tuple(k.hasResolution, k.xResolution, k.yResolution, k.resolutionUnit),
              std::make_tuple(true, 300.0f, 150.0f, uint16_t{RESUNIT_CENTIMETER}));
    EXPECT_EQ(k.icc, profile);
}

TEST(TiffModule, AlphaAndColourAreAddedWhenTheFilterNeedsThem) {
    // One grey channel of 16 bits, which has room for neither colour nor alpha.
    const ModuleRead r = ReadWith(kTiffModule, MakeTiff(Form(16, 1, 1)));
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<BMM_Color_64> filtered = r.pixels;
    // One pixel that is not opaque is enough to call for alpha, and one whose blue differs from
    // its red and green calls for colour.
    filtered[3].a = 100;
    filtered[4].b = 7;
    WriteJob job;
    job.width = kWidth, job.height = kHeight, job.pixels = filtered.data(), job.kept = r.kept.get();
    const ModuleWrite w = WriteWith(kTiffModule, job);
    // Asserted, since both notes are indexed next. Their order counts too: colour first, then
    // alpha.
    ASSERT_EQ(w.notes.size(), 2u);
    EXPECT_NE(w.notes[0].find("written as RGB"), std::string::npos);
    EXPECT_NE(w.notes[1].find("alpha added"), std::string::npos);
    const ModuleRead again = ReadWith(kTiffModule, w.file);
    ASSERT_TRUE(again.ok) << again.error;
    // Three colour channels and alpha in place of the single grey one; at 16 bits the filtered
    // pixels must come back exactly.
    EXPECT_EQ(Kept(again).form.channels, 4);
    EXPECT_TRUE(SamePixels(again.pixels, filtered));

    // Without kept data there is no form to follow: the depth comes from inputBits and the
    // channels from what the pixels need. The pixels are not compared, since 8 bits cannot hold a
    // 16-bit value such as 100.
    WriteJob fresh;
    fresh.width = kWidth, fresh.height = kHeight, fresh.pixels = filtered.data(), fresh.inputBits = 8;
    const ModuleRead plain = ReadWith(kTiffModule, WriteWith(kTiffModule, fresh).file);
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(std::make_tuple(Kept(plain).form.bits, Kept(plain).form.channels),
              std::make_tuple(uint16_t{8}, uint16_t{4}));
}

// The tile sides of a file made in 16 x 16 tiles, changed to others of as many tiles of as many bytes.
Bytes WithTileSides(Bytes file, uint32_t width, uint32_t height) {
    // In a classic TIFF the offset of the first directory stands in bytes 4 to 7. The copies
    // assume that the file has the machine's byte order.
    uint32_t ifd;
    std::memcpy(&ifd, &file[4], 4);
    uint16_t entries;
    std::memcpy(&entries, &file[ifd], 2);
    // The directory is a 2-byte count followed by entries of 12 bytes: tag 2, type 2, count 4,
    // value 4. The value is therefore at 8 within its entry.
    for (uint16_t i = 0; i < entries; ++i) {
        uint16_t tag;
        std::memcpy(&tag, &file[ifd + 2 + 12 * i], 2);
        if (tag == TIFFTAG_TILEWIDTH) std::memcpy(&file[ifd + 2 + 12 * i + 8], &width, 4);
        if (tag == TIFFTAG_TILELENGTH) std::memcpy(&file[ifd + 2 + 12 * i + 8], &height, 4);
    }
    return file;
}

// libtiff reads tiles of any size but writes only sides that are multiples of 16: the nearest such
// sides are written, the pixels unchanged; tiles taller than the image are written whole.
TEST(TiffModule, TilesLibtiffCannotWriteAreWrittenInTheNearestItCan) {
    struct Case {
        // The changed sides must keep both counts. 32 x 8 and 64 x 4 hold 256 pixels like 16 x 16,
        // and on 37 x 21 they make 2 * 3 and 1 * 6 tiles, again the 6 of 3 * 2.
        uint16_t channels, planar, compression;
        uint32_t width, height;  // as read
        uint32_t wantWidth, wantHeight;
        bool note;
    };
    for (const Case& c : {Case{2, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 32, 8, 32, 16, true},
                          Case{3, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 64, 4, 64, 16, true},
                          Case{4, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 32, 32, 32, 32, false}}) {
        TiffForm f = Form(16, 1, c.channels, c.compression);
        f.planar = c.planar, f.tiled = true;
        // libtiff can write 32 x 32 by itself, so that case needs no changed tags; the others
        // start as 16 x 16.
        f.tileWidth = f.tileHeight = c.width == 32 && c.height == 32 ? 32 : 16;
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + " tiles, " + Describe(f);
        const Bytes file = f.tileWidth == 32 ? MakeTiff(f) : WithTileSides(MakeTiff(f), c.width, c.height);
        const ModuleRead r = ReadWith(kTiffModule, file);
        ASSERT_TRUE(r.ok) << what << ": " << r.error;
        // Makes sure that the reader took the changed sides, or the rest of the test would prove
        // nothing.
        ASSERT_EQ(std::make_pair(Kept(r).form.tileWidth, Kept(r).form.tileHeight), std::make_pair(c.width, c.height))
            << what;
        WriteJob job;
        job.width = kWidth, job.height = kHeight, job.pixels = r.pixels.data(), job.kept = r.kept.get();
        const ModuleWrite w = WriteWith(kTiffModule, job);
        ASSERT_TRUE(w.ok) << what << ": " << w.error;
        // A note is due only when the sides had to change.
        EXPECT_EQ(w.notes.size(), c.note ? 1u : 0u) << what;
        const ModuleRead again = ReadWith(kTiffModule, w.file);
        ASSERT_TRUE(again.ok) << what << ": " << again.error;
        const TiffForm& g = Kept(again).form;
        // Heights of 8 and 4 go up to 16, while widths of 32 and 64 are multiples of 16 already
        // and stay. Planes and compression must not change with them.
        EXPECT_EQ(std::make_tuple(g.tiled, g.tileWidth, g.tileHeight, g.planar, g.compression),
                  std::make_tuple(true, c.wantWidth, c.wantHeight, c.planar, c.compression))
            << what;
        // Compared with the first read and not with Value, because changing the sides moves the
        // stored samples to other places in the picture.
        EXPECT_TRUE(SamePixels(again.pixels, r.pixels)) << what;
    }
}

TEST(TiffModule, WhatIsNotReadAndDamageAreRefusedInOneLine) {
    TiffForm palette = Form(8, 1, 1);
    palette.photometric = PHOTOMETRIC_PALETTE;
    const Bytes paletteFile = MakeTiff(palette, [](TIFF* t) {
        // A colour map has 2^8 = 256 entries for each of red, green and blue at 8 bits; the same
        // zeros serve for all three.
        std::vector<uint16_t> map(256, 0);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    });
    TiffForm cmyk = Form(8, 1, 4);
    // Form takes four channels for RGB with alpha, so the photometric is replaced to make them
    // CMYK.
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.channels = 4;
    // Used at the end with its last 200 bytes cut off, so the file has to stay longer than that.
    Bytes cut = MakeTiff(Form(16, 1, 3, COMPRESSION_ADOBE_DEFLATE));
    Bytes header = MakeTiff(Form(8, 1, 1));
    // The width field of the first tag (entries start at the offset in bytes 4..7, after a count).
    uint32_t ifd;
    std::memcpy(&ifd, &header[4], 4);
    for (uint16_t i = 0; i < 20; ++i) {
        uint16_t tag;
        std::memcpy(&tag, &header[ifd + 2 + 12 * i], 2);
        if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH) {
            // Both sides are raised while the data stays that of 37 x 21 pixels, so the size
            // claimed is far beyond what the file can hold.
            const uint32_t big = 60000;
            std::memcpy(&header[ifd + 2 + 12 * i + 8], &big, 4);
        }
    }
    struct Case {
        const char* name;
        Bytes file;
        // Only a part of the message is looked for, so the words around it may change.
        const char* fault;
    };
    // The last case has a valid byte order mark and the number 42 but ends after 6 bytes, before
    // its 8-byte header is complete.
    for (const Case& c : {Case{"palette", paletteFile, "a palette TIFF is not read"},
                          Case{"CMYK", MakeTiff(cmyk), "a CMYK TIFF is not read"},
                          Case{"32-bit integers", MakeTiff(Form(32, 1, 3)), "32 bits in sample format 1 are not read"},
                          Case{"huge header", header, "cannot hold 60000 x 60000 pixels"},
                          Case{"not a TIFF", Bytes{'I', 'I', 42, 0, 1, 2}, "damaged TIFF"}}) {
        const ModuleRead r = ReadWith(kTiffModule, c.file);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.error.find(c.fault), std::string::npos) << c.name << ": " << r.error;
        // The message must fit on one line, so no line break may occur in it.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(r.asked, 0) << c.name;
    }
    // Strips that end early are found while decoding, in one line.
    const ModuleRead r =
        ReadWith(kTiffModule, Bytes(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(cut.size() - 200)));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("TIFF"), std::string::npos) << r.error;
}

}  // namespace
