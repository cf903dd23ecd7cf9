/*
 * Builds PNG files in memory from samples. Encode turns an image into scanlines, deflates them,
 * cuts the stream into IDAT chunks and frames them between IHDR and IEND; FromScanlines does the
 * same for rows the caller has already filtered. Scanlines walks the Adam7 passes, or one pass
 * over the whole image, packing each row before filtering it against the row before. The functions
 * share no state, and values go out as given, so a header that contradicts its data can be written
 * too.
 */
#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace testpng {
namespace {

// Adam7's passes: first column and row, then the steps between them.
struct Pass {
    uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
// The whole image as one pass, so that Scanlines needs a single loop for both layouts.
constexpr Pass kWhole = {0, 0, 1, 1};

// Ties go to a, then b, then c, the order a PNG decoder uses. With a = 10, b = 20, c = 15, p is 15
// and the distances are 5, 5 and 0, so c is taken.
uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row packed to bytes, most significant bits first, as the depth asks.
Bytes PackRow(const Image& image, const Pass& pass, uint32_t y, uint32_t columns) {
    const Header& h = image.header;
    const int channels = SamplesPerPixel(h.colourType);
    Bytes row;
    uint32_t bits = 0, filled = 0;
    for (uint32_t c = 0; c < columns; ++c) {
        // Index of the pixel's first sample in the full image, widened before the multiplication.
        // A pass only changes which columns are visited.
        const size_t pixel = (static_cast<size_t>(y) * h.width + pass.x0 + c * pass.dx) * channels;
        for (int s = 0; s < channels; ++s) {
            // Samples missing from the end count as 0, so a short or empty vector still gives full
            // rows.
            const uint16_t v = pixel + s < image.samples.size() ? image.samples[pixel + s] : 0;
            if (h.depth == 16) {
                row.push_back(static_cast<uint8_t>(v >> 8));
                row.push_back(static_cast<uint8_t>(v));
            } else if (h.depth == 8) {
                row.push_back(static_cast<uint8_t>(v));
            } else {
                // Depths 1, 2 and 4 divide 8, so filled lands on 8 exactly. At depth 2 the samples
                // 1, 2, 3, 0 become 01 10 11 00, the byte 0x6C.
                bits = bits << h.depth | (v & ((1u << h.depth) - 1));
                filled += h.depth;
                if (filled == 8) row.push_back(static_cast<uint8_t>(bits)), bits = 0, filled = 0;
            }
        }
    }
    // The last byte is padded with zero bits on the right: three 1-bit samples 1, 0, 1 give 0xA0.
    if (filled) row.push_back(static_cast<uint8_t>(bits << (8 - filled)));
    return row;
}

void Filter(uint8_t type, const Bytes& row, const Bytes& previous, size_t step, Bytes& out) {
    out.push_back(type);
    for (size_t i = 0; i < row.size(); ++i) {
        // a is the byte one pixel to the left, b the one above, c the one above a. Neighbours
        // outside the pass count as 0.
        const int a = i >= step ? row[i - step] : 0, b = previous.empty() ? 0 : previous[i],
                  c = i >= step && !previous.empty() ? previous[i - step] : 0;
        // A type above 4 predicts 0, so the bytes stay as they are behind that type byte.
        const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? Paeth(a, b, c) : 0;
        // The difference wraps modulo 256: 5 - 10 is stored as 251.
        out.push_back(static_cast<uint8_t>(row[i] - predicted));
    }
}

Bytes Deflate(const Bytes& raw) {
    // The bound covers the worst case. size goes into compress as the room there is and comes back
    // as the length used.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    return packed;
}

}  // namespace

int SamplesPerPixel(uint8_t colourType) {
    return colourType == Rgba ? 4 : colourType == Rgb ? 3 : colourType == GreyAlpha ? 2 : 1;
}

// Grown once, then written: GCC 12 warns wrongly about push_back in this loop.
void PutBigEndian32(Bytes& out, uint32_t value) {
    const size_t at = out.size();
    out.resize(at + 4);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The bytes are widened first, as a top byte of 128 or more shifted by 24 would not fit an int.
uint32_t BigEndian32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

void PutChunk(Bytes& png, const char* type, const Bytes& data) {
    PutBigEndian32(png, static_cast<uint32_t>(data.size()));
    // The CRC starts at the type; the length field before it is left out.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBigEndian32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

Bytes HeaderData(const Header& h) {
    Bytes data;
    PutBigEndian32(data, h.width);
    PutBigEndian32(data, h.height);
    // Five single bytes after two of four make the 13 that IHDR has.
    data.insert(data.end(), {h.depth, h.colourType, h.compression, h.filter, h.interlace});
    return data;
}

Bytes FromScanlines(const Header& header, const Bytes& scanlines) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(png, "IHDR", HeaderData(header));
    PutChunk(png, "IDAT", Deflate(scanlines));
    PutChunk(png, "IEND", {});
    return png;
}

Bytes Scanlines(const Image& image) {
    const Header& h = image.header;
    // Filters look back a whole pixel in bytes, at least one: 16-bit RGB gives 6, 1-bit grey gives
    // 1.
    const size_t step = std::max<size_t>(1, static_cast<size_t>(SamplesPerPixel(h.colourType)) * h.depth / 8);
    Bytes out;
    const bool adam7 = h.interlace == 1;
    for (const Pass& pass : adam7 ? std::vector<Pass>(kAdam7, kAdam7 + 7) : std::vector<Pass>{kWhole}) {
        if (h.width <= pass.x0 || h.height <= pass.y0) continue;  // an empty pass has no rows at all
        // Rounded up: 5 columns starting at 4 in steps of 8 give 1. The check above keeps the
        // subtraction from wrapping.
        const uint32_t columns = (h.width - pass.x0 + pass.dx - 1) / pass.dx;
        // Emptied for each pass, since a pass is filtered as an image of its own.
        Bytes previous;
        uint32_t r = 0;
        for (uint32_t y = pass.y0; y < h.height; y += pass.dy, ++r) {
            const Bytes row = PackRow(image, pass, y, columns);
            const uint8_t type = image.rowFilters.empty() ? 0 : image.rowFilters[r % image.rowFilters.size()];
            Filter(type, row, previous, step, out);
            // The unfiltered row is kept, because a decoder predicts from bytes it has already
            // restored.
            previous = row;
        }
    }
    return out;
}

Bytes Encode(const Image& image) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(png, "IHDR", HeaderData(image.header));
    // A palette must come before tRNS, and both before the first IDAT.
    if (!image.palette.empty()) PutChunk(png, "PLTE", image.palette);
    if (!image.alphas.empty()) PutChunk(png, "tRNS", image.alphas);
    const Bytes stream = Deflate(Scanlines(image));
    const size_t piece = image.idatSize ? image.idatSize : stream.size();
    // The last piece takes what is left: 25 bytes in pieces of 10 give chunks of 10, 10 and 5.
    for (size_t at = 0; at < stream.size(); at += piece)
        PutChunk(png, "IDAT", Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece)));
    PutChunk(png, "IEND", {});
    return png;
}

Bytes MakePng(uint32_t width, uint32_t height, int depth, int colourType, const std::vector<uint16_t>& samples) {
    Image image;
    image.header = {width, height, static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType)};
    image.samples = samples;
    return Encode(image);
}

Bytes MakePng16(const std::vector<BMM_Color_64>& pixels, uint32_t width, uint32_t height) {
    std::vector<uint16_t> samples;
    for (const BMM_Color_64& p : pixels) samples.insert(samples.end(), {p.r, p.g, p.b, p.a});
    return MakePng(width, height, 16, Rgba, samples);
}

size_t ChunkData(const Bytes& png, const char* type) {
    // Starts behind the 8-byte signature and goes on while a length and a type still fit.
    for (size_t at = 8; at + 8 <= png.size();) {
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at + 8;
        // Length, type and CRC take 12 bytes beside the data: from IHDR at 8, 12 + 13 leads to the
        // next chunk at 33.
        at += 12 + size_t{BigEndian32(&png[at])};
    }
    return png.size();
}

}  // namespace testpng
