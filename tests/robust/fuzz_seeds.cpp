// The fuzzer's seeds, made here: PNG of every colour type and bit depth, plain and Adam7, with every
// row filter; OpenEXR of every compression that is read, scanline and tiled, with mipmaps and
// ripmaps, offset data windows, half, float and unsigned channels, multi-layer with id passes; id
// maps in both formats; JPEG and TIFF in the forms their modules read; and the settings block of every
// plug-in.
#include "exr_maker.h"
#include "fuzz.h"
#include "harness.h"
#include "jpeg_kept.h"
#include "png_maker.h"
#include "tiff_kept.h"

#include <cmath>

namespace fuzz {
namespace {

// Samples that fill the depth's whole range, reproducibly.
std::vector<uint16_t> Samples(size_t count, int depth, uint32_t seed) {
    std::vector<uint16_t> samples(count);
    // Unsigned arithmetic wraps at 2^32, so a given seed yields the same run on every machine. Two
    // calls with one seed but different depths mask the same run, which is why callers pass
    // neighbouring seeds for data that should differ.
    uint32_t state = seed * 2654435761u + 1;
    for (uint16_t& s : samples) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the sample is taken from
        // bit 12 upwards; depth 16 uses bits 12 to 27.
        s = static_cast<uint16_t>((state >> 12) & ((1u << depth) - 1));
    }
    return samples;
}

// The number n settles what the other arguments leave open: the sample values, palette length,
// transparency, row filter and IDAT size. Filters follow n % 5, except that n = 5, 11, 17 and so
// on cycle through them all.
Seed PngSeed(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, bool adam7, uint32_t n) {
    png_maker::Image image{width, height, depth, colourType, adam7, {}, {}, {}};
    const size_t count = static_cast<size_t>(width) * height * png_maker::Channels(colourType);
    image.samples = Samples(count, depth, n);
    if (colourType == png_maker::kPalette) {
        // With depth 1 and n % 3 == 2 the subtraction gives 0, hence the floor of one entry. Depth
        // 4 with n = 19 gives 16 - 1 = 15 entries, so the sample value 15 exists in the format but
        // has no colour.
        const uint32_t entries = std::max(1u, std::min(256u, 1u << depth) - (n % 3));  // some values unused
        // Samples become palette indices here, and the modulo keeps them below the number of
        // entries.
        for (uint16_t& s : image.samples) s = static_cast<uint16_t>(s % entries);
        for (uint16_t v : Samples(entries * 3, 8, n + 1)) image.palette.push_back(static_cast<uint8_t>(v));
        // PNG lets tRNS be shorter than the palette, the remaining entries being opaque, but not
        // longer. Half plus one keeps to that: 15 entries get 8 alphas, and a single entry gets 1.
        if (n % 2)
            for (uint16_t v : Samples(entries / 2 + 1, 8, n + 2)) image.transparency.push_back(static_cast<uint8_t>(v));
    } else if (n % 2 && (colourType == png_maker::kGrey || colourType == png_maker::kRgb)) {
        // A transparent colour, as tRNS gives it for grey and RGB.
        for (unsigned c = 0; c < png_maker::Channels(colourType); ++c) {
            // The colour is copied from the first pixel, so at least one pixel matches it. PNG
            // stores it as two bytes per channel, high byte first, whatever the bit depth; at 8
            // bits and below the high byte is 0.
            image.transparency.push_back(static_cast<uint8_t>(image.samples[c] >> 8));
            image.transparency.push_back(static_cast<uint8_t>(image.samples[c]));
        }
    }
    // Every row filter in turn, or one for the whole image; the data over several IDATs now and then.
    const int filter = n % 6 == 5 ? png_maker::kCycleFilters : static_cast<int>(n % 5);
    const std::string name = "png-" + std::to_string(width) + "x" + std::to_string(height) + "-type" +
                             std::to_string(colourType) + "-" + std::to_string(depth) + "bit" + (adam7 ? "-adam7" : "");
    return {name, png_maker::File(png_maker::Chunks(image, n % 3 == 0 ? 37 : 1 << 16, filter)), 0};
}

// Maps 12-bit samples to -0.05 up to scale - 0.05. The colour planes use scale 1.1 and so run from
// -0.05 to 1.05, a little past both ends of the normal range.
std::vector<double> Plane(uint32_t width, uint32_t height, uint32_t seed, double scale) {
    std::vector<double> plane;
    for (uint16_t s : Samples(size_t{width} * height, 12, seed)) plane.push_back(s / 4095.0 * scale - 0.05);
    return plane;
}

// Three-bit samples give eight possible ids, 0, 37, 74 up to 259. They are whole numbers, as ids
// must be, and the largest does not fit in one byte.
std::vector<double> Ids(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<double> ids;
    for (uint16_t s : Samples(size_t{width} * height, 3, seed)) ids.push_back(s * 37.0);
    return ids;
}

// Colour channels named as a renderer names them, optionally with id passes beside them.
std::vector<exrmaker::Channel> ExrChannels(uint32_t width, uint32_t height, const std::string& layer, bool alpha,
                                           bool ids, ExrType type, uint32_t seed) {
    std::vector<exrmaker::Channel> channels;
    for (const char* c : {"R", "G", "B", "A"}) {
        // Skipping alpha uses up no seed, so the id passes that follow start from the seed alpha
        // would have had.
        if (*c == 'A' && !alpha) continue;
        channels.push_back({layer + c, type, Plane(width, height, seed++, 1.1)});
    }
    if (ids) {
        // Id passes belong to the layer and not to its Combined pass, so the name is cut after the
        // first dot: "ViewLayer.Combined." gives "ViewLayer.IndexOB.X", and an empty layer gives
        // plain "IndexOB".
        const std::string pass = layer.empty() ? "" : layer.substr(0, layer.find('.') + 1);
        channels.push_back({pass + "IndexOB" + (pass.empty() ? "" : ".X"), ExrType::Float, Ids(width, height, seed++)});
        channels.push_back({pass + "IndexMA" + (pass.empty() ? "" : ".X"), ExrType::Float, Ids(width, height, seed++)});
    }
    return channels;
}

Seed ExrSeed(const std::string& name, uint32_t width, uint32_t height, std::vector<exrmaker::Channel> channels,
             const exrmaker::Layout& layout) {
    return {"exr-" + name, exrmaker::Make(width, height, std::move(channels), layout), 0};
}

std::vector<Seed> MakePngSeeds() {
    struct Kind {
        uint8_t colourType;
        std::vector<uint8_t> depths;
    };
    // These are exactly the depths PNG permits for each colour type; with and without Adam7 they
    // make 30 seeds.
    const Kind kinds[] = {{png_maker::kGrey, {1, 2, 4, 8, 16}},
                          {png_maker::kRgb, {8, 16}},
                          {png_maker::kPalette, {1, 2, 4, 8}},
                          {png_maker::kGreyAlpha, {8, 16}},
                          {png_maker::kRgba, {8, 16}}};
    // Sizes chosen at the edges of packing and interlacing: 13 pixels of 1 bit leave three spare
    // bits in the row's second byte, and at 1 x 1 or 33 x 3 some Adam7 passes hold no pixels.
    const uint32_t sizes[][2] = {{13, 7}, {1, 1}, {9, 17}, {33, 3}, {5, 12}};
    std::vector<Seed> seeds;
    uint32_t n = 0;
    for (const Kind& kind : kinds)
        for (uint8_t depth : kind.depths)
            for (bool adam7 : {false, true}) {
                // The size is looked up before the call because n++ stands among the call's
                // arguments, whose order of evaluation is not fixed. Plain images get even numbers
                // and Adam7 ones odd, so transparency, which PngSeed ties to odd n, comes with
                // Adam7.
                const uint32_t* size = sizes[n % 5];
                seeds.push_back(PngSeed(size[0], size[1], depth, kind.colourType, adam7, n++));
            }
    return seeds;
}

std::vector<Seed> MakeExrSeeds() {
    using exrmaker::Channel;
    using exrmaker::Layout;
    std::vector<Seed> seeds;
    auto number = [](ExrCompression c) { return std::to_string(static_cast<int>(c)); };
    const ExrCompression scanline[] = {ExrCompression::None, ExrCompression::Rle,  ExrCompression::Zips,
                                       ExrCompression::Zip,  ExrCompression::Piz,  ExrCompression::Pxr24,
                                       ExrCompression::B44,  ExrCompression::B44a, ExrCompression::Dwaa,
                                       ExrCompression::Dwab};
    uint32_t n = 0;
    for (ExrCompression c : scanline) {
        Layout layout;
        layout.compression = c;
        const ExrType type = n % 2 ? ExrType::Half : ExrType::Float;
        // This seed must be made before the window is moved below, since both seeds share the
        // layout and this one keeps its default origin. A height of 37 leaves short last blocks:
        // 16 + 16 + 5 lines for ZIP, 32 + 5 for PIZ.
        seeds.push_back(
            ExrSeed("scanline-" + number(c), 11, 37, ExrChannels(11, 37, "", n % 2 == 0, false, type, n), layout));
        // The casts keep the sums signed, as n is unsigned. Over the ten compressions minX goes
        // from -5 to 4 and minY from 3 to -15; minY is always odd, so no window starts at 0, 0.
        layout.minX = -5 + static_cast<int32_t>(n),
        layout.minY = 3 - 2 * static_cast<int32_t>(n);  // windows away from 0, 0
        seeds.push_back(ExrSeed("scanline-window-" + number(c), 6, 19,
                                ExrChannels(6, 19, "ViewLayer.Combined.", true, true, type, n + 10), layout));
        ++n;
    }
    const ExrCompression tiled[] = {ExrCompression::None, ExrCompression::Rle, ExrCompression::Zips,
                                    ExrCompression::Zip,  ExrCompression::Piz, ExrCompression::Pxr24,
                                    ExrCompression::B44a, ExrCompression::Dwaa};
    for (ExrCompression c : tiled) {
        // n arrives here as 10 and the levels come in threes, so n % 3 stays in step with the
        // level mode: One gets tiles 5 wide, Mipmap 6 and Ripmap 4, and only Ripmap has half
        // samples and a window at the origin. Adding a scanline compression shifts this pairing.
        for (ExrLevelMode levels : {ExrLevelMode::One, ExrLevelMode::Mipmap, ExrLevelMode::Ripmap}) {
            Layout layout;
            layout.compression = c;
            layout.tiled = true;
            layout.levels = levels;
            layout.tileWidth = 4 + n % 3;
            layout.tileHeight = 3 + n % 2;
            // OpenEXR rounds level sizes down for 0 and up for 1, so the level after 13 x 9 is 6 x
            // 4 or 7 x 5. Parity of n changes from one compression to the next, so each level mode
            // meets both.
            layout.roundingMode = static_cast<uint8_t>(n % 2);
            layout.minX = n % 3 ? 7 : 0;
            layout.minY = n % 3 ? -2 : 0;
            const ExrType type = n % 3 == 0 ? ExrType::Half : ExrType::Float;
            seeds.push_back(ExrSeed("tiled-" + number(c) + "-levels" + std::to_string(static_cast<int>(levels)), 13, 9,
                                    ExrChannels(13, 9, n % 2 ? "RenderLayer.Combined." : "", true, n % 2, type, n),
                                    layout));
            ++n;
        }
    }
    Layout decreasing;
    decreasing.compression = ExrCompression::Zips;
    // In OpenEXR 1 means decreasing y. ZIPS keeps one line per block, so all five lines are
    // separate blocks whose order can differ.
    decreasing.lineOrder = 1;
    seeds.push_back(ExrSeed("decreasing", 8, 5, ExrChannels(8, 5, "", true, false, ExrType::Float, 40), decreasing));
    std::vector<Channel> mixed = ExrChannels(7, 6, "", true, false, ExrType::Half, 41);
    mixed.push_back({"Z", ExrType::Uint, Plane(7, 6, 42, 1000.0)});
    seeds.push_back(ExrSeed("uint-depth", 7, 6, std::move(mixed), {}));
    // A subsampled channel beside the colour, which the frame does not use but must get past.
    std::vector<Channel> subsampled = ExrChannels(10, 8, "", false, false, ExrType::Half, 43);
    subsampled.push_back({"Z", ExrType::Float, Plane(10, 8, 46, 9.0), 2, 2});
    Layout window;
    window.minX = 2, window.minY = -4;  // multiples of the sampling, as OpenEXR requires
    seeds.push_back(ExrSeed("subsampled", 10, 8, std::move(subsampled), window));
    // Multi-part: a beauty part, a tiled pass part of another size and compression.
    Layout tiledPart;
    tiledPart.tiled = true;
    // A 5 x 6 part in 4 x 4 tiles needs two by two, with partial tiles at the right and bottom.
    tiledPart.tileWidth = tiledPart.tileHeight = 4;
    tiledPart.compression = ExrCompression::Piz;
    Layout dwa;
    dwa.compression = ExrCompression::Dwab;
    seeds.push_back({"exr-multipart",
                     exrmaker::MakeMultiPart(
                         {{"beauty", 9, 7, ExrChannels(9, 7, "", true, true, ExrType::Half, 44), dwa},
                          {"passes", 5, 6, ExrChannels(5, 6, "P.", false, false, ExrType::Float, 45), tiledPart}}),
                     0});
    return seeds;
}

// Every map is 11 x 6 because ReadIdMapCase asks for that size. Variant 0 means object ids and 1
// material ids; DrawCase draws the variant anew for this format, so a seed's own value does not
// bind the case.
std::vector<Seed> MakeIdMapSeeds() {
    using exrmaker::Layout;
    std::vector<Seed> seeds;
    for (int variant : {0, 1}) {
        for (int depth : {8, 16}) {
            const png_maker::Image image{11,
                                         6,
                                         static_cast<uint8_t>(depth),
                                         png_maker::kGrey,
                                         false,
                                         Samples(66, depth, static_cast<uint32_t>(depth + variant)),
                                         {},
                                         {}};
            seeds.push_back({"idmap-png-" + std::to_string(depth), png_maker::Encode(image), variant});
        }
        const Layout zip;
        seeds.push_back(
            {"idmap-exr-passes",
             exrmaker::Make(11, 6, ExrChannels(11, 6, "ViewLayer.Combined.", true, true, ExrType::Half, 50), zip),
             variant});
        // A lone channel whose name says nothing of ids, in contrast to the IndexOB and IndexMA
        // passes of the other OpenEXR maps.
        seeds.push_back(
            {"idmap-exr-one-channel", exrmaker::Make(11, 6, {{"Y", ExrType::Float, Ids(11, 6, 51)}}, zip), variant});
        Layout tiled;
        tiled.tiled = true;
        tiled.tileWidth = tiled.tileHeight = 4;
        tiled.compression = ExrCompression::Rle;
        seeds.push_back({"idmap-exr-tiled",
                         exrmaker::Make(11, 6, ExrChannels(11, 6, "", false, true, ExrType::Float, 52), tiled),
                         variant});
    }
    return seeds;
}

std::vector<Seed> MakeSettingsSeeds() {
    std::vector<Seed> seeds;
    for (size_t p = 0; p < PluginFiles().size(); ++p) {
        Plugin plugin(PluginFiles()[p]);
        if (!plugin.descriptor()) continue;
        // Declared after the plug-in, so it is destroyed first, while the plug-in object still
        // exists.
        FilterPtr filter = plugin.Create();
        // The variant is the index in PluginFiles, not the position in this list, so a plug-in
        // skipped above does not shift the others. SettingsCase uses it to choose which plug-in to
        // run.
        seeds.push_back({"settings-" + PluginFiles()[p], SaveBlock(*filter), static_cast<int>(p)});
    }
    return seeds;
}

// A small smooth frame with noise, written by a module in the form a kept file asks for.
Bytes Written(const ImageFormatModule& module, KeptFile* kept, uint32_t width, uint32_t height, uint32_t n) {
    std::vector<BMM_Color_64> pixels(size_t{width} * height);
    const std::vector<uint16_t> noise = Samples(pixels.size(), 12, n);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The ramp wraps at 16 bits about every 67 pixels: i = 68 gives 66436, which is stored as
        // 900 before noise. So the frame has hard edges as well as slopes.
        const uint16_t v = static_cast<uint16_t>(i * 977 + noise[i]);
        // Odd n makes the frame opaque; even n lowers alpha by up to 4095. The JPEG callers pass
        // odd numbers, and the TIFF forms with an alpha channel come out even (16 + 4, 32 + 4, 16
        // + 2).
        pixels[i] = {v, static_cast<uint16_t>(v ^ 0x5A5A), noise[i],
                     static_cast<uint16_t>(n % 2 ? 65535 : 65535 - noise[i])};
    }
    WriteJob job;
    job.width = width, job.height = height, job.pixels = pixels.data(), job.kept = kept;
    MemorySink sink;
    std::string error;
    module.write(sink, job, WriteOptions{}, error);
    return sink.bytes;
}

