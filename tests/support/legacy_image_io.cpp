// PNG through stb_image, OpenEXR through tinyexr, 16-bit PNG written around zlib's compress.
#include "legacy_image_io.h"

#include <stb/stb_image.h>
#include <tinyexr.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Used both ways: IsPng compares a file's start with it and EncodePng writes it first.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kExrMagic[4] = {0x76, 0x2F, 0x31, 0x01};

// The length test comes first so that memcmp stays inside the data. It also lets PngChunksIntact
// start at offset 8 without a check of its own.
bool IsPng(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0;
}

bool IsExr(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), kExrMagic, 4) == 0;
}

// The first three bytes are widened before the shift, since a byte promoted to int and moved up 24
// bits could reach the sign bit. The bytes 0, 0, 1, 0 give 256.
uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::string SizeText(uint64_t width, uint64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

// Shared by the PNG and OpenEXR paths. The sides come in as 64-bit values so that an oversized
// OpenEXR window is compared whole, before anything narrows it.
bool SizeFits(uint64_t width, uint64_t height, std::string& error) {
    if (width == 0 || height == 0) {
        error = "the image has no pixels (" + SizeText(width, height) + ")";
        return false;
    }
    if (width > kMaxFrameSide || height > kMaxFrameSide) {
        error = "the image is " + SizeText(width, height) + " pixels; a frame is at most " +
                SizeText(kMaxFrameSide, kMaxFrameSide);
        return false;
    }
    return true;
}

// stb_image's word for the fault, as " (word)"; some faults deep in inflating leave none.
std::string StbReason() {
    const char* reason = stbi_failure_reason();
    return reason && *reason ? std::string(" (") + reason + ")" : std::string();
}

// stb_image does not check chunk checksums, so a damaged or cut file would pass as an image.
// Every chunk up to IEND must lie inside the file and carry its CRC.
bool PngChunksIntact(const std::vector<uint8_t>& bytes, std::string& error) {
    // Starts just after the signature. It never passes the end of the data, because a chunk is
    // stepped over only after its whole length was found to fit, so the subtraction below cannot
    // wrap.
    size_t at = 8;
    while (true) {
        // A chunk has 12 bytes besides its data: length, type and checksum, four each. An empty
        // IEND is exactly that long.
        if (bytes.size() - at < 12) {
            error = "damaged or truncated PNG (the file ends before its last chunk)";
            return false;
        }
        const uint32_t length = BigEndian32(bytes.data() + at);
        const std::string type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        // Compared with what remains rather than by adding to the offset, because a huge length
        // could overflow the sum where size_t has 32 bits.
        if (length > bytes.size() - at - 12) {
            error = "damaged or truncated PNG (the " + type + " chunk runs past the end of the file)";
            return false;
        }
        const uint8_t* data = bytes.data() + at + 4;  // the type, then the data
        // The checksum covers the type and the data but not the length field, hence length + 4
        // from the type onwards.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), data, length + 4);
        if (crc != BigEndian32(data + 4 + length)) {
            error = "damaged PNG (the checksum of the " + type + " chunk is wrong)";
            return false;
        }
        // The walk ends here; bytes after IEND are not looked at.
        if (type == "IEND") return true;
        at += size_t{length} + 12;
    }
}

// The size from IHDR, read before stb_image sees the file: its own limits would hide ours.
bool PngHeaderSize(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height, std::string& error) {
    // 33 is the signature (8) plus a whole IHDR chunk (12 + 13). The type stands at 12, after the
    // signature and the length field, and the width and height follow at 16 and 20.
    if (bytes.size() < 33 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        error = "damaged PNG: no image header";
        return false;
    }
    // Comes before the size is read, so the width and height are taken from a chunk whose checksum
    // matched.
    if (!PngChunksIntact(bytes, error)) return false;
    width = BigEndian32(bytes.data() + 16);
    height = BigEndian32(bytes.data() + 20);
    return SizeFits(width, height, error);
}

// Lets unique_ptr give the samples back through stb_image's own release function on every way out.
struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

// Checks the file and its size first, asks stb_image whether it can read the header, and only then
// decodes. The frame is touched last, so a refused file leaves its size and pixels as they were.
bool DecodePng(const std::vector<uint8_t>& bytes, Frame& frame, std::string& error) {
    uint32_t width, height;
    if (!PngHeaderSize(bytes, width, height, error)) return false;
    // stb_image takes the length as an int; a larger file is capped here instead of turning into a
    // negative number.
    const int length = static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX));
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), length, &w, &h, &channels)) {
        error = "damaged or unsupported PNG" + StbReason();
        return false;
    }
    // 8-bit samples come scaled by 257, grey is spread to red, green and blue, no alpha gives 65535.
    std::unique_ptr<stbi_us, StbFree> samples(stbi_load_16_from_memory(bytes.data(), length, &w, &h, &channels, 4));
    if (!samples) {
        error = "damaged or truncated PNG" + StbReason();
        return false;
    }
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(static_cast<size_t>(width) * height);
    // A plain copy works because the four channels asked for above arrive as 16-bit red, green,
    // blue and alpha, the layout a BMM_Color_64 must therefore have.
    std::memcpy(frame.pixels.data(), samples.get(), frame.pixels.size() * sizeof(BMM_Color_64));
    return true;
}

