/*
 * Builds whole OpenEXR files in memory as byte vectors. MakeExr sorts the channels, then joins
 * three parts: the bytes from Header, a table of 8-byte offsets, and the chunks from Chunks. The
 * chunks are packed before the table is written, because the offsets depend on their packed sizes.
 * Samples go from PutLine through PutSample into a raw block, which Compressed packs or leaves
 * alone. Scanline PIZ takes another path: PizExr lets tinyexr write the file and then patches
 * positions in it. The level and chunk arithmetic at the end is what Chunks itself loops by.
 */
#include "exr_writer.h"

#include <tinyexr.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testexr {
namespace {

// Grown once, then written: GCC 12 warns wrongly about push_back in this loop.
void PutLittle(Bytes& out, uint64_t value, int bytes) {
    const size_t at = out.size();
    out.resize(at + bytes);
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies size() + 1 bytes from c_str(), so the terminating zero goes into the file as the end of
// the string.
void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.c_str(), text.c_str() + text.size() + 1); }

void PutAttribute(Bytes& out, const char* name, const char* type, const Bytes& value) {
    PutText(out, name);
    PutText(out, type);
    PutLittle(out, value.size(), 4);
    out.insert(out.end(), value.begin(), value.end());
}

uint32_t Little32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// Round to nearest; values beyond half's range become infinity, tiny ones zero.
uint16_t HalfBits(float value) {
    uint32_t f;
    std::memcpy(&f, &value, 4);
    const uint16_t sign = static_cast<uint16_t>((f >> 16) & 0x8000);
    const int exponent = static_cast<int>((f >> 23) & 0xFF) - 127 + 15;
    const uint32_t mantissa = f & 0x7FFFFF;
    // Tested before the range check: an all-ones exponent is infinity or NaN, and a NaN must keep
    // a nonzero mantissa (0x200) or it would turn into infinity.
    if (((f >> 23) & 0xFF) == 0xFF) return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00);
    // Half subnormals: the implicit leading one is made explicit and shifted into place, with the
    // last bit shifted out rounding the result up. For 2^-24 the exponent is -9, so 0x800000 >> 23
    // gives 1, the smallest half. Below -10 even rounding cannot reach 1, so just the sign
    // remains.
    if (exponent <= 0) {
        if (exponent < -10) return sign;
        const uint32_t m = mantissa | 0x800000;
        return static_cast<uint16_t>(sign | ((m >> (14 - exponent)) + ((m >> (13 - exponent)) & 1)));
    }
    // The rounding bit is added to the assembled number, not to the mantissa alone, so a carry
    // moves into the exponent. 65520 gives 0x7BFF + 1 = 0x7C00, which is infinity, as it should
    // be.
    return static_cast<uint16_t>((sign | exponent << 10 | mantissa >> 13) + ((mantissa >> 12) & 1));
}

void PutSample(Bytes& out, float value, PixelType type) {
    // For Uint the value is clamped before the cast, because converting an out-of-range float to
    // an integer is undefined. 4294967295.0f is really 2^32, so every float below it fits.
    // Fractions are cut off, not rounded.
    if (type == Half) PutLittle(out, HalfBits(value), 2);
    else if (type == Uint) PutLittle(out, value <= 0 ? 0u : value >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(value), 4);
    else {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        PutLittle(out, bits, 4);
    }
}

// ZIP, ZIPS and RLE store the bytes split into even and odd halves, each byte as its difference to the last.
Bytes Predicted(const Bytes& raw) {
    Bytes t(raw.size());
    const size_t half = (raw.size() + 1) / 2;
    // Bytes at even positions fill the front and odd ones the back. With 5 bytes half is 3, so
    // bytes 0, 2, 4 land at 0..2 and bytes 1, 3 at 3..4.
    for (size_t i = 0; i < raw.size(); ++i) t[i % 2 ? half + i / 2 : i / 2] = raw[i];
    // Runs from the end so that t[i - 1] is still the original byte when it is subtracted. The
    // first byte stays as it is; 10 followed by 12 becomes 10, 130. Empty input skips the loop.
    for (size_t i = t.size(); i-- > 1;) t[i] = static_cast<uint8_t>(t[i] - t[i - 1] + 128);
    return t;
}

