// JPEG through the module: files made here by libjpeg (grey, colour, CMYK, progressive, several
// subsamplings, with EXIF, ICC and comment markers), read as 8-bit samples scaled by 257 and written
// again with their markers, colour space, subsampling and progression; damage refused in one line.
#include "colour.h"
#include "jpeg_kept.h"
#include "module_io.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// MakeJpeg turns one of these into a file. The tests fill it by position, so the field order
// matters: {JCS_GRAYSCALE, 1, 1, 1, false, markers} is a grey picture sampled 1x1. The component
// count must fit the colour space, because both go to libjpeg as the input format.
struct Made {
    J_COLOR_SPACE space = JCS_RGB;
    int components = 3;
    int h = 2, v = 2;  // of the first component
    bool progressive = false;
    std::vector<std::pair<int, Bytes>> markers;
};

// A smooth picture: JPEG keeps such a one close at high quality.
uint8_t Sample(uint32_t x, uint32_t y, int c) { return static_cast<uint8_t>(10 + 2 * x + 2 * y + 40 * c); }

// Encodes the Sample picture into memory. At the default 48 x 32 the brightest RGB sample is 10 +
// 94 + 62 + 80 = 246, so nothing wraps and neighbouring pixels stay close. The standard error
// handler ends the process on a libjpeg error, so there is no failure result to check.
Bytes MakeJpeg(const Made& m, uint32_t width = 48, uint32_t height = 32) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A null buffer with size 0 makes libjpeg allocate the output itself and leaves it to the
    // caller to free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width, cinfo.image_height = height;
    cinfo.input_components = m.components, cinfo.in_color_space = m.space;
    // The defaults depend on the input colour space set above, and they overwrite sampling and
    // quality, so those settings must follow this call.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 98, TRUE);
    // The other components keep their default factor of 1, so the first one's factors decide the
    // subsampling: 2x2 gives 4:2:0, 2x1 gives 4:2:2 and 1x1 gives 4:4:4.
    cinfo.comp_info[0].h_samp_factor = m.h, cinfo.comp_info[0].v_samp_factor = m.v;
    if (m.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    for (const auto& [code, data] : m.markers)
        jpeg_write_marker(&cinfo, code, data.data(), static_cast<unsigned>(data.size()));
    std::vector<JSAMPLE> row(size_t{width} * m.components);
    // jpeg_write_scanlines advances next_scanline, which both ends this loop and serves as y for
    // the samples.
    while (cinfo.next_scanline < height) {
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < m.components; ++c) row[x * m.components + c] = Sample(x, cinfo.next_scanline, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing flushes the last data and sets the final out and size, so the copy below must come
    // after it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(out, out + size);
    // Destroying the compressor does not release the memory destination's buffer, which came from
    // malloc.
    free(out);
    return file;
}

// What libjpeg itself finds in a file: components, the first one's sampling, progression, markers.
struct Found {
    int components = 0, h = 0, v = 0;
    bool progressive = false;
    std::vector<std::pair<int, Bytes>> markers;
};

// Reads the header and the markers before the picture data without decoding pixels. Tests compare
// files through it, so their structure is judged by libjpeg and not by the module under test.
Found Inspect(const Bytes& file) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    // Markers are skipped unless asked for before jpeg_read_header. The limit 0xFFFF is above the
    // largest possible marker payload, 65533 bytes, so none is cut short.
    for (int code : {JPEG_APP0 + 1, JPEG_APP0 + 2, JPEG_COM}) jpeg_save_markers(&cinfo, code, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    Found f;
    f.components = cinfo.num_components;
    f.h = cinfo.comp_info[0].h_samp_factor, f.v = cinfo.comp_info[0].v_samp_factor;
    f.progressive = cinfo.progressive_mode;
    // The list is in file order and its memory goes with the decompressor, so the bytes are copied
    // out before the destroy call.
    for (jpeg_saved_marker_ptr p = cinfo.marker_list; p; p = p->next)
        f.markers.emplace_back(p->marker, Bytes(p->data, p->data + p->data_length));
    jpeg_destroy_decompress(&cinfo);
    return f;
}

// Returns the worst channel error in 16-bit units, where one 8-bit step is 257. For example x = 3,
// y = 5, c = 1 gives the sample 66, so 16962 is wanted. For a grey source the three channels are
// all compared with component 0, so grey must come back as equal r, g and b.
int LargestDifference(const std::vector<BMM_Color_64>& pixels, uint32_t width, int components) {
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t x = static_cast<uint32_t>(i % width), y = static_cast<uint32_t>(i / width);
        const uint16_t got[3] = {pixels[i].r, pixels[i].g, pixels[i].b};
        for (int c = 0; c < 3; ++c) {
            const int want = Sample(x, y, components == 1 ? 0 : c) * 257;
            worst = std::max(worst, std::abs(got[c] - want));
        }
        EXPECT_EQ(pixels[i].a, 65535);
        // An exact multiple of 257 shows that the value is a widened 8-bit sample: 255 becomes
        // 65535.
        EXPECT_EQ(got[0] % 257, 0);
    }
    return worst;
}

Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The job holds plain pointers into both arguments, so r and pixels must outlive it. Passing
// r.kept along is what lets the writer restore the source's form.
WriteJob JobFor(const ModuleRead& r, const std::vector<BMM_Color_64>& pixels) {
    WriteJob job;
    job.width = r.info.width, job.height = r.info.height, job.pixels = pixels.data(), job.kept = r.kept.get();
    return job;
}