// ---- OpenEXR

struct ExrFile {
    EXRVersion version{};
    EXRHeader header{};
    EXRImage image{};
    // Each flag is set only after its tinyexr call has succeeded, so the destructor releases just
    // what was filled, whichever step a decoder returns from.
    bool headerParsed = false;
    bool imageLoaded = false;
    ~ExrFile() {
        if (imageLoaded) FreeEXRImage(&image);
        if (headerParsed) FreeEXRHeader(&header);
    }
};

// tinyexr's texts end in a line break and may hold several lines; an error is one line.
std::string TakeExrError(const char* message, const char* fallback) {
    // The text is copied before tinyexr's buffer is freed. A message of "bad data\n" comes back as
    // "bad data", and one holding nothing but breaks and spaces gives the fallback.
    std::string text = message ? message : fallback;
    if (message) FreeEXRErrorMessage(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text.empty() ? fallback : text;
}

// The size test keeps the subtraction from wrapping when the name is shorter than the suffix.
bool EndsWith(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "IndexOB" matches IndexOB, ViewLayer.IndexOB and ViewLayer.IndexOB.X, not MyIndexOB.
bool NamesPass(const std::string& name, const std::string& pass) {
    for (const std::string& tail : {pass, pass + ".X"})
        if (name == tail || EndsWith(name, "." + tail)) return true;
    return false;
}

// An exact match, case included. Callers treat -1 as "absent", so it has to be tested or filtered
// out before it is used as an index.
int FindChannel(const EXRHeader& header, const std::string& name) {
    for (int c = 0; c < header.num_channels; ++c)
        if (name == header.channels[c].name) return c;
    return -1;
}

// Where several layers carry the pass, the first in header order wins.
int FindPass(const EXRHeader& header, const std::string& pass) {
    for (int c = 0; c < header.num_channels; ++c)
        if (NamesPass(header.channels[c].name, pass)) return c;
    return -1;
}

// Parses the header and checks the size; the pixels are not touched yet.
bool ParseExr(const std::vector<uint8_t>& bytes, ExrFile& exr, uint32_t& width, uint32_t& height, std::string& error) {
    if (ParseEXRVersionFromMemory(&exr.version, bytes.data(), bytes.size()) != TINYEXR_SUCCESS) {
        error = "damaged OpenEXR file: bad version field";
        return false;
    }
    // Refused before the header is parsed, because the calls that follow are tinyexr's single-part
    // ones.
    if (exr.version.multipart || exr.version.non_image) {
        error = "multi-part and deep OpenEXR files are not supported; write a single-part scanline or tiled file";
        return false;
    }
    InitEXRHeader(&exr.header);
    const char* message = nullptr;
    if (ParseEXRHeaderFromMemory(&exr.header, &exr.version, bytes.data(), bytes.size(), &message) != TINYEXR_SUCCESS) {
        error = "damaged OpenEXR header (" + TakeExrError(message, "unreadable") + ")";
        return false;
    }
    exr.headerParsed = true;
    const EXRBox2i& window = exr.header.data_window;
    // Both window bounds are inclusive: 0 to 1919 is 1920 pixels, and a window may start below
    // zero. The sum is done in 64 bits because the difference of two extreme ints would overflow.
    const int64_t w = int64_t{window.max_x} - window.min_x + 1;
    const int64_t h = int64_t{window.max_y} - window.min_y + 1;
    if (w <= 0 || h <= 0) {
        error = "damaged OpenEXR header: empty data window";
        return false;
    }
    // Must pass before the casts below, which would otherwise cut a large side down to a smaller,
    // plausible one.
    if (!SizeFits(static_cast<uint64_t>(w), static_cast<uint64_t>(h), error)) return false;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    return true;
}

bool LoadExrPixels(const std::vector<uint8_t>& bytes, ExrFile& exr, const std::vector<int>& used, std::string& error) {
    // Only the channels about to be read are tested, so a subsampled one that nobody uses does not
    // stop the file. ChannelValues needs full resolution, as it expects one sample for every
    // pixel.
    for (int c : used) {
        const EXRChannelInfo& info = exr.header.channels[c];
        if (info.x_sampling != 1 || info.y_sampling != 1) {
            error = std::string("channel ") + info.name + " is subsampled; only full-resolution channels are supported";
            return false;
        }
    }
    // Asks tinyexr to widen half samples, which has to be done between parsing the header and
    // loading the pixels. ChannelValues then meets only float and unsigned integer planes.
    for (int c = 0; c < exr.header.num_channels; ++c)
        if (exr.header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
            exr.header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
    InitEXRImage(&exr.image);
    const char* message = nullptr;
    if (LoadEXRImageFromMemory(&exr.image, &exr.header, bytes.data(), bytes.size(), &message) != TINYEXR_SUCCESS) {
        error = "damaged or truncated OpenEXR file (" + TakeExrError(message, "cannot decode") + ")";
        return false;
    }
    exr.imageLoaded = true;
    return true;
}

// One channel of a loaded EXR as doubles, row-major over the data window; tiles are put together.
std::vector<double> ChannelValues(const ExrFile& exr, int channel, uint32_t width, uint32_t height) {
    // Values start at zero, so a pixel that no tile covers reads as 0.
    std::vector<double> values(static_cast<size_t>(width) * height, 0.0);
    // The requested type describes the samples in memory; pixel_types still tells how the file
    // stores them, which differs for half channels.
    const int type = exr.header.requested_pixel_types[channel];
    auto sample = [type](const unsigned char* plane, size_t i) -> double {
        if (type == TINYEXR_PIXELTYPE_UINT) return reinterpret_cast<const uint32_t*>(plane)[i];
        return reinterpret_cast<const float*>(plane)[i];
    };
    if (!exr.image.tiles) {
        const unsigned char* plane = exr.image.images[channel];
        for (size_t i = 0; i < values.size(); ++i) values[i] = sample(plane, i);
        return values;
    }
    for (int t = 0; t < exr.image.num_tiles; ++t) {
        const EXRTile& tile = exr.image.tiles[t];
        const unsigned char* plane = tile.images[channel];
        // The tile's offset counts tiles, not pixels: offset 2 with tiles 64 wide starts at column
        // 128.
        const int64_t x0 = int64_t{tile.offset_x} * exr.header.tile_size_x;
        const int64_t y0 = int64_t{tile.offset_y} * exr.header.tile_size_y;
        for (int ty = 0; ty < tile.height; ++ty)
            for (int tx = 0; tx < tile.width; ++tx) {
                const int64_t x = x0 + tx, y = y0 + ty;
                // Drops the part of a tile that lies outside the image, which would otherwise
                // write past the row or the end of values.
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                // Rows in a tile's plane are tile_size_x apart even when the tile itself is
                // narrower. With 64-wide tiles, row 1 of a tile 10 wide starts at sample 64, not
                // 10.
                values[static_cast<size_t>(y) * width + static_cast<size_t>(x)] =
                    sample(plane, static_cast<size_t>(ty) * exr.header.tile_size_x + tx);
            }
    }
    return values;
}

// Maps 0..1 linearly onto 0..65535 and rounds to nearest: 0.5 gives 32767.5 + 0.5 = 32768.
// Brighter values are clipped to 65535, which also keeps the cast in range.
uint16_t SampleFromValue(double v) {
    if (!(v > 0.0)) return 0;  // NaN too
    if (v >= 1.0) return 65535;
    return static_cast<uint16_t>(v * 65535.0 + 0.5);
}

// Ids are rounded to the nearest whole number and held at highest rather than wrapped: with 255 as
// the limit, 2.9 gives 3 and 300 gives 255. Negative values and NaN give 0, the comparison being
// written so that NaN fails it.
uint32_t IdFromValue(double v, uint32_t highest) {
    if (!(v > 0.0)) return 0;
    if (v >= highest) return highest;
    return static_cast<uint32_t>(v + 0.5);
}

// The colour channels: plain R, G, B (and A), or those of the first layer named Combined.
bool FindColourChannels(const EXRHeader& header, int (&rgba)[4], std::string& error) {
    const char* names[4] = {"R", "G", "B", "A"};
    std::string prefix;
    // A plain R settles the choice with an empty prefix; layers are searched only without it.
    bool found = FindChannel(header, "R") >= 0;
    if (!found) {
        for (int c = 0; c < header.num_channels && !found; ++c) {
            const std::string name = header.channels[c].name;
            if (name == "Combined.R" || EndsWith(name, ".Combined.R")) {
                // Cuts the final R and keeps the dot, so "ViewLayer.Combined.R" leaves
                // "ViewLayer.Combined.", to which each channel letter is added below.
                prefix = name.substr(0, name.size() - 1);
                found = true;
            }
        }
    }
    if (!found) {
        error = "no colour channels (R, G, B, or a layer's Combined.R, Combined.G, Combined.B)";
        return false;
    }
    for (int i = 0; i < 4; ++i) rgba[i] = FindChannel(header, prefix + names[i]);
    // Alpha is left out of this check: its index may stay -1, and DecodeExr then keeps the pixels
    // opaque.
    for (int i = 0; i < 3; ++i)
        if (rgba[i] < 0) {
            error = "channel " + prefix + names[i] + " is missing";
            return false;
        }
    return true;
}

// Chooses the channels from the header before any pixels are decoded, so a file without usable
// colour is refused early. The object and material passes are optional, and colour is not.
bool DecodeExr(const std::vector<uint8_t>& bytes, Frame& frame, std::string& error) {
    ExrFile exr;
    uint32_t width, height;
    if (!ParseExr(bytes, exr, width, height, error)) return false;
    int rgba[4];
    if (!FindColourChannels(exr.header, rgba, error)) return false;
    const int objectPass = FindPass(exr.header, "IndexOB");
    const int materialPass = FindPass(exr.header, "IndexMA");
    std::vector<int> used(rgba, rgba + 4);
    used.push_back(objectPass);
    used.push_back(materialPass);
    // Takes out the -1 of absent channels, since LoadExrPixels uses every entry as an index.
    used.erase(std::remove(used.begin(), used.end(), -1), used.end());
    if (!LoadExrPixels(bytes, exr, used, error)) return false;

    frame.width = width;
    frame.height = height;
    const size_t count = static_cast<size_t>(width) * height;
    // Opaque black is the start value, so a file without alpha ends up with 65535 there.
    frame.pixels.assign(count, BMM_Color_64{0, 0, 0, 65535});
    // Same order as the indices in rgba, so entry i of both means the same colour.
    uint16_t BMM_Color_64::*fields[4] = {&BMM_Color_64::r, &BMM_Color_64::g, &BMM_Color_64::b, &BMM_Color_64::a};
    for (int i = 0; i < 4; ++i) {
        if (rgba[i] < 0) continue;
        // One channel is expanded at a time and released before the next, which keeps a single
        // plane of doubles in memory instead of four.
        const std::vector<double> values = ChannelValues(exr, rgba[i], width, height);
        for (size_t p = 0; p < count; ++p) frame.pixels[p].*fields[i] = SampleFromValue(values[p]);
    }
    if (objectPass >= 0) {
        const std::vector<double> values = ChannelValues(exr, objectPass, width, height);
        frame.objectIds.resize(count);
        // The limit passed in matches the width of the id, 65535 here and 255 for materials below,
        // so the cast loses nothing.
        for (size_t p = 0; p < count; ++p) frame.objectIds[p] = static_cast<uint16_t>(IdFromValue(values[p], 65535));
        frame.hasObjectIds = true;
    }
    if (materialPass >= 0) {
        const std::vector<double> values = ChannelValues(exr, materialPass, width, height);
        frame.materialIds.resize(count);
        for (size_t p = 0; p < count; ++p) frame.materialIds[p] = static_cast<uint8_t>(IdFromValue(values[p], 255));
        frame.hasMaterialIds = true;
    }
    return true;
}

// Follows DecodeExr's steps for one channel and needs no colour in the file.
bool DecodeExrIds(const std::vector<uint8_t>& bytes, IdKind kind, IdMap& map, std::string& error) {
    ExrFile exr;
    uint32_t width, height;
    if (!ParseExr(bytes, exr, width, height, error)) return false;
    const char* pass = kind == IdKind::Object ? "IndexOB" : "IndexMA";
    int channel = FindPass(exr.header, pass);
    // A file with a single channel leaves no doubt, so it is taken whatever its name.
    if (channel < 0 && exr.header.num_channels == 1) channel = 0;
    if (channel < 0) {
        error = std::string("no ") + pass + " pass, and more than one channel to choose from";
        return false;
    }
    if (!LoadExrPixels(bytes, exr, {channel}, error)) return false;
    // The map holds 16-bit ids for both kinds; this limit is what keeps material ids within 255.
    const uint32_t highest = kind == IdKind::Object ? 65535 : 255;
    const std::vector<double> values = ChannelValues(exr, channel, width, height);
    map.width = width;
    map.height = height;
    map.ids.resize(values.size());
    for (size_t p = 0; p < values.size(); ++p) map.ids[p] = static_cast<uint16_t>(IdFromValue(values[p], highest));
    return true;
}

bool DecodePngIds(const std::vector<uint8_t>& bytes, IdKind kind, IdMap& map, std::string& error) {
    uint32_t width, height;
    if (!PngHeaderSize(bytes, width, height, error)) return false;
    const int length = static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX));
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), length, &w, &h, &channels)) {
        error = "damaged or unsupported PNG" + StbReason();
        return false;
    }
    // This is the count stored in the file, before any conversion. Grey with alpha counts 2 and is
    // refused as well.
    if (channels != 1) {
        error = "an id map PNG must be grey, one channel (this one has " + std::to_string(channels) + ")";
        return false;
    }
    const uint32_t highest = kind == IdKind::Object ? 65535 : 255;
    map.width = width;
    map.height = height;
    map.ids.resize(static_cast<size_t>(width) * height);
    // The samples as stored, unscaled: an id is a number, not an intensity.
    if (stbi_is_16_bit_from_memory(bytes.data(), length)) {
        std::unique_ptr<stbi_us, StbFree> ids(stbi_load_16_from_memory(bytes.data(), length, &w, &h, &channels, 1));
        if (!ids) {
            error = "damaged or truncated PNG" + StbReason();
            return false;
        }
        // A 16-bit file may hold more than a material id can: 300 becomes 255.
        for (size_t p = 0; p < map.ids.size(); ++p)
            map.ids[p] = static_cast<uint16_t>(std::min<uint32_t>(ids.get()[p], highest));
    } else {
        // Files of 8 bits go through the 8-bit call because the 16-bit one would scale them by
        // 257, turning id 3 into 771. No limit is needed afterwards, as a byte cannot exceed 255.
        std::unique_ptr<stbi_uc, StbFree> ids(stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, 1));
        if (!ids) {
            error = "damaged or truncated PNG" + StbReason();
            return false;
        }
        for (size_t p = 0; p < map.ids.size(); ++p) map.ids[p] = ids.get()[p];
    }
    return true;
}

