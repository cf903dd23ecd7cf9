/*
 * Builds EXR files in memory from lists of channel values, and reads or patches the bytes of
 * finished ones. For writing, each part gets a header, its samples are picked level by level into
 * planes, and OpenEXR writes them to a memory sink; an exception turns the result into an empty
 * vector. The byte-level functions share one header parser, which gives the attribute positions
 * and the start of the chunk offset table. Level sizes and chunk counts are worked out by plain
 * arithmetic, without asking the library.
 */
#include "exr_maker.h"

#include "exr_stream.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledOutputPart.h>

#include <algorithm>
#include <cstring>

namespace exrmaker {

namespace {

// Writes in the machine's byte order, as OpenEXR expects of a frame buffer; out needs room for
// Bytes(type).
void Store(ExrType type, double v, uint8_t* out) {
    if (type == ExrType::Half) {
        const uint16_t h = Imath::half(static_cast<float>(v)).bits();
        std::memcpy(out, &h, 2);
    } else if (type == ExrType::Float) {
        const float f = static_cast<float>(v);
        std::memcpy(out, &f, 4);
    } else {
        // Converting an out-of-range double to an integer is undefined, so values are clamped
        // first. The negated test also sends NaN to 0; 0.9 is cut to 0.
        const uint32_t u = !(v > 0) ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
        std::memcpy(out, &u, 4);
    }
}

size_t Bytes(ExrType type) { return type == ExrType::Half ? 2 : 4; }

// One level's samples of every channel: level n holds the level-0 value at (x << n, y << n), clamped.
std::vector<std::vector<uint8_t>> LevelSamples(uint32_t width, uint32_t height, const std::vector<Channel>& channels,
                                               const Imath::Box2i& window, int lx, int ly, int32_t minX, int32_t minY) {
    std::vector<std::vector<uint8_t>> planes;
    const int64_t w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
    for (const Channel& c : channels) {
        const int64_t sw = w / c.xSampling, sh = h / c.ySampling;
        std::vector<uint8_t> plane(static_cast<size_t>(sw * sh) * Bytes(c.type));
        for (int64_t j = 0; j < sh; ++j)
            for (int64_t i = 0; i < sw; ++i) {
                // The position is taken relative to the data window's corner. With minX 10,
                // window.min.x 10, sampling 2 and i 3, x is 6, and at level 1 the sample comes
                // from column 12.
                const int64_t x = (window.min.x + i * c.xSampling - minX), y = (window.min.y + j * c.ySampling - minY);
                const uint32_t at = std::min<uint32_t>(width - 1, static_cast<uint32_t>(x << lx));
                const uint32_t yt = std::min<uint32_t>(height - 1, static_cast<uint32_t>(y << ly));
                // Subsampled channels are looked up at full resolution too, so values must hold
                // width * height entries whatever the sampling.
                Store(c.type, c.values[size_t{yt} * width + at], plane.data() + (j * sw + i) * Bytes(c.type));
            }
        planes.push_back(std::move(plane));
    }
    return planes;
}

// The frame buffer only points into planes, so the planes must outlive the write call that uses
// it.
Imf::FrameBuffer Buffer(const std::vector<Channel>& channels, std::vector<std::vector<uint8_t>>& planes,
                        const Imath::Box2i& window) {
    Imf::FrameBuffer fb;
    for (size_t k = 0; k < channels.size(); ++k) {
        const Channel& c = channels[k];
        const size_t bytes = Bytes(c.type), sw = static_cast<size_t>(window.max.x - window.min.x + 1) / c.xSampling;
        // Slice::Make shifts the base pointer so that the window's corner lands on the plane's
        // first byte. Strides are in bytes: a half channel 10 samples wide has 2 and 20. The cast
        // goes by number, so ExrType must number its types as Imf::PixelType does.
        fb.insert(c.name, Imf::Slice::Make(static_cast<Imf::PixelType>(c.type), planes[k].data(), window, bytes,
                                           bytes * sw, c.xSampling, c.ySampling));
    }
    return fb;
}

Imf::Header HeaderFor(uint32_t width, uint32_t height, std::vector<Channel>& channels, const Layout& layout) {
    // Sorts the caller's list in place, into the name order in which an EXR file keeps its
    // channels.
    std::sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) { return a.name < b.name; });
    const Imath::Box2i data(Imath::V2i(layout.minX, layout.minY),
                            Imath::V2i(layout.minX + static_cast<int32_t>(width) - 1,
                                       layout.minY + static_cast<int32_t>(height) - 1));
    // The display window runs from the origin to the data window's far corner: with minX 3 and
    // width 4 the data covers columns 3 to 6 and the display 0 to 6.
    Imf::Header h(Imath::Box2i(Imath::V2i(0, 0), data.max), data);
    h.compression() = static_cast<Imf::Compression>(layout.compression);
    h.lineOrder() = static_cast<Imf::LineOrder>(layout.lineOrder);
    for (const Channel& c : channels)
        h.channels().insert(c.name, Imf::Channel(static_cast<Imf::PixelType>(c.type), c.xSampling, c.ySampling));
    if (layout.tiled)
        h.setTileDescription(Imf::TileDescription(layout.tileWidth, layout.tileHeight,
                                                  static_cast<Imf::LevelMode>(layout.levels),
                                                  static_cast<Imf::LevelRoundingMode>(layout.roundingMode)));
    return h;
}