std::vector<Seed> MakeJpegSeeds() {
    std::vector<Seed> seeds;
    KeptJpeg grey, progressive, full;
    grey.grey = true;
    progressive.progressive = true;
    // Bringing the first component down to 1 x 1 sampling puts it level with the chroma, which is
    // what 4:4:4 means.
    full.sampling[0][0] = full.sampling[0][1] = 1;
    seeds.push_back({"jpeg 4:2:0", Written(kJpegModule, nullptr, 40, 24, 1)});
    // At 17 x 9 the last 8 x 8 block across and down holds a single column or row of real pixels.
    seeds.push_back({"jpeg grey", Written(kJpegModule, &grey, 17, 9, 3)});
    seeds.push_back({"jpeg progressive", Written(kJpegModule, &progressive, 33, 20, 5)});
    seeds.push_back({"jpeg 4:4:4", Written(kJpegModule, &full, 16, 16, 7)});
    return seeds;
}

std::vector<Seed> MakeTiffSeeds() {
    std::vector<Seed> seeds;
    struct Form {
        const char* name;
        uint16_t bits, format, channels, compression;
        bool separate, tiled;
    };
    for (const Form& f : {Form{"tiff 8-bit grey none", 8, 1, 1, 1, false, false},
                          Form{"tiff 16-bit RGBA LZW", 16, 1, 4, 5, false, false},
                          Form{"tiff half RGB deflate separate", 16, 3, 3, 8, true, false},
                          Form{"tiff float RGBA tiled packbits", 32, 3, 4, 32773, false, true},
                          Form{"tiff 16-bit grey-alpha tiled separate LZW", 16, 1, 2, 5, true, true}}) {
        KeptTiff kept;
        kept.form.bits = f.bits, kept.form.sampleFormat = f.format, kept.form.channels = f.channels;
        // In TIFF 1 is grey with black as zero and 2 is RGB; a second or fourth channel is alpha
        // and does not change this.
        kept.form.photometric = f.channels <= 2 ? 1 : 2;
        kept.form.compression = f.compression, kept.form.planar = f.separate ? 2 : 1;
        // TIFF's predictor 3 is for floating-point samples and 2 is integer differencing, so the
        // choice must follow the sample format.
        kept.form.predictor = f.format == 3 ? 3 : 2;
        // Neither layout divides 37 x 21 evenly: tiles of 16 make three by two with 5 pixels used
        // in the last column and row, and strips of 5 rows make five, the last with one row.
        kept.form.tiled = f.tiled, kept.form.tileWidth = kept.form.tileHeight = 16, kept.form.rowsPerStrip = 5;
        kept.texts = {{270, "a seed"}};
        seeds.push_back({f.name, Written(kTiffModule, &kept, 37, 21, f.bits + f.channels)});
    }
    return seeds;
}

}  // namespace