// ---- PNG writing: the chunks around one zlib stream

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    // Highest byte first, the reverse of BigEndian32: 256 is written as 0, 0, 1, 0.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t length) {
    Put32(out, static_cast<uint32_t>(length));
    // Noted after the length field, so that the checksum below runs over the type and data alone.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    Put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(length + 4))));
}

// Predicts a byte from its left (a), upper (b) and upper-left (c) neighbours, taking whichever is
// nearest to a + b - c. For 10, 20 and 15 the estimate is 15, so c is returned. Ties go to a, then
// b; a decoder uses the same order, so changing it would garble the picture.
uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// rows: height rows of rowBytes each, unfiltered. Every row gets the Paeth filter.
bool EncodePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, size_t pixelBytes,
               const std::vector<uint8_t>& rows, std::vector<uint8_t>& out, std::string& error) {
    const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    // One byte more per row than the pixels need: each row begins with its filter number. A
    // separate buffer is required because the prediction reads the unfiltered neighbours.
    std::vector<uint8_t> filtered((rowBytes + 1) * height);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = rows.data() + y * rowBytes;
        const uint8_t* above = y ? row - rowBytes : nullptr;
        uint8_t* dst = filtered.data() + y * (rowBytes + 1);
        dst[0] = 4;
        for (size_t i = 0; i < rowBytes; ++i) {
            // The left neighbour is the same sample of the previous pixel, pixelBytes back.
            // Neighbours outside the image count as 0.
            const uint8_t a = i >= pixelBytes ? row[i - pixelBytes] : 0;
            const uint8_t b = above ? above[i] : 0;
            const uint8_t c = above && i >= pixelBytes ? above[i - pixelBytes] : 0;
            // The difference wraps modulo 256: 5 with a prediction of 10 is stored as 251, and a
            // decoder's 10 + 251 comes back to 5.
            dst[1 + i] = static_cast<uint8_t>(row[i] - Paeth(a, b, c));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<uint8_t> packed(packedSize);
    // The size is tested first because uLong has 32 bits on Windows and the cast would shorten a
    // larger length. compress2 then replaces packedSize with the length really used.
    if (filtered.size() > UINT32_MAX ||
        compress2(packed.data(), &packedSize, filtered.data(), static_cast<uLong>(filtered.size()), 6) != Z_OK) {
        error = "cannot compress the image";
        return false;
    }
    uint8_t header[13];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        header[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    header[8] = depth;
    header[9] = colourType;
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
    // Replaces whatever out held before; on a failure above it is left alone.
    out.assign(kPngSignature, kPngSignature + 8);
    PutChunk(out, "IHDR", header, sizeof header);
    // IDAT chunks of at most 1 MiB, as the format's length field and readers prefer.
    constexpr size_t kChunk = size_t{1} << 20;
    // Runs to packedSize, not packed.size(), which is still the worst-case bound. A stream of 2.5
    // MiB makes two full chunks and one of half a MiB.
    for (size_t at = 0; at < packedSize; at += kChunk)
        PutChunk(out, "IDAT", packed.data() + at, std::min<size_t>(kChunk, packedSize - at));
    PutChunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace

// An empty file is read successfully as no bytes, and the decoders then name it as empty. After a
// failed read, bytes may hold a partly filled buffer.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Saved at once, before another call can change it.
        const DWORD code = GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                    ? "no such file"
                    : "cannot open (error " + std::to_string(code) + ")";
        return false;
    }
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) != 0;
    // Devices and pipes have no fixed size to read up to, so only disk files go on.
    if (ok && (GetFileType(file) != FILE_TYPE_DISK)) ok = false;
    if (ok) {
        try {
            bytes.resize(static_cast<size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            // This way out skips the common close below, so the handle has to be closed here.
            CloseHandle(file);
            error = "not enough memory to read the file";
            return false;
        }
        size_t done = 0;
        while (ok && done < bytes.size()) {
            DWORD got = 0;
            const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
            // A read of no bytes means the file ended before the size it reported; counted as
            // success, it would keep the loop running forever.
            ok = ReadFile(file, bytes.data() + done, ask, &got, nullptr) && got > 0;
            done += got;
        }
    }
    CloseHandle(file);
    if (!ok) error = "cannot read the file (not a regular file, or a read error)";
    return ok;
}

// Writes a neighbour of the target and renames it once complete, so a failed write leaves an
// existing file at path as it was. The neighbour shares the folder, and so normally the volume,
// which the move needs as it does not allow copying. The process id keeps two running programs
// from using the same temporary name.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    const std::string temporary = path + ".tmp" + std::to_string(GetCurrentProcessId());
    HANDLE file =
        CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file in its folder (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        DWORD wrote = 0;
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        ok = WriteFile(file, bytes.data() + done, ask, &wrote, nullptr) && wrote == ask;
        done += wrote;
    }
    // The flush stands first so that it runs even after a failed write; its own failure also keeps
    // the file from being moved into place.
    ok = FlushFileBuffers(file) && ok;
    // The file was opened without sharing, so it must be closed before it can be moved or deleted.
    CloseHandle(file);
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot move the finished file into place (error " + std::to_string(GetLastError()) + ")";
        DeleteFileA(temporary.c_str());
        return false;
    }
    if (!ok) {
        error = "cannot write (disk full?)";
        DeleteFileA(temporary.c_str());
    }
    return ok;
}