template <typename Out>
void WriteScanlines(Out& out, uint32_t width, uint32_t height, const std::vector<Channel>& channels) {
    const Imath::Box2i data = out.header().dataWindow();
    std::vector<std::vector<uint8_t>> planes =
        LevelSamples(width, height, channels, data, 0, 0, data.min.x, data.min.y);
    out.setFrameBuffer(Buffer(channels, planes, data));
    out.writePixels(static_cast<int>(height));
}

template <typename Out>
void WriteTiles(Out& out, uint32_t width, uint32_t height, const std::vector<Channel>& channels) {
    const Imath::Box2i data = out.header().dataWindow();
    for (int ly = 0; ly < out.numYLevels(); ++ly)
        for (int lx = 0; lx < out.numXLevels(); ++lx) {
            // The loops visit each pair of levels, but a mipmap has only those with lx equal to
            // ly: of 4 by 4 pairs, 4 are written.
            if (!out.isValidLevel(lx, ly)) continue;
            const Imath::Box2i window = out.dataWindowForLevel(lx, ly);
            std::vector<std::vector<uint8_t>> planes =
                LevelSamples(width, height, channels, window, lx, ly, data.min.x, data.min.y);
            out.setFrameBuffer(Buffer(channels, planes, window));
            // Tile ranges include their last index, hence the - 1.
            out.writeTiles(0, out.numXTiles(lx) - 1, 0, out.numYTiles(ly) - 1, lx, ly);
        }
}

}  // namespace

// The channels come by value because HeaderFor sorts them; the caller's list keeps its order.
std::vector<uint8_t> Make(uint32_t width, uint32_t height, std::vector<Channel> channels, const Layout& layout) {
    MemorySink sink;
    try {
        const Imf::Header h = HeaderFor(width, height, channels, layout);
        ExrSinkStream stream(sink);
        if (!layout.tiled) {
            // OpenEXR completes the offset table when the file object is destroyed. The inner
            // scope makes that happen before the sink's bytes are returned.
            Imf::OutputFile out(stream, h);
            WriteScanlines(out, width, height, channels);
        } else {
            Imf::TiledOutputFile out(stream, h);
            WriteTiles(out, width, height, channels);
        }
    } catch (const std::exception&) {
        return {};
    }
    return sink.bytes;
}

std::vector<uint8_t> MakeMultiPart(std::vector<Part> parts) {
    MemorySink sink;
    try {
        // The multi-part file writes its headers up front, so all of them must be complete before
        // the first pixel.
        std::vector<Imf::Header> headers;
        for (Part& p : parts) {
            headers.push_back(HeaderFor(p.width, p.height, p.channels, p.layout));
            // OpenEXR tells parts apart by name, so the names must differ or the result is empty.
            headers.back().setName(p.name);
            headers.back().setType(p.layout.tiled ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
            headers.back().displayWindow() = headers.front().displayWindow();  // shared by every part
        }
        ExrSinkStream stream(sink);
        Imf::MultiPartOutputFile file(stream, headers.data(), static_cast<int>(headers.size()));
        for (size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].layout.tiled) {
                Imf::TiledOutputPart out(file, static_cast<int>(i));
                WriteTiles(out, parts[i].width, parts[i].height, parts[i].channels);
            } else {
                Imf::OutputPart out(file, static_cast<int>(i));
                WriteScanlines(out, parts[i].width, parts[i].height, parts[i].channels);
            }
        }
    } catch (const std::exception&) {
        return {};
    }
    return sink.bytes;
}