TEST(JpegModule, EveryKindIsReadAndWrittenAgainInItsForm) {
    Bytes icc1 = Text("ICC_PROFILE"), icc2 = icc1;
    // An ICC chunk is the name with its zero byte, the chunk number, the chunk count and then
    // data. Text leaves the zero byte out, so it is added here.
    icc1.insert(icc1.end(), {0, 1, 2, 'a', 'b'});
    icc2.insert(icc2.end(), {0, 2, 2, 'c', 'd'});
    const std::vector<std::pair<int, Bytes>> markers = {{JPEG_APP0 + 1, Text("Exif\0\0MM")},
                                                        {JPEG_APP0 + 2, icc1},
                                                        {JPEG_APP0 + 2, icc2},
                                                        {JPEG_COM, Text("a comment")}};
    struct Case {
        const char* name;
        Made made;
    };
    for (const Case& c :
         {Case{"grey", {JCS_GRAYSCALE, 1, 1, 1, false, markers}}, Case{"4:2:0", {JCS_RGB, 3, 2, 2, false, markers}},
          Case{"4:4:4", {JCS_RGB, 3, 1, 1, false, {}}}, Case{"4:2:2 progressive", {JCS_RGB, 3, 2, 1, true, markers}}}) {
        const Bytes file = MakeJpeg(c.made);
        const ModuleRead r = ReadWith(kJpegModule, file);
        // An assertion leaves the whole test, so the later cases do not run after a failed read.
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.info.format, ImageFormat::Jpeg);
        EXPECT_EQ(r.info.bitsPerSample, 8u);
        // Six 8-bit steps are allowed for the loss of one encoding; 48 is MakeJpeg's default
        // width.
        EXPECT_LE(LargestDifference(r.pixels, 48, c.made.components), 6 * 257) << c.name;
        const ModuleWrite w = WriteWith(kJpegModule, JobFor(r, r.pixels));
        ASSERT_TRUE(w.ok) << c.name << ": " << w.error;
        EXPECT_TRUE(w.notes.empty()) << c.name;
        // The cast is unchecked and relies on the JPEG module having stored a KeptJpeg.
        EXPECT_EQ(static_cast<const KeptJpeg&>(*r.kept).markers.size(), c.made.markers.size()) << c.name;
        const Found in = Inspect(file), out = Inspect(w.file);
        EXPECT_EQ(out.components, in.components) << c.name;
        EXPECT_EQ(std::make_pair(out.h, out.v), std::make_pair(in.h, in.v)) << c.name;
        EXPECT_EQ(out.progressive, in.progressive) << c.name;
        // Compares marker codes, bytes and order, so the two ICC chunks may not be swapped.
        EXPECT_EQ(out.markers, in.markers) << c.name;
        const ModuleRead again = ReadWith(kJpegModule, w.file);
        ASSERT_TRUE(again.ok) << again.error;
        // The picture has now been encoded twice, so the tolerance grows from six steps to eight.
        EXPECT_LE(LargestDifference(again.pixels, 48, c.made.components), 8 * 257) << c.name;
    }
}

