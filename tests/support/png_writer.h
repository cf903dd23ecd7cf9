// PNG files made by hand for the tests: every colour type and bit depth, Adam7, each row filter,
// the data over several IDAT chunks. Nothing here shares code with flthost's own writer.
#pragma once

#include "host_image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testpng {

using Bytes = std::vector<uint8_t>;

enum ColourType : uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };
int SamplesPerPixel(uint8_t colourType);  // 1 for an unknown type

// The IHDR fields; nothing here checks that they make sense, so a test can state what it likes.
struct Header {
    uint32_t width = 0, height = 0;
    uint8_t depth = 8, colourType = Rgba, compression = 0, filter = 0, interlace = 0;
};

struct Image {
    Header header;
    // Row-major, channels interleaved, each in 0 .. 2^depth - 1 (palette indices for Palette).
    std::vector<uint16_t> samples;
    std::vector<uint8_t> palette;  // PLTE: RGB triples
    std::vector<uint8_t> alphas;   // tRNS, written when not empty
    // The filter type of row r (of each pass) is rowFilters[r % size]; empty: none on every row.
    std::vector<uint8_t> rowFilters;
    size_t idatSize = 0;  // the zlib stream cut into IDAT chunks of this many bytes; 0: one chunk
};

void PutBigEndian32(Bytes& out, uint32_t value);
uint32_t BigEndian32(const uint8_t* p);
// length, type, data and the CRC of type and data.
void PutChunk(Bytes& png, const char* type, const Bytes& data);
Bytes HeaderData(const Header& header);
// A PNG of IHDR, one IDAT holding the zlib stream of these bytes (rows with their filter bytes), IEND.
Bytes FromScanlines(const Header& header, const Bytes& scanlines);

// The rows as the file stores them before compression: packed, filtered, in Adam7's passes if asked.
Bytes Scanlines(const Image& image);
Bytes Encode(const Image& image);

// Unfiltered, not interlaced: samples of 8 or 16 bits (or fewer for grey and palette).
Bytes MakePng(uint32_t width, uint32_t height, int depth, int colourType, const std::vector<uint16_t>& samples);
// 16-bit RGBA, every sample as it is.
Bytes MakePng16(const std::vector<BMM_Color_64>& pixels, uint32_t width, uint32_t height);

// Where the data of the first chunk of this type starts; the file's size when there is none.
size_t ChunkData(const Bytes& png, const char* type);

}  // namespace testpng