// Each attribute is a zero-ended name, a zero-ended type, a four-byte size and the value; an empty
// name closes the header. On false, end is untouched and attributes holds what was read before the
// failure. Only the first header is read, so end marks the offset table in single-part files
// alone.
bool ReadHeader(const std::vector<uint8_t>& exr, std::vector<Attribute>& attributes, size_t& end) {
    attributes.clear();
    // The magic number and the version field take the first 8 bytes.
    size_t at = 8;
    auto text = [&](std::string& out) {
        const auto zero = std::find(exr.begin() + static_cast<std::ptrdiff_t>(std::min(at, exr.size())), exr.end(), 0);
        if (zero == exr.end()) return false;
        out.assign(exr.begin() + static_cast<std::ptrdiff_t>(at), zero);
        at = static_cast<size_t>(zero - exr.begin()) + 1;
        return true;
    };
    while (at < exr.size()) {
        if (exr[at] == 0) {
            end = at + 1;
            return true;
        }
        Attribute a;
        if (!text(a.name) || !text(a.type) || at + 4 > exr.size()) return false;
        a.size =
            uint32_t{exr[at]} | uint32_t{exr[at + 1]} << 8 | uint32_t{exr[at + 2]} << 16 | uint32_t{exr[at + 3]} << 24;
        a.value = at + 4;
        // Compared with the bytes that remain, not added to the position, so a huge size cannot
        // wrap around.
        if (a.size > exr.size() - a.value) return false;
        at = a.value + a.size;
        attributes.push_back(a);
    }
    return false;
}

// Gives the offset of the value's first byte, or npos. The parser's result is ignored on purpose
// of lookup: an attribute ahead of a damaged spot is still found.
size_t AttributeValue(const std::vector<uint8_t>& exr, const std::string& name) {
    std::vector<Attribute> attributes;
    size_t end = 0;
    ReadHeader(exr, attributes, end);
    for (const Attribute& a : attributes)
        if (a.name == name) return a.value;
    return std::string::npos;
}

size_t OffsetTable(const std::vector<uint8_t>& exr) {
    std::vector<Attribute> attributes;
    size_t end = 0;
    return ReadHeader(exr, attributes, end) ? end : exr.size();
}

int LinesPerChunk(uint8_t compression) {
    // 3 ZIP and 5 PXR24; 4 PIZ, 6 B44, 7 B44A and 8 DWAA; 9 DWAB; one row for the others.
    switch (compression) {
        case 3:
        case 5: return 16;
        case 4:
        case 6:
        case 7:
        case 8: return 32;
        case 9: return 256;
        default: return 1;
    }
}

// Halves the size until it reaches 1. Size 5 goes 5, 2, 1 and has 3 levels rounding down, but 5,
// 3, 2, 1 and 4 levels rounding up.
int LevelCount(int64_t size, bool roundUp) {
    int levels = 1;
    for (int64_t s = size; s > 1; s = roundUp ? (s + 1) / 2 : s / 2) ++levels;
    return levels;
}

int64_t LevelSize(int64_t size, int level, bool roundUp) {
    // The floor of 1 matters when one side runs out first: in an 8 by 2 mipmap the height stays 1
    // from level 1 on.
    for (int l = 0; l < level; ++l) size = std::max<int64_t>(1, roundUp ? (size + 1) / 2 : size / 2);
    return size;
}

