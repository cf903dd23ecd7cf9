#include "exr_maker.h"

#include "exr_half.h"
#include "exr_write.h"

#include <algorithm>
#include <cstring>

namespace exrmaker {

namespace {

void Store(ExrType type, double v, uint8_t* out) {
    if (type == ExrType::Half) {
        const uint16_t h = FloatToHalf(static_cast<float>(v));
        std::memcpy(out, &h, 2);
    } else if (type == ExrType::Float) {
        const float f = static_cast<float>(v);
        std::memcpy(out, &f, 4);
    } else {
        const uint32_t u = !(v > 0) ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
        std::memcpy(out, &u, 4);
    }
}

int64_t FloorMod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

}  // namespace

std::vector<uint8_t> Make(uint32_t width, uint32_t height, std::vector<Channel> channels, const Layout& layout) {
    std::sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) { return a.name < b.name; });
    ExrHeader h;
    for (const Channel& c : channels) h.channels.push_back({c.name, c.type, 0, c.xSampling, c.ySampling});
    h.compression = layout.compression;
    h.dataWindow = {layout.minX, layout.minY, layout.minX + static_cast<int32_t>(width) - 1,
                    layout.minY + static_cast<int32_t>(height) - 1};
    h.displayWindow = {0, 0, h.dataWindow.maxX, h.dataWindow.maxY};
    h.lineOrder = layout.lineOrder;
    h.tiled = layout.tiled;
    h.tileWidth = layout.tileWidth;
    h.tileHeight = layout.tileHeight;
    h.levelMode = layout.levels;
    h.roundingMode = layout.roundingMode;
    auto fill = [&](const ExrSlot& s, uint8_t* raw) {
        for (uint32_t row = 0; row < s.height; ++row)
            for (size_t c = 0; c < channels.size(); ++c) {
                const ExrChannel& channel = h.channels[c];
                if (!ExrLineSampled(h, channel, s, row)) continue;
                const uint32_t y = std::min(height - 1, (s.y + row) << s.levelY);
                // The first stored sample of the line: the first multiple of the sampling at or after its start.
                const int64_t start = int64_t{h.dataWindow.minX} + s.x;
                int64_t x = start + FloorMod(-start, channel.xSampling);
                for (uint32_t n = ExrSamplesPerLine(h, channel, s); n > 0; --n, x += channel.xSampling) {
                    const uint32_t at = std::min(width - 1, static_cast<uint32_t>(x - h.dataWindow.minX) << s.levelX);
                    Store(channel.type, channels[c].values[size_t{y} * width + at], raw);
                    raw += ExrTypeBytes(channel.type);
                }
            }
    };
    MemorySink sink;
    std::string error;
    if (!ExrWriteChunks(sink, h, fill, 0, error)) return {};
    return sink.bytes;
}

bool ReadHeader(const std::vector<uint8_t>& exr, std::vector<Attribute>& attributes, size_t& end) {
    attributes.clear();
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
        a.size = uint32_t{exr[at]} | uint32_t{exr[at + 1]} << 8 | uint32_t{exr[at + 2]} << 16 | uint32_t{exr[at + 3]} << 24;
        a.value = at + 4;
        if (a.size > exr.size() - a.value) return false;
        at = a.value + a.size;
        attributes.push_back(a);
    }
    return false;
}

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
        case 3: case 5: return 16;
        case 4: case 6: case 7: case 8: return 32;
        case 9: return 256;
        default: return 1;
    }
}

int LevelCount(int64_t size, bool roundUp) {
    int levels = 1;
    for (int64_t s = size; s > 1; s = roundUp ? (s + 1) / 2 : s / 2) ++levels;
    return levels;
}

int64_t LevelSize(int64_t size, int level, bool roundUp) {
    for (int l = 0; l < level; ++l) size = std::max<int64_t>(1, roundUp ? (size + 1) / 2 : size / 2);
    return size;
}

uint64_t ChunkCount(int64_t width, int64_t height, uint8_t compression, bool tiled, int64_t tileWidth, int64_t tileHeight,
                    int levels, bool roundUp) {
    if (!tiled) return static_cast<uint64_t>((height + LinesPerChunk(compression) - 1) / LinesPerChunk(compression));
    const int nx = levels == 0 ? 1 : LevelCount(levels == 1 ? std::max(width, height) : width, roundUp);
    const int ny = levels == 2 ? LevelCount(height, roundUp) : 1;
    uint64_t count = 0;
    for (int ly = 0; ly < ny; ++ly)
        for (int lx = 0; lx < nx; ++lx)
            count += static_cast<uint64_t>(((LevelSize(width, lx, roundUp) + tileWidth - 1) / tileWidth) *
                                           ((LevelSize(height, levels == 1 ? lx : ly, roundUp) + tileHeight - 1) / tileHeight));
    return count;
}

bool SetAttribute(std::vector<uint8_t>& exr, const std::string& name, const std::vector<uint8_t>& value) {
    std::vector<Attribute> attributes;
    size_t end = 0;
    if (!ReadHeader(exr, attributes, end)) return false;
    const auto a = std::find_if(attributes.begin(), attributes.end(), [&](const Attribute& x) { return x.name == name; });
    if (a == attributes.end()) return false;
    // The table runs from the header's end to the first chunk.
    uint64_t firstChunk = exr.size();
    for (size_t at = end; at + 8 <= exr.size() && at < firstChunk; at += 8) {
        uint64_t offset;
        std::memcpy(&offset, &exr[at], 8);
        firstChunk = std::min(firstChunk, offset);
    }
    const int64_t shift = static_cast<int64_t>(value.size()) - static_cast<int64_t>(a->size);
    for (size_t at = end; at + 8 <= firstChunk; at += 8) {
        uint64_t offset;
        std::memcpy(&offset, &exr[at], 8);
        offset = static_cast<uint64_t>(static_cast<int64_t>(offset) + shift);
        std::memcpy(&exr[at], &offset, 8);
    }
    const uint32_t size = static_cast<uint32_t>(value.size());
    std::memcpy(&exr[a->value - 4], &size, 4);
    exr.erase(exr.begin() + static_cast<std::ptrdiff_t>(a->value), exr.begin() + static_cast<std::ptrdiff_t>(a->value + a->size));
    exr.insert(exr.begin() + static_cast<std::ptrdiff_t>(a->value), value.begin(), value.end());
    return true;
}

std::vector<double> Ramp(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<double> v(size_t{width} * height);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const double noise = ((state >> 8) & 0xFFFF) / 65535.0 - 0.5;
            v[size_t{y} * width + x] = (x + 2.0 * y + seed) / (width + 2.0 * height) * 1.1 - 0.05 + noise * 0.1;
        }
    return v;
}

}  // namespace exrmaker
