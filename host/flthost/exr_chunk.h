// One OpenEXR chunk's stored bytes to its raw bytes (channels interleaved line by line) and back.
#pragma once

#include "exr_header.h"

#include <cstdint>
#include <vector>

// Work memory a thread keeps between chunks.
struct ExrScratch {
    std::vector<uint8_t> a, b;
};

// Exactly rawSize bytes or false: a chunk whose data does not decode to what the header says is damaged.
// Data as long as the raw size is stored raw, as OpenEXR writes a chunk that would not shrink.
bool ExrDecompress(const ExrHeader& header, const ExrSlot& slot, const uint8_t* packed, size_t packedSize,
                   uint8_t* raw, size_t rawSize, ExrScratch& scratch);
// The stored bytes of a chunk: compressed, or raw when compressing would not make them smaller.
// False when memory runs out.
bool ExrCompress(const ExrHeader& header, const ExrSlot& slot, const uint8_t* raw, size_t rawSize,
                 std::vector<uint8_t>& packed, ExrScratch& scratch);
