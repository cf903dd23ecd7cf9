// Test PNGs written the plain way: samples packed bit by bit, filters applied byte by byte.
#include "png_maker.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace png_maker {

namespace {

// High byte first, as PNG stores its integers: 0x01020304 is pushed as 1, 2, 3, 4.
void Put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

struct Pass {
    uint32_t x0, y0, dx, dy;
};
// Start column, start row, column step and row step of each Adam7 pass; together the seven passes
// take every pixel exactly once.
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The pixels' bytes of one row of a pass, samples packed from the high bit down.
Bytes PackRow(const Image& image, const Pass& pass, uint32_t y) {
    const unsigned channels = Channels(image.colourType);
    Bytes row;
    uint32_t bits = 0, filled = 0;
    for (uint32_t x = pass.x0; x < image.width; x += pass.dx)
        for (unsigned c = 0; c < channels; ++c) {
            const uint16_t v = image.samples[(size_t{y} * image.width + x) * channels + c];
            if (image.depth == 16) {
                row.push_back(static_cast<uint8_t>(v >> 8));
                row.push_back(static_cast<uint8_t>(v));
                continue;
            }
            // Each sample must fit the depth, or its upper bits would run into the one before. At
            // depth 2 the samples 1, 2, 3, 0 become 01 10 11 00, the byte 0x6C.
            bits = bits << image.depth | v;
            filled += image.depth;
            if (filled == 8) {
                row.push_back(static_cast<uint8_t>(bits));
                bits = filled = 0;
            }
        }
    // A row ends on a whole byte, its unused low bits zero: three 1-bit samples 1, 0, 1 leave bits
    // at 5, stored as 0xA0.
    if (filled) row.push_back(static_cast<uint8_t>(bits << (8 - filled)));
    return row;
}

// Picks whichever of left, above and upper left is nearest to a + b - c. Ties go to a, then b, and
// a decoder must break them the same way: a = 6, b = 12, c = 10 gives p = 8 and distances 2, 4, 2,
// so a.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// row and prior are both unfiltered bytes, since a decoder predicts from bytes it has already
// restored. Neighbours left of the row or above the first row count as 0; bpp is the distance back
// to the same byte of the pixel before.
void AppendFiltered(Bytes& out, const Bytes& row, const Bytes& prior, int filter, unsigned bpp) {
    out.push_back(static_cast<uint8_t>(filter));
    for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior.empty() ? 0 : prior[i];
        const int c = i >= bpp && !prior.empty() ? prior[i - bpp] : 0;
        const int predicted = filter == 1   ? a
                              : filter == 2 ? b
                              : filter == 3 ? (a + b) / 2
                              : filter == 4 ? Paeth(a, b, c)
                                            : 0;
        // The cast wraps modulo 256, which the decoder's addition undoes: 3 - 5 is stored as 254.
        out.push_back(static_cast<uint8_t>(row[i] - predicted));
    }
}

}  // namespace

unsigned Channels(uint8_t colourType) {
    switch (colourType) {
        case kRgb: return 3;
        case kGreyAlpha: return 2;
        case kRgba: return 4;
        default: return 1;
    }
}

std::vector<Format> AllFormats() {
    return {{kGrey, 1},    {kGrey, 2},      {kGrey, 4},       {kGrey, 8},    {kGrey, 16},
            {kRgb, 8},     {kRgb, 16},      {kPalette, 1},    {kPalette, 2}, {kPalette, 4},
            {kPalette, 8}, {kGreyAlpha, 8}, {kGreyAlpha, 16}, {kRgba, 8},    {kRgba, 16}};
}