// Runs of three to 128 equal bytes as (count - 1, byte), anything else as up to 127 bytes after -count.
Bytes RunLengths(const Bytes& in) {
    Bytes out;
    size_t at = 0;
    while (at < in.size()) {
        size_t run = 1;
        while (at + run < in.size() && run < 128 && in[at + run] == in[at]) ++run;
        // A run has at most 128 bytes, so the count byte is at most 127 and cannot be mistaken for
        // a negative literal count. For example 7 7 7 7 1 2 becomes 3, 7, then 0xFE, 1, 2.
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(run - 1));
            out.push_back(in[at]);
            at += run;
            continue;
        }
        // The literal ends where three equal bytes begin, leaving them to the next round. It holds
        // at least one byte, since a run of three at this position was handled above, so the outer
        // loop moves on each time.
        size_t literal = 0;
        while (at + literal < in.size() && literal < 127 &&
               !(at + literal + 2 < in.size() && in[at + literal] == in[at + literal + 1] &&
                 in[at + literal] == in[at + literal + 2]))
            ++literal;
        out.push_back(static_cast<uint8_t>(-static_cast<int>(literal)));
        out.insert(out.end(), in.begin() + at, in.begin() + at + literal);
        at += literal;
    }
    return out;
}

Bytes Compressed(const Bytes& raw, uint8_t compression) {
    Bytes packed;
    if (compression == Rle) {
        packed = RunLengths(Predicted(raw));
    } else if (compression == Zip || compression == Zips) {
        const Bytes t = Predicted(raw);
        // compressBound gives the worst-case size, so the buffer is large enough for data that
        // does not shrink. compress then sets size to the bytes used, and the second resize cuts
        // the rest off.
        uLongf size = compressBound(static_cast<uLong>(t.size()));
        packed.resize(size);
        compress(packed.data(), &size, t.data(), static_cast<uLong>(t.size()));
        packed.resize(size);
    } else {
        // The other compression values get their bytes back unchanged.
        return raw;
    }
    return packed.size() < raw.size() ? packed : raw;  // a chunk that would not shrink is stored as it is
}

// Samples of one line of one channel at a level, taken from level 0 at every 2^level-th pixel.
void PutLine(Bytes& out, const Channel& c, int width, int height, int lx, int ly, uint32_t x, uint32_t y, uint32_t count) {
    // Widened to size_t before the shift, so a large y cannot lose its upper bits. At level 2, row
    // 3 reads row 12 of level 0; the clamp keeps the index inside the image.
    const size_t sy = std::min<size_t>(static_cast<size_t>(y) << ly, height - 1);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t sx = std::min<size_t>(static_cast<size_t>(x + i) << lx, width - 1);
        const size_t at = sy * width + sx;
        // A channel with fewer values than pixels is filled up with zeros instead of being read
        // past its end.
        PutSample(out, at < c.values.size() ? c.values[at] : 0.0f, c.type);
    }
}