const std::vector<std::string>& PluginFiles() {
    // The order is part of the contract: a settings case's variant indexes this list, and
    // LoadedPlugins loads in the same order.
    static const std::vector<std::string> files = {"lossy.flt", "Korvo-Ambient.flt", "Korvo-Crunch.flt", "Outline.flt"};
    return files;
}

// Lists are built once and live until the process ends, so the references stay valid. DrawCase
// picks a seed by position from the list's length, so adding, removing or reordering seeds can
// change what a given seed and index reproduce.
const std::vector<Seed>& Seeds(Format format) {
    // The first call for any format builds these three; the lists further down wait until their
    // own format is asked for.
    static const std::vector<Seed> png = MakePngSeeds(), exr = MakeExrSeeds(), ids = MakeIdMapSeeds();
    if (format == Format::Png) return png;
    if (format == Format::Exr) return exr;
    if (format == Format::IdMap) return ids;
    if (format == Format::Jpeg || format == Format::Tiff) {
        static const std::vector<Seed> jpeg = MakeJpegSeeds(), tiff = MakeTiffSeeds();
        return format == Format::Jpeg ? jpeg : tiff;
    }
    if (format == Format::Run) {
        // Whole runs take their input frame from either format, so this list is the 30 PNG seeds
        // followed by the 48 OpenEXR ones.
        static const std::vector<Seed> frames = [] {
            std::vector<Seed> both = MakePngSeeds(), exrs = MakeExrSeeds();
            both.insert(both.end(), exrs.begin(), exrs.end());
            return both;
        }();
        return frames;
    }
    // Only the settings format gets this far, so the plug-ins are not loaded for the seeds of the
    // other formats.
    static const std::vector<Seed> settings = MakeSettingsSeeds();
    return settings;
}

}  // namespace fuzz