TEST(JpegModule, QualityAlphaColourAndTransfer) {
    const ModuleRead r = ReadWith(kJpegModule, MakeJpeg({JCS_GRAYSCALE, 1, 1, 1, false, {}}));
    ASSERT_TRUE(r.ok) << r.error;
    WriteOptions low, high;
    low.jpegQuality = 20, high.jpegQuality = 100;
    // Pixels and kept data are the same in both writes, so the size difference comes from the
    // quality alone.
    EXPECT_LT(WriteWith(kJpegModule, JobFor(r, r.pixels), low).file.size(),
              WriteWith(kJpegModule, JobFor(r, r.pixels), high).file.size());
    for (int quality : {0, 101}) {
        WriteOptions bad;
        bad.jpegQuality = quality;
        const ModuleWrite w = WriteWith(kJpegModule, JobFor(r, r.pixels), bad);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.error, "the JPEG quality is " + std::to_string(quality) + "; it is 1 to 100");
    }
    // Two edits the kept grey form cannot hold: pixel 7 becomes partly transparent, and pixel 9,
    // near 28 * 257 = 7196 in each channel, loses its red and is no longer grey.
    std::vector<BMM_Color_64> filtered = r.pixels;
    filtered[7].a = 100;
    filtered[9].r = 0;
    const ModuleWrite w = WriteWith(kJpegModule, JobFor(r, filtered));
    ASSERT_EQ(w.notes.size(), 2u);
    EXPECT_NE(w.notes[0].find("alpha dropped"), std::string::npos);
    EXPECT_NE(w.notes[1].find("written in colour"), std::string::npos);
    EXPECT_EQ(Inspect(w.file).components, 3);

    // A flat picture loses almost nothing in JPEG, so checking one pixel is enough to test the
    // transfer.
    const std::vector<BMM_Color_64> flat(64 * 16, BMM_Color_64{10000, 10000, 10000, 65535});
    WriteJob job;
    job.width = 64, job.height = 16, job.pixels = flat.data(), job.transfer = Transfer::EncodeSrgb;
    const ModuleRead encoded = ReadWith(kJpegModule, WriteWith(kJpegModule, job).file);
    ASSERT_TRUE(encoded.ok) << encoded.error;
    // On the sRGB curve 10000 becomes roughly 28000, far beyond the tolerance of one 8-bit step,
    // so an unapplied transfer would show.
    EXPECT_NEAR(encoded.pixels[100].g, Linear16ToSrgb16(10000), 257);
}

TEST(JpegModule, WhatIsNotReadAndDamageAreRefusedInOneLine) {
    const Bytes good = MakeJpeg({}, 256, 128);
    // Three quarters of the file keeps the header and part of the scan, so the damage shows only
    // while pixels are decoded.
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 4));
    Bytes huge = MakeJpeg({}, 8, 8);
    // After the two marker bytes come a two-byte length and one precision byte, which puts height
    // at i + 5 and width at i + 7. The loop bound keeps i + 8 inside the file.
    for (size_t i = 0; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // SOF0: height and width
            // 0xFFD0 is 65488, just under libjpeg's own limit of 65500, so the size is not refused
            // by libjpeg itself.
            huge[i + 5] = 0xFF, huge[i + 6] = 0xD0, huge[i + 7] = 0xFF, huge[i + 8] = 0xD0;
            break;
        }
    Bytes scrambled = good;
    // Overwrites every seventh byte of the last third but spares the final two, the end marker, so
    // this file is damaged without being short.
    for (size_t i = scrambled.size() * 2 / 3; i < scrambled.size() - 2; i += 7) scrambled[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* name;
        Bytes file;
        const char* fault;
        bool asked;
    };
    // Files refused on their header expect asked to be 0; the cut and scrambled ones have a sound
    // header and expect 1. The 20 bytes of the last case hold just the start marker and the JFIF
    // segment, with no frame header.
    for (const Case& c : {Case{"CMYK", MakeJpeg({JCS_CMYK, 4, 1, 1, false, {}}), "a CMYK JPEG is not read", false},
                          Case{"cut", cut, "damaged JPEG (Premature end", true},
                          Case{"huge header over a few bytes", huge, "cannot hold 65488 x 65488 pixels", false},
                          Case{"scrambled data", scrambled, "damaged JPEG", true},
                          Case{"only the start", Bytes(good.begin(), good.begin() + 20), "damaged JPEG", false}}) {
        const ModuleRead r = ReadWith(kJpegModule, c.file);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.error.find(c.fault), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(r.asked, c.asked ? 1 : 0) << c.name << ": " << r.error;
    }
}

}  // namespace