Bytes Header(int width, int height, const std::vector<Channel>& channels, const Layout& layout) {
    bool longNames = false;
    for (const Channel& c : channels) longNames |= c.name.size() > 31;
    // After the magic number comes the version 2, then a byte of flags: 2 for tiled, 4 when a name
    // is longer than 31 characters. Both flags together give 6.
    Bytes exr = {0x76, 0x2F, 0x31, 0x01, 2, static_cast<uint8_t>((layout.tiled ? 2 : 0) | (longNames ? 4 : 0)), 0, 0};
    Bytes list;
    for (const Channel& c : channels) {
        PutText(list, c.name);
        PutLittle(list, c.type, 4);
        PutLittle(list, 0, 4);  // linear flag and reserved bytes
        // Horizontal and vertical sampling of 1: the channel has a value at each pixel, which is
        // what PutLine writes.
        PutLittle(list, 1, 4);
        PutLittle(list, 1, 4);
    }
    // A zero byte in place of a further name ends the list, so even a list without channels has
    // this one byte.
    list.push_back(0);
    PutAttribute(exr, "channels", "chlist", list);
    PutAttribute(exr, "compression", "compression", {layout.compression});
    Bytes window;
    // The corners are inclusive: x0 = -3 with width 8 ends at 4. The sums are made in 64 bits and
    // then cut to the 32-bit two's complement form.
    for (int64_t v : {int64_t{layout.x0}, int64_t{layout.y0}, int64_t{layout.x0} + width - 1, int64_t{layout.y0} + height - 1})
        PutLittle(window, static_cast<uint32_t>(v), 4);
    PutAttribute(exr, "dataWindow", "box2i", window);
    PutAttribute(exr, "displayWindow", "box2i", window);
    PutAttribute(exr, "lineOrder", "lineOrder", {static_cast<uint8_t>(layout.decreasingY ? 1 : 0)});
    Bytes one;
    PutLittle(one, 0x3F800000, 4);
    PutAttribute(exr, "pixelAspectRatio", "float", one);
    PutAttribute(exr, "screenWindowCenter", "v2f", Bytes(8, 0));
    PutAttribute(exr, "screenWindowWidth", "float", one);
    if (layout.tiled) {
        Bytes tiles;
        PutLittle(tiles, layout.tileWidth, 4);
        PutLittle(tiles, layout.tileHeight, 4);
        // Level mode in the low four bits, rounding in the high ones: ripmaps rounded up give
        // 0x12.
        tiles.push_back(static_cast<uint8_t>(layout.levels | (layout.roundUp ? 0x10 : 0)));
        PutAttribute(exr, "tiles", "tiledesc", tiles);
    }
    // An empty attribute name ends the header. The offset table must follow directly after this
    // byte.
    exr.push_back(0);
    return exr;
}

// Each chunk: its coordinates, the size of its data, the data.
std::vector<Bytes> Chunks(int width, int height, const std::vector<Channel>& channels, const Layout& layout) {
    std::vector<Bytes> chunks;
    // The size field counts the bytes after compression, so the data is packed before the size is
    // appended.
    auto add = [&](Bytes coordinates, const Bytes& raw) {
        const Bytes data = Compressed(raw, layout.compression);
        PutLittle(coordinates, data.size(), 4);
        coordinates.insert(coordinates.end(), data.begin(), data.end());
        chunks.push_back(std::move(coordinates));
    };
    if (!layout.tiled) {
        const int lines = LinesPerChunk(layout.compression);
        for (int first = 0; first < height; first += lines) {
            Bytes raw;
            // Within a chunk the order is row by row and, inside a row, channel by channel in the
            // sorted order that Header listed. The last chunk may be shorter: 40 rows in blocks of
            // 16 give 16, 16 and 8.
            for (int y = first; y < std::min(height, first + lines); ++y)
                for (const Channel& c : channels) PutLine(raw, c, width, height, 0, 0, 0, y, width);
            Bytes coordinates;
            // The row is stated in data window coordinates and may be negative, whereas PutLine
            // counts from 0.
            PutLittle(coordinates, static_cast<uint32_t>(layout.y0 + first), 4);
            add(coordinates, raw);
        }
        return chunks;
    }
    // Mipmaps shrink both sides together, so lx alone counts the levels, as many as the longer
    // side needs, and levelY follows it. Ripmaps combine each x level with each y level. An 8 x 2
    // image rounded down has 4 mipmap levels but 4 * 2 = 8 ripmap levels.
    const int xLevels = layout.levels == OneLevel ? 1 : LevelCount(layout.levels == Mipmaps ? std::max(width, height) : width, layout.roundUp);
    const int yLevels = layout.levels == Ripmaps ? LevelCount(height, layout.roundUp) : 1;
    for (int ly = 0; ly < yLevels; ++ly) {
        for (int lx = 0; lx < xLevels; ++lx) {
            const int levelY = layout.levels == Mipmaps ? lx : ly;
            const uint32_t w = static_cast<uint32_t>(LevelSize(width, lx, layout.roundUp)),
                           h = static_cast<uint32_t>(LevelSize(height, levelY, layout.roundUp));
            for (uint32_t ty = 0; ty * layout.tileHeight < h; ++ty) {
                for (uint32_t tx = 0; tx * layout.tileWidth < w; ++tx) {
                    // Tiles at the right and bottom edges hold just the pixels that exist: a level
                    // 20 wide with tiles of 16 has a second tile of 4 columns.
                    const uint32_t x = tx * layout.tileWidth, columns = std::min(layout.tileWidth, w - x);
                    Bytes raw;
                    for (uint32_t y = ty * layout.tileHeight; y < std::min(h, (ty + 1) * layout.tileHeight); ++y)
                        for (const Channel& c : channels) PutLine(raw, c, width, height, lx, levelY, x, y, columns);
                    Bytes coordinates;
                    for (uint32_t v : {tx, ty, static_cast<uint32_t>(lx), static_cast<uint32_t>(levelY)}) PutLittle(coordinates, v, 4);
                    add(coordinates, raw);
                }
            }
        }
    }
    return chunks;
}