uint64_t ChunkCount(int64_t width, int64_t height, uint8_t compression, bool tiled, int64_t tileWidth,
                    int64_t tileHeight, int levels, bool roundUp) {
    // Rounds up, so a short last chunk counts: 33 rows at 16 per chunk make 3.
    if (!tiled) return static_cast<uint64_t>((height + LinesPerChunk(compression) - 1) / LinesPerChunk(compression));
    // levels is 0 for a single level, 1 for a mipmap and 2 for a ripmap. A mipmap counts levels by
    // its longer side and uses lx for both sides. For 8 by 4 pixels in 4 by 4 tiles, rounding
    // down, its levels take 2, 1, 1 and 1 tiles, 5 in all; a ripmap takes 15.
    const int nx = levels == 0 ? 1 : LevelCount(levels == 1 ? std::max(width, height) : width, roundUp);
    const int ny = levels == 2 ? LevelCount(height, roundUp) : 1;
    uint64_t count = 0;
    for (int ly = 0; ly < ny; ++ly)
        for (int lx = 0; lx < nx; ++lx)
            count += static_cast<uint64_t>(
                ((LevelSize(width, lx, roundUp) + tileWidth - 1) / tileWidth) *
                ((LevelSize(height, levels == 1 ? lx : ly, roundUp) + tileHeight - 1) / tileHeight));
    return count;
}

bool SetAttribute(std::vector<uint8_t>& exr, const std::string& name, const std::vector<uint8_t>& value) {
    std::vector<Attribute> attributes;
    size_t end = 0;
    if (!ReadHeader(exr, attributes, end)) return false;
    const auto a =
        std::find_if(attributes.begin(), attributes.end(), [&](const Attribute& x) { return x.name == name; });
    if (a == attributes.end()) return false;
    // The table runs from the header's end to the first chunk.
    uint64_t firstChunk = exr.size();
    // The table's length is not stored, so the lowest offset seen so far marks its end. Chunks may
    // be stored in another order than their entries: with a table at 300 holding 332 and 316, the
    // second entry moves the end to 316.
    for (size_t at = end; at + 8 <= exr.size() && at < firstChunk; at += 8) {
        uint64_t offset;
        std::memcpy(&offset, &exr[at], 8);
        firstChunk = std::min(firstChunk, offset);
    }
    const int64_t shift = static_cast<int64_t>(value.size()) - static_cast<int64_t>(a->size);
    // Offsets count from the start of the file, so each moves by the change in size, which is
    // negative for a shorter value. This has to come before the bytes move, while end and
    // firstChunk still fit the layout.
    for (size_t at = end; at + 8 <= firstChunk; at += 8) {
        uint64_t offset;
        std::memcpy(&offset, &exr[at], 8);
        offset = static_cast<uint64_t>(static_cast<int64_t>(offset) + shift);
        std::memcpy(&exr[at], &offset, 8);
    }
    const uint32_t size = static_cast<uint32_t>(value.size());
    // The size field sits in the four bytes just ahead of the value.
    std::memcpy(&exr[a->value - 4], &size, 4);
    // The iterator a belongs to the local attribute list, so resizing exr leaves it valid.
    exr.erase(exr.begin() + static_cast<std::ptrdiff_t>(a->value),
              exr.begin() + static_cast<std::ptrdiff_t>(a->value + a->size));
    exr.insert(exr.begin() + static_cast<std::ptrdiff_t>(a->value), value.begin(), value.end());
    return true;
}

// The same size and seed give the same values on each call, so results can be compared between
// runs.
std::vector<double> Ramp(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<double> v(size_t{width} * height);
    // The + 1 gives seed 0 a non-zero start; unsigned overflow simply wraps.
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // Takes bits 8 to 23, as the lowest bits of such a generator repeat quickly, and
            // scales them to -0.5 to 0.5.
            const double noise = ((state >> 8) & 0xFFFF) / 65535.0 - 0.5;
            // A diagonal ramp that slightly overshoots 0 to 1 at both ends, with noise of up to
            // 0.05 either way. For 4 by 4 and seed 0, the last pixel is 9 / 12 * 1.1 - 0.05 =
            // 0.775 before noise; a larger seed lifts the whole ramp.
            v[size_t{y} * width + x] = (x + 2.0 * y + seed) / (width + 2.0 * height) * 1.1 - 0.05 + noise * 0.1;
        }
    return v;
}

}  // namespace exrmaker
