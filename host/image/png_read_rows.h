// The stored rows libpng hands over, expanded into the frame or an id map exactly as the reader has
// always done it, and the ancillary chunks libpng parsed, kept for the writer.
#pragma once

#include "png_chunks.h"
#include "png_kept.h"

#include <png.h>

#include <algorithm>
#include <string>

// What 1, 2 and 4-bit grey is multiplied by to reach 8 bits.
inline uint8_t GreyScale(unsigned depth) { return depth == 1 ? 0xFF : depth == 2 ? 0x55 : depth == 4 ? 0x11 : 1; }

// Sample i of a row of samples of at most 8 bits.
inline unsigned SmallSample(const uint8_t* bytes, uint32_t i, unsigned depth) {
    if (depth == 8) return bytes[i];
    const uint32_t bit = i * depth;
    return (bytes[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

// One row of count pixels into out, every step-th pixel (the columns of an Adam7 pass); false with
// error for a palette index beyond the palette.
bool ExpandRow(const PngLayout& layout, const uint8_t* in, uint32_t count, BMM_Color_64* out, uint32_t step,
               std::string& error);

// Ids as stored, unscaled, except that 1, 2 and 4-bit samples are widened to 8 bits as before.
template <class Id>
void IdRow(const PngHeader& h, const uint8_t* in, uint32_t count, Id* out, uint32_t step, unsigned highest) {
    if (h.depth == 16) {
        for (uint32_t i = 0; i < count; ++i)
            out[size_t{i} * step] = static_cast<Id>(std::min<unsigned>(BigEndian16(in + 2 * i), highest));
    } else {
        const uint8_t scale = GreyScale(h.depth);
        for (uint32_t i = 0; i < count; ++i)
            out[size_t{i} * step] = static_cast<Id>(static_cast<uint8_t>(SmallSample(in, i, h.depth) * scale));
    }
}

// Text, gAMA, sRGB, iCCP, pHYs and cHRM from both info structures (before and after the image data);
// false when memory runs out.
bool KeepChunks(png_structp png, png_infop info, png_infop end, KeptPng& kept);