// PIZ through tinyexr's writer (float samples, window at 0, 0), then moved to the layout's window.
Bytes PizExr(int width, int height, std::vector<Channel>& channels, const Layout& layout) {
    const int count = static_cast<int>(channels.size());
    std::vector<EXRChannelInfo> infos(count);
    std::vector<int> types(count, TINYEXR_PIXELTYPE_FLOAT);
    std::vector<unsigned char*> planes(count);
    for (int c = 0; c < count; ++c) {
        std::snprintf(infos[c].name, sizeof infos[c].name, "%s", channels[c].name.c_str());
        // tinyexr reads width x height floats through each plane pointer, so the vector must have
        // that size before its address is taken. Missing values become 0.
        channels[c].values.resize(static_cast<size_t>(width) * height);
        planes[c] = reinterpret_cast<unsigned char*>(channels[c].values.data());
    }
    EXRImage image;
    InitEXRImage(&image);
    // image and header just borrow pointers into the local vectors, which must outlive the save
    // call and free their own memory.
    image.images = planes.data();
    image.width = width;
    image.height = height;
    image.num_channels = count;
    EXRHeader header;
    InitEXRHeader(&header);
    header.num_channels = count;
    header.channels = infos.data();
    header.pixel_types = types.data();
    header.requested_pixel_types = types.data();
    header.compression_type = TINYEXR_COMPRESSIONTYPE_PIZ;
    unsigned char* memory = nullptr;
    const char* error = nullptr;
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &error);
    if (error) FreeEXRErrorMessage(error);
    Bytes exr(memory, memory + size);
    free(memory);
    std::vector<Attribute> attributes;
    size_t end = 0;
    if (!ReadHeader(exr, attributes, end)) return exr;
    // Both windows are box2i attributes and get the same new corners. The values keep their
    // length, so the offsets in the table stay valid.
    for (const Attribute& a : attributes) {
        if (a.type != "box2i" || a.size != 16) continue;
        const int32_t window[4] = {layout.x0, layout.y0, layout.x0 + width - 1, layout.y0 + height - 1};
        std::memcpy(&exr[a.value], window, sizeof window);
    }
    // Each PIZ chunk has 32 rows and starts with its first row, which tinyexr counted from 0. With
    // 40 rows and y0 = -5 the two chunks change from 0 and 32 to -5 and 27; the unsigned addition
    // wraps to the right bits.
    const int chunks = (height + 31) / 32;
    for (int i = 0; i < chunks && end + 8 * (i + 1) <= exr.size(); ++i) {
        const size_t at = Little32(&exr[end + 8 * i]);
        if (at + 4 > exr.size()) break;
        const uint32_t y = Little32(&exr[at]) + static_cast<uint32_t>(layout.y0);
        std::memcpy(&exr[at], &y, 4);
    }
    return exr;
}

}  // namespace

