// The structure of an OpenEXR file as our own checks see it before the library is given the file: every
// part's header, which chunks its offset table must hold and what pixels each covers. ExrParse passes a
// file only when every header and every offset table is whole and consistent, so that nothing the
// library then allocates or decodes can be larger than what the file could hold.
#pragma once

#include "file_io.h"
#include "image_files.h"

#include <cstdint>
#include <string>
#include <vector>

// The first four bytes of every OpenEXR file.
inline constexpr uint8_t kExrMagic[4] = {0x76, 0x2F, 0x31, 0x01};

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
    bool tiled = false;
    uint32_t tileWidth = 0, tileHeight = 0;
    ExrLevelMode levelMode = ExrLevelMode::One;
    uint8_t roundingMode = 0;  // 0 down, 1 up
    std::string name;          // a part's name (multi-part files)
    int64_t chunkCount = -1;   // as the header states it; -1 when it does not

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

struct ExrPart {
    ExrHeader header;
    std::vector<ExrChunk> chunks;  // in the offset table's order; level 0 comes first
};

struct ExrFile {
    std::vector<ExrPart> parts;
    bool multiPart = false;
    uint64_t headersEnd = 0;  // where the first offset table begins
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

// Every part's header, checked: attributes whole and inside the file, the channel list without
// duplicates, windows, sampling and tiles that make sense, sizes a frame can have. end is where the
// offset tables begin.
bool ExrReadHeaders(const ByteSource& source, ExrFile& file, std::string& error);
// The headers and every part's whole offset table, checked.
bool ExrParse(const ByteSource& source, ExrFile& file, std::string& error);