// The leading bytes choose the decoder; the file's name plays no part. Running out of memory in
// either decoder becomes an ordinary error, though the frame may be partly filled by then.
bool DecodeFrame(const std::vector<uint8_t>& bytes, Frame& frame, std::string& error) {
    try {
        if (IsPng(bytes)) return DecodePng(bytes, frame, error);
        if (IsExr(bytes)) return DecodeExr(bytes, frame, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to decode the image";
        return false;
    }
    error = bytes.empty() ? "the file is empty" : "not a PNG or OpenEXR image";
    return false;
}

// Works as DecodeFrame does; kind selects the OpenEXR pass and the highest id for both formats.
bool DecodeIdMap(const std::vector<uint8_t>& bytes, IdKind kind, IdMap& map, std::string& error) {
    try {
        if (IsPng(bytes)) return DecodePngIds(bytes, kind, map, error);
        if (IsExr(bytes)) return DecodeExrIds(bytes, kind, map, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to decode the image";
        return false;
    }
    error = bytes.empty() ? "the file is empty" : "not a PNG or OpenEXR image";
    return false;
}

bool EncodePng16(uint32_t width, uint32_t height, const BMM_Color_64* pixels, std::vector<uint8_t>& out,
                 std::string& error) {
    try {
        const size_t count = static_cast<size_t>(width) * height;
        std::vector<uint8_t> rows(count * 8);
        for (size_t p = 0; p < count; ++p) {
            const uint16_t samples[4] = {pixels[p].r, pixels[p].g, pixels[p].b, pixels[p].a};
            for (int s = 0; s < 4; ++s) {
                // PNG stores the high byte first: 0x1234 goes out as 0x12, 0x34.
                rows[p * 8 + s * 2] = static_cast<uint8_t>(samples[s] >> 8);
                rows[p * 8 + s * 2 + 1] = static_cast<uint8_t>(samples[s]);
            }
        }
        // 16 bits per sample, colour type 6 (RGB with alpha), 8 bytes per pixel; the three have to
        // agree with each other and with the rows built above.
        return EncodePng(width, height, 16, 6, 8, rows, out, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to encode the image";
        return false;
    }
}

// Keeps the high byte of each sample without rounding, so 0x80FF becomes 0x80, and drops alpha.
// Colour type 2 below is RGB without alpha, 3 bytes per pixel.
bool EncodePng8Rgb(uint32_t width, uint32_t height, const BMM_Color_64* pixels, std::vector<uint8_t>& out,
                   std::string& error) {
    try {
        const size_t count = static_cast<size_t>(width) * height;
        std::vector<uint8_t> rows(count * 3);
        for (size_t p = 0; p < count; ++p) {
            rows[p * 3] = static_cast<uint8_t>(pixels[p].r >> 8);
            rows[p * 3 + 1] = static_cast<uint8_t>(pixels[p].g >> 8);
            rows[p * 3 + 2] = static_cast<uint8_t>(pixels[p].b >> 8);
        }
        return EncodePng(width, height, 8, 2, 3, rows, out, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to encode the image";
        return false;
    }
}

bool EncodeExr(uint32_t width, uint32_t height, const BMM_Color_64* pixels, std::vector<uint8_t>& out,
               std::string& error) {
    try {
        // Channels in the order readers expect: A, B, G, R.
        const size_t count = static_cast<size_t>(width) * height;
        std::vector<float> planes[4];
        for (auto& plane : planes) plane.resize(count);
        for (size_t p = 0; p < count; ++p) {
            // The reverse of SampleFromValue: 65535 becomes 1.0, and reading a written sample back
            // gives the same 16-bit number.
            planes[0][p] = pixels[p].a / 65535.0f;
            planes[1][p] = pixels[p].b / 65535.0f;
            planes[2][p] = pixels[p].g / 65535.0f;
            planes[3][p] = pixels[p].r / 65535.0f;
        }
        unsigned char* images[4];
        // These pointers, like the channel and type arrays given to the header, refer to local
        // storage. The tinyexr structures own none of it, so they must not go to its free
        // functions.
        for (int c = 0; c < 4; ++c) images[c] = reinterpret_cast<unsigned char*>(planes[c].data());
        EXRChannelInfo channels[4]{};
        int types[4], requested[4];
        const char* names[4] = {"A", "B", "G", "R"};
        for (int c = 0; c < 4; ++c) {
            std::snprintf(channels[c].name, sizeof channels[c].name, "%s", names[c]);
            // The types in memory and in the file are both float, so nothing is converted to half
            // and no precision is lost.
            types[c] = requested[c] = TINYEXR_PIXELTYPE_FLOAT;
        }
        EXRImage image;
        InitEXRImage(&image);
        image.images = images;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.num_channels = 4;
        EXRHeader header;
        InitEXRHeader(&header);
        header.num_channels = 4;
        header.channels = channels;
        header.pixel_types = types;
        header.requested_pixel_types = requested;
        header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
        unsigned char* memory = nullptr;
        const char* message = nullptr;
        const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &message);
        if (size == 0 || !memory) {
            error = "cannot encode OpenEXR (" + TakeExrError(message, "unknown fault") + ")";
            return false;
        }
        // The encoded bytes are copied out first, because the buffer tinyexr allocated is ours to
        // free.
        out.assign(memory, memory + size);
        free(memory);
        return true;
    } catch (const std::bad_alloc&) {
        error = "not enough memory to encode the image";
        return false;
    }
}

// Looks only at the ending, ignoring case, so "Out.PNG" gives Png; a name with another ending or
// none gives Unknown.
OutputFormat FormatFromName(const std::string& path) {
    std::string lower = path;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a non-ASCII char may have.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (EndsWith(lower, ".png")) return OutputFormat::Png;
    if (EndsWith(lower, ".exr")) return OutputFormat::Exr;
    return OutputFormat::Unknown;
}
