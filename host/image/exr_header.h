// The structure of a single-part OpenEXR file: its header, which chunks the offset table must hold and
// what pixels each covers, and the checks that make a file's header and offset table trustworthy.
// After ExrParse succeeds, every size the decoder uses comes from here and is known to fit the file.
#pragma once

#include "file_io.h"
#include "image_files.h"

#include <cstdint>
#include <string>
#include <vector>

enum class ExrType : int32_t { Uint = 0, Half = 1, Float = 2 };
inline uint32_t ExrTypeBytes(ExrType type) { return type == ExrType::Half ? 2 : 4; }

enum class ExrLevelMode : uint8_t { One = 0, Mipmap = 1, Ripmap = 2 };

struct ExrChannel {
    std::string name;
    ExrType type = ExrType::Half;
    uint8_t linear = 0;
    int32_t xSampling = 1, ySampling = 1;
};

struct ExrBox {
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
};

struct ExrHeader {
    std::vector<ExrChannel> channels;  // in file order (by name, in files OpenEXR writes)
    ExrCompression compression = ExrCompression::Zip;
    ExrBox dataWindow, displayWindow;
    uint8_t lineOrder = 0;  // 0 increasing y, 1 decreasing y (storage order only), 2 random (tiles)
    float pixelAspectRatio = 1, screenWindowCenter[2] = {0, 0}, screenWindowWidth = 1;
    bool tiled = false;
    uint32_t tileWidth = 0, tileHeight = 0;
    ExrLevelMode levelMode = ExrLevelMode::One;
    uint8_t roundingMode = 0;  // 0 down, 1 up

    uint32_t Width() const { return static_cast<uint32_t>(int64_t{dataWindow.maxX} - dataWindow.minX + 1); }
    uint32_t Height() const { return static_cast<uint32_t>(int64_t{dataWindow.maxY} - dataWindow.minY + 1); }
};

// One entry of the offset table: the pixels of its level it covers, relative to the level's corner (the
// data window's corner at level 0), and the coordinates its chunk header must carry.
struct ExrSlot {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t levelX = 0, levelY = 0;
    int32_t stored[4] = {};  // scanline: the first line's y; tiles: tile x, tile y, level x, level y
};

// Where a chunk's data is; its slot follows from its place in the table (ExrSlots::At).
struct ExrChunk {
    uint64_t dataOffset = 0;  // the pixel data, after the chunk's own header
    uint32_t dataSize = 0;
};

struct ExrFile {
    ExrHeader header;
    std::vector<ExrChunk> chunks;  // in the offset table's order; level 0 comes first
    size_t levelZeroChunks = 0;
};

// The slots of a header's offset table, in order, each computed from its index.
class ExrSlots {
public:
    explicit ExrSlots(const ExrHeader& header);
    uint64_t Count() const { return count_; }
    ExrSlot At(uint64_t index) const;

private:
    struct Level {
        uint64_t first;
        uint32_t levelX, levelY, width, height, tilesX;
    };
    const ExrHeader& header_;
    std::vector<Level> levels_;
    uint64_t count_ = 0;
};

uint32_t ExrLinesPerChunk(ExrCompression compression);
// Bytes of a region of a level, uncompressed, channels interleaved line by line as stored.
uint64_t ExrRawSize(const ExrHeader& header, const ExrSlot& slot);
// Samples of a channel in one line of a region, and whether the region's line row holds any.
uint32_t ExrSamplesPerLine(const ExrHeader& header, const ExrChannel& channel, const ExrSlot& slot);
bool ExrLineSampled(const ExrHeader& header, const ExrChannel& channel, const ExrSlot& slot, uint32_t row);

// The header and the whole offset table, checked; a file that passes can be decoded chunk by chunk.
bool ExrParse(const ByteSource& source, ExrFile& file, std::string& error);
// The magic number, version and header attributes of a single-part file (the offset table follows).
std::vector<uint8_t> ExrHeaderBytes(const ExrHeader& header);
