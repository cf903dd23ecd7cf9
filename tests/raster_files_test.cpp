// Files written by oiiotool (tests/raster/make-fixtures, run at build time): read by the module of
// their format as the picture they hold, and written again in the same form, lossless forms sample for
// sample, float TIFF samples exactly.
#include "jpeg_kept.h"
#include "module_io.h"
#include "png_codec.h"
#include "tiff_kept.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Checks the TIFF, JPEG and PNG modules on fixture files through a full round trip: the bytes are
// loaded, sniffed and read, corner pixels are compared with the known 64 by 48 fill, and the
// picture is written back and read once more. What the first read kept beside the pixels is handed
// to the writer, and the second read must show the same form. A fixture that can't be opened gives
// an empty vector, which the test reports as missing.
std::vector<uint8_t> Load(const std::string& name) {
    const std::string path = std::string(KORVO_RASTER_FIXTURES) + "/" + name;
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
        std::fclose(f);
    }
    return bytes;
}

// The module is held by reference, so its address still tells the test which format's kept data it
// may cast to.
struct Fixture {
    const char* name;
    const ImageFormatModule& module;
    bool lossless;
    bool alphaVaries;  // the RGBA fill: alpha from 1 down to 0
};

TEST(RasterFiles, OiiotoolFilesAreReadAsTheirPictureAndWrittenAgainInTheirForm) {
    for (const Fixture& f :
         {Fixture{"float_tiled_lzw.tif", kTiffModule, true, false},
          Fixture{"half_deflate.tif", kTiffModule, true, false}, Fixture{"u16_separate.tif", kTiffModule, true, false},
          Fixture{"u8_packbits.tif", kTiffModule, true, false}, Fixture{"subsampled.jpg", kJpegModule, false, false},
          Fixture{"progressive.jpg", kJpegModule, false, false}, Fixture{"rgba16.png", kPngModule, true, true},
          Fixture{"grey8.png", kPngModule, true, false}}) {
        const std::vector<uint8_t> file = Load(f.name);
        // A failed ASSERT leaves the whole test, so the fixtures after this one are not tried; a
        // failed EXPECT lets the loop go on.
        ASSERT_FALSE(file.empty()) << f.name << " is missing";
        ASSERT_TRUE(f.module.sniff(file.data(), std::min<size_t>(16, file.size()))) << f.name;
        const ModuleRead r = ReadWith(f.module, file);
        ASSERT_TRUE(r.ok) << f.name << ": " << r.error;
        ASSERT_EQ(std::make_pair(r.info.width, r.info.height), std::make_pair(64u, 48u)) << f.name;
        // The fill's corners: black top left, red top right (grey: its red channel), green bottom left.
        const int slack = f.lossless ? 2 * 257 : 12 * 257;
        // 63 ends the first row and 47 * 64 = 3008 starts the last. The slack is in 16-bit units,
        // where one 8-bit step is 257 (255 * 257 = 65535): 2 steps for lossless files, 12 for
        // JPEG.
        const BMM_Color_64 topLeft = r.pixels[0], topRight = r.pixels[63], bottomLeft = r.pixels[47 * 64];
        EXPECT_LE(topLeft.r + topLeft.g + topLeft.b, 3 * slack) << f.name;
        EXPECT_GE(topRight.r, 65535 - slack) << f.name;
        // Grey has no green of its own to check, so the bound of 0 lets any value pass.
        EXPECT_GE(bottomLeft.g, std::string(f.name) == "grey8.png" ? 0 : 65535 - slack) << f.name;
        if (f.alphaVaries) {
            EXPECT_LE(r.pixels[47 * 64 + 63].a, slack) << f.name;
        } else {
            EXPECT_EQ(r.pixels[47 * 64 + 63].a, 65535) << f.name;
        }

        WriteJob job;
        // The job takes raw pointers into r, so r has to outlive the write.
        job.width = 64, job.height = 48, job.pixels = r.pixels.data(), job.kept = r.kept.get();
        const ModuleWrite w = WriteWith(f.module, job);
        ASSERT_TRUE(w.ok) << f.name << ": " << w.error;
        EXPECT_TRUE(w.notes.empty()) << f.name;
        const ModuleRead again = ReadWith(f.module, w.file);
        ASSERT_TRUE(again.ok) << f.name << ": " << again.error;
        // JPEG samples may shift when compressed again, so for those files only the form is
        // compared below.
        if (f.lossless) {
            EXPECT_TRUE(SamePixels(again.pixels, r.pixels)) << f.name;
        }
        if (&f.module == &kTiffModule) {
            const KeptTiff& in = static_cast<const KeptTiff&>(*r.kept);
            const KeptTiff& out = static_cast<const KeptTiff&>(*again.kept);
            EXPECT_EQ(out.samples, in.samples) << f.name;
            EXPECT_EQ(std::tie(out.form.bits, out.form.sampleFormat, out.form.planar, out.form.compression,
                               out.form.tiled),
                      std::tie(in.form.bits, in.form.sampleFormat, in.form.planar, in.form.compression, in.form.tiled))
                << f.name;
            EXPECT_EQ(out.texts, in.texts) << f.name;
        }
        if (&f.module == &kJpegModule) {
            const KeptJpeg& in = static_cast<const KeptJpeg&>(*r.kept);
            const KeptJpeg& out = static_cast<const KeptJpeg&>(*again.kept);
            EXPECT_EQ(out.progressive, in.progressive) << f.name;
            EXPECT_EQ(out.sampling[0][0], in.sampling[0][0]) << f.name;
            EXPECT_EQ(out.sampling[0][1], in.sampling[0][1]) << f.name;
        }
    }
}

}  // namespace
