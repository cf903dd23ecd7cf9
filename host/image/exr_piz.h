// OpenEXR's PIZ codec (wavelet and Huffman), from tinyexr's internals, behind checked entry points.
// A chunk's raw bytes are lines of channels; PIZ works on each channel's samples as one plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ExrPizPlane {
    uint32_t width = 0, height = 0;  // samples per line, lines in the chunk
    uint32_t words = 1;              // 16-bit words per sample: 1 for half, 2 for float and uint
};

// order: the plane of each stored line, in raw order. The raw size must be what the planes hold.
// False, never a fault, on any damage to the packed bytes.
bool ExrPizDecompress(const uint8_t* packed, size_t packedSize, const std::vector<ExrPizPlane>& planes,
                      const std::vector<uint32_t>& order, uint8_t* raw, size_t rawSize);
// The packed bytes; false when memory runs out.
bool ExrPizCompress(const uint8_t* raw, size_t rawSize, const std::vector<ExrPizPlane>& planes,
                    const std::vector<uint32_t>& order, std::vector<uint8_t>& packed);
