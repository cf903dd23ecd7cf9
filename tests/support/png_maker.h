// PNG files made for tests, sharing no code with flthost's own PNG reader and writer: every colour
// type and bit depth, palettes with tRNS, Adam7, the row filter of a test's choice, and the chunks
// laid out as a test wants them (the image data split, chunks moved, added or damaged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace png_maker {

using Bytes = std::vector<uint8_t>;

enum ColourType : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

struct Image {
    uint32_t width = 1, height = 1;
    uint8_t depth = 8;
    uint8_t colourType = kRgba;
    bool interlaced = false;
    // width x height x Channels() samples, rows top first, each within the depth (palette: indices).
    std::vector<uint16_t> samples;
    Bytes palette;       // PLTE data, three bytes a colour (written when not empty)
    Bytes transparency;  // tRNS data as stored (written when not empty)
};

unsigned Channels(uint8_t colourType);

// Every (colour type, depth) pair the format allows.
struct Format {
    uint8_t colourType, depth;
};
std::vector<Format> AllFormats();

// Random samples of the image's format; a palette image gets a palette of 2^depth random colours.
Image RandomImage(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth, bool interlaced, uint32_t seed);

constexpr int kCycleFilters = -1;  // rows take filters 0, 1, 2, 3, 4, 0, ... in turn
// The inflated image data: every row of every pass with its filter byte in front.
Bytes ImageData(const Image& image, int filter = kCycleFilters);
// A zlib stream of data.
Bytes Compress(const Bytes& data, int level = 6);

struct Chunk {
    std::string type;  // four bytes, any values
    Bytes data;
    bool wrongCrc = false;
};
Bytes HeaderData(const Image& image);  // IHDR's 13 bytes
// IHDR, PLTE and tRNS when the image has them, the compressed stream in IDAT chunks of at most
// idatSize bytes (at least one chunk), IEND.
std::vector<Chunk> Chunks(const Image& image, size_t idatSize = 1 << 16, int filter = kCycleFilters);
// IHDR, ..., the given stream in IDAT chunks, IEND: a test's own image data.
std::vector<Chunk> ChunksWithData(const Image& image, const Bytes& stream, size_t idatSize = 1 << 16);
// The signature and every chunk with its length and CRC.
Bytes File(const std::vector<Chunk>& chunks);
inline Bytes Encode(const Image& image) { return File(Chunks(image)); }
// A small 16-bit RGBA PNG whose pixels follow seed: a frame for tests that need any frame.
inline Bytes TestPng(uint32_t width, uint32_t height, uint32_t seed = 1) {
    return Encode(RandomImage(width, height, kRgba, 16, false, seed));
}

// Index of the first chunk of a type, or chunks.size().
size_t Find(const std::vector<Chunk>& chunks, const std::string& type);

}  // namespace png_maker