Image RandomImage(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth, bool interlaced, uint32_t seed) {
    std::mt19937 random(seed);
    Image image;
    image.width = width, image.height = height, image.colourType = colourType, image.depth = depth;
    image.interlaced = interlaced;
    const uint32_t highest = (1u << depth) - 1;
    image.samples.resize(size_t{width} * height * Channels(colourType));
    // Runs of equal samples beside noise, so that filters and matches both have something to do.
    uint16_t last = 0;
    for (uint16_t& s : image.samples) {
        if (random() % 3) last = static_cast<uint16_t>(random() % (highest + 1));
        s = last;
    }
    if (colourType == kPalette) {
        image.palette.resize(3 * (size_t{1} << depth));
        for (uint8_t& b : image.palette) b = static_cast<uint8_t>(random());
    }
    return image;
}

Bytes ImageData(const Image& image, int filter) {
    // Filters work on whole bytes, so the step is at least 1: 16-bit RGB gives 6, 1-bit grey would
    // give 0.
    const unsigned bpp = std::max(1u, Channels(image.colourType) * image.depth / 8);
    const Pass whole{0, 0, 1, 1};
    const Pass* passes = image.interlaced ? kAdam7 : &whole;
    const int count = image.interlaced ? 7 : 1;
    Bytes out;
    int next = 0;
    for (int p = 0; p < count; ++p) {
        // A pass without columns must add no filter bytes either: an image 4 wide has nothing in
        // the second pass, which starts at column 4.
        if (passes[p].x0 >= image.width) continue;
        // Each pass is filtered as an image of its own, so its first row has no row above.
        Bytes prior;
        for (uint32_t y = passes[p].y0; y < image.height; y += passes[p].dy) {
            const Bytes row = PackRow(image, passes[p], y);
            AppendFiltered(out, row, prior, filter == kCycleFilters ? next++ % 5 : filter, bpp);
            prior = row;
        }
    }
    return out;
}

Bytes Compress(const Bytes& data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    // compress2 has set size to the bytes it really used; the rest of the bound is cut off.
    out.resize(size);
    return out;
}

Bytes HeaderData(const Image& image) {
    Bytes header(13, 0);
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(image.width >> (24 - 8 * i));
        header[4 + i] = static_cast<uint8_t>(image.height >> (24 - 8 * i));
    }
    header[8] = image.depth;
    header[9] = image.colourType;
    header[12] = image.interlaced;  // compression and filter method 0
    return header;
}

std::vector<Chunk> ChunksWithData(const Image& image, const Bytes& stream, size_t idatSize) {
    std::vector<Chunk> chunks{{"IHDR", HeaderData(image)}};
    if (!image.palette.empty()) chunks.push_back({"PLTE", image.palette});
    if (!image.transparency.empty()) chunks.push_back({"tRNS", image.transparency});
    size_t at = 0;
    // The body runs once even for an empty stream, which gives one empty IDAT. idatSize must be
    // above 0 for at to advance; 150 bytes at 64 split into 64, 64 and 22.
    do {
        const size_t n = std::min(idatSize, stream.size() - at);
        chunks.push_back({"IDAT", Bytes(stream.begin() + at, stream.begin() + at + n)});
        at += n;
    } while (at < stream.size());
    chunks.push_back({"IEND", {}});
    return chunks;
}

std::vector<Chunk> Chunks(const Image& image, size_t idatSize, int filter) {
    return ChunksWithData(image, Compress(ImageData(image, filter)), idatSize);
}

Bytes File(const std::vector<Chunk>& chunks) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& chunk : chunks) {
        Put32(file, static_cast<uint32_t>(chunk.data.size()));
        // The CRC covers type and data but not the length, so it starts after the length field.
        const size_t start = file.size();
        file.insert(file.end(), chunk.type.begin(), chunk.type.end());
        file.insert(file.end(), chunk.data.begin(), chunk.data.end());
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start)));
        Put32(file, chunk.wrongCrc ? ~crc : crc);
    }
    return file;
}

size_t Find(const std::vector<Chunk>& chunks, const std::string& type) {
    size_t i = 0;
    while (i < chunks.size() && chunks[i].type != type) ++i;
    return i;
}

}  // namespace png_maker
