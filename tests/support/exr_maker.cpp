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