int LinesPerChunk(uint8_t compression) {
    switch (compression) {
        case Zip: case Pxr24: return 16;
        case Piz: case B44: case B44a: case Dwaa: return 32;
        case Dwab: return 256;
        default: return 1;
    }
}

// Counts the halvings down to 1, plus level 0. A side of 5 goes 5, 2, 1 rounding down (3 levels)
// and 5, 3, 2, 1 rounding up (4 levels).
int LevelCount(int64_t size, bool roundUp) {
    int levels = 1;
    for (int64_t s = size; s > 1; s = roundUp ? (s + 1) / 2 : s / 2) ++levels;
    return levels;
}

// Held at 1 because the shorter side of a mipmap reaches 1 before the longer one and must stay
// there; rounding down would otherwise give 0.
int64_t LevelSize(int64_t size, int level, bool roundUp) {
    for (int l = 0; l < level; ++l) size = std::max<int64_t>(1, roundUp ? (size + 1) / 2 : size / 2);
    return size;
}

uint64_t ChunkCount(int64_t width, int64_t height, uint8_t compression, bool tiled, int64_t tileWidth, int64_t tileHeight,
                    int levels, bool roundUp) {
    if (!tiled) return static_cast<uint64_t>((height + LinesPerChunk(compression) - 1) / LinesPerChunk(compression));
    // Must follow the same level rules as Chunks. A 20 x 20 mipmap with tiles of 16, rounded down,
    // has levels 20, 10, 5, 2, 1 and so 4 + 1 + 1 + 1 + 1 = 8 chunks.
    const int nx = levels == OneLevel ? 1 : LevelCount(levels == Mipmaps ? std::max(width, height) : width, roundUp);
    const int ny = levels == Ripmaps ? LevelCount(height, roundUp) : 1;
    uint64_t count = 0;
    for (int ly = 0; ly < ny; ++ly)
        for (int lx = 0; lx < nx; ++lx)
            count += static_cast<uint64_t>(((LevelSize(width, lx, roundUp) + tileWidth - 1) / tileWidth) *
                                           ((LevelSize(height, levels == Mipmaps ? lx : ly, roundUp) + tileHeight - 1) / tileHeight));
    return count;
}

Bytes MakeExr(int width, int height, std::vector<Channel> channels, const Layout& layout) {
    // channels is a copy, so neither this sort nor the resizing in PizExr touches the caller's
    // vectors.
    std::sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) { return a.name < b.name; });
    if (layout.compression == Piz && !layout.tiled) return PizExr(width, height, channels, layout);
    Bytes exr = Header(width, height, channels, layout);
    const std::vector<Bytes> chunks = Chunks(width, height, channels, layout);
    // The table lists chunks in the order of their rows; decreasing line order stores the last first.
    const bool reversed = layout.decreasingY && !layout.tiled;
    std::vector<uint64_t> offsets(chunks.size());
    size_t at = exr.size() + 8 * chunks.size();
    for (size_t i = 0; i < chunks.size(); ++i) {
        // i is the place in the file and c the place in the table. With three reversed chunks,
        // chunk 2 is stored first and gets the smallest offset, but its entry stays last. The
        // writing loop below must use the same mapping, or the offsets point at the wrong chunks.
        const size_t c = reversed ? chunks.size() - 1 - i : i;
        offsets[c] = at;
        at += chunks[c].size();
    }
    for (uint64_t offset : offsets) PutLittle(exr, offset, 8);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Bytes& chunk = chunks[reversed ? chunks.size() - 1 - i : i];
        exr.insert(exr.end(), chunk.begin(), chunk.end());
    }
    return exr;
}

}  // namespace testexr
