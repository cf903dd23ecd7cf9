// One OpenEXR chunk's stored bytes to its raw bytes (channels interleaved line by line) and back.
#pragma once

#include "exr_header.h"

#include <cstdint>
#include <vector>

// Work memory a thread keeps between chunks.
struct ExrScratch {
    std::vector<uint8_t> a;
};

// What the threads of a reader or writer may hold besides the frame: 64 MB, and a quarter of the
// frame's 8 bytes a pixel for large frames. At least one chunk is always worked on.
uint64_t ExrWorkBudget(const ExrHeader& header);
// The most one thread holds for a chunk of these sizes (stored and raw bytes, the codec's own copies).
uint64_t ExrChunkWork(uint64_t storedSize, uint64_t rawSize);

// Exactly rawSize bytes or false: a chunk whose data does not decode to what the header says is damaged.
// Data as long as the raw size is stored raw, as OpenEXR writes a chunk that would not shrink.
bool ExrDecompress(const ExrHeader& header, const ExrSlot& slot, const uint8_t* packed, size_t packedSize,
                   uint8_t* raw, size_t rawSize, ExrScratch& scratch);
// The stored bytes of a chunk: compressed, or raw when compressing would not make them smaller.
// False when memory runs out.
bool ExrCompress(const ExrHeader& header, const ExrSlot& slot, const uint8_t* raw, size_t rawSize,
                 std::vector<uint8_t>& packed, ExrScratch& scratch);
