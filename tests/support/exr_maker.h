// The one OpenEXR writer of the tests and fuzz seeds: any channels (half, float, uint, subsampled), any data window,
// scanline or tiled (one level, mipmaps, ripmaps, rounding down or up), either line order, and every
// compression the format has. Written through the OpenEXR library;
// the tests check flthost against what the library wrote.
#pragma once

#include "exr_header.h"

#include <cstdint>
#include <string>
#include <vector>

namespace exrmaker {

struct Channel {
    std::string name;
    ExrType type = ExrType::Half;
    std::vector<double> values;            // width x height of the data window, row-major
    int32_t xSampling = 1, ySampling = 1;  // a subsampled channel stores the values at multiples
};

struct Layout {
    ExrCompression compression = ExrCompression::Zip;
    int32_t minX = 0, minY = 0;  // the data window's first pixel (the display window is 0,0 to its end)
    uint8_t lineOrder = 0;
    bool tiled = false;
    uint32_t tileWidth = 16, tileHeight = 16;
    ExrLevelMode levels = ExrLevelMode::One;
    uint8_t roundingMode = 0;
};

// Channels are stored in the order of their names, as OpenEXR requires. Level n of a tiled file holds
// the level-0 value at (x << n, y << n), clamped to the level-0 size.
std::vector<uint8_t> Make(uint32_t width, uint32_t height, std::vector<Channel> channels, const Layout& layout = {});

// A multi-part file: each part with its own name, size, channels and layout; the first part's display
// window is every part's, as the format requires.
struct Part {
    std::string name;
    uint32_t width = 0, height = 0;
    std::vector<Channel> channels;
    Layout layout;
};
std::vector<uint8_t> MakeMultiPart(std::vector<Part> parts);

// One attribute of a file's header: where its value starts and how long it is.
struct Attribute {
    std::string name, type;
    size_t value = 0, size = 0;
};
// The attributes of a single-part header, and where the header ends (the offset table begins).
// False when the header cannot be walked to its end.
bool ReadHeader(const std::vector<uint8_t>& exr, std::vector<Attribute>& attributes, size_t& end);
// Where the value of the named attribute starts; npos when there is none.
size_t AttributeValue(const std::vector<uint8_t>& exr, const std::string& name);
// Where the offset table begins; the file's size when the header does not end.
size_t OffsetTable(const std::vector<uint8_t>& exr);

// The format's chunk arithmetic, written apart from flthost's, for the fuzz program's own verdict:
// rows of a chunk for a compression byte, levels of a side and a side's size at a level (rounding
// down or up), and the chunks of a file (levels: 0 one, 1 mipmaps, 2 ripmaps). Any sizes a header may
// state, none of them 0.
int LinesPerChunk(uint8_t compression);
int LevelCount(int64_t size, bool roundUp);
int64_t LevelSize(int64_t size, int level, bool roundUp);
uint64_t ChunkCount(int64_t width, int64_t height, uint8_t compression, bool tiled, int64_t tileWidth,
                    int64_t tileHeight, int levels, bool roundUp);

// Gives the named attribute another value (of any length) and moves the offset table's entries with
// the chunks, for files no writer makes (an empty channel list). False when there is no such attribute.
bool SetAttribute(std::vector<uint8_t>& exr, const std::string& name, const std::vector<uint8_t>& value);

// A value of each kind, for fixtures: a smooth ramp with some noise, in 0..1 (and a little outside).
std::vector<double> Ramp(uint32_t width, uint32_t height, uint32_t seed);

}  // namespace exrmaker
