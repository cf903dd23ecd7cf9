// OpenEXR files made by hand for the tests: scanline and tiled (one level, mipmaps, ripmaps), any
// data window, half, float and unsigned channels, and the compressions NONE, RLE, ZIPS, ZIP (and
// PIZ, scanline only, through tinyexr's writer). Nothing here shares code with flthost's writer.
#pragma once

#include "exr_maker.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testexr {

using Bytes = std::vector<uint8_t>;

enum Compression : uint8_t { None = 0, Rle = 1, Zips = 2, Zip = 3, Piz = 4, Pxr24 = 5, B44 = 6, B44a = 7, Dwaa = 8, Dwab = 9 };
enum PixelType : uint32_t { Uint = 0, Half = 1, Float = 2 };
enum LevelMode : uint8_t { OneLevel = 0, Mipmaps = 1, Ripmaps = 2 };

// Rows of a chunk for each compression.
int LinesPerChunk(uint8_t compression);
// Levels of a side, and a side's size at a level, rounding down or up.
int LevelCount(int64_t size, bool roundUp);
int64_t LevelSize(int64_t size, int level, bool roundUp);
// The chunks of a file: one per block of rows, or one per tile of every level (levels: 0 one,
// 1 mipmaps, 2 ripmaps). Any sizes a header may state, none of them 0.
uint64_t ChunkCount(int64_t width, int64_t height, uint8_t compression, bool tiled, int64_t tileWidth, int64_t tileHeight,
                    int levels, bool roundUp);

struct Channel {
    std::string name;
    std::vector<float> values;  // width x height, row-major
    PixelType type = Float;
};

struct Layout {
    Compression compression = Zip;
    int32_t x0 = 0, y0 = 0;  // the data window's first pixel; the display window is the same
    bool tiled = false;
    uint32_t tileWidth = 16, tileHeight = 16;
    LevelMode levels = OneLevel;
    bool roundUp = false;       // of the level sizes
    bool decreasingY = false;   // lineOrder 1: chunks stored bottom first
};

// Channels are stored in the order of their names, as OpenEXR requires.
Bytes MakeExr(int width, int height, std::vector<Channel> channels, const Layout& layout = {});

// The header walk is exr_maker's.
using exrmaker::Attribute;
using exrmaker::AttributeValue;
using exrmaker::ReadHeader;

}  // namespace testexr
