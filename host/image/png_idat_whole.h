// The image data inflated in one call where it fits a memory budget: the IDAT chunks read at once,
// their data joined with every checksum checked, and the one zlib stream inflated by libdeflate, which
// needs the whole input and output, into exactly the image's filtered rows.
#pragma once

#include "png_chunks.h"

#include <memory>

// The most the whole path adds to a read: the filtered rows, and the compressed data where the caller's
// output cannot hold it. It holds a 4K 16-bit RGBA frame's 63.3 MiB of rows; the streaming reader
// (png_idat.h) reads larger images with no such buffers, an 8K frame (512 MiB of rows) and its id maps
// (128 and 64 MiB) among them, so that their peak stays where it has always been.
inline constexpr uint64_t kWholeInflateBudget = uint64_t{64} << 20;

struct WholeImageData {
    std::unique_ptr<uint8_t[]> rows;  // every row of every pass, each with its filter byte
    uint64_t size = 0;
};

// True with out holding the image's bytes when each IDAT chunk's CRC is right and the data is one zlib
// stream with a 32 KiB window that inflates to exactly those bytes and ends with a sound Adler-32.
// False when it declines: over the budget, memory refused, another window, or any fault at all, which
// the streaming reader then finds and words as it always has. scratch: spareBytes that the caller
// overwrites afterwards (the frame being read), where the compressed data is joined when it fits.
bool InflateWhole(const ByteSource& source, const PngLayout& layout, uint8_t* scratch, size_t spareBytes,
                  WholeImageData& out);

// Writes a byte to every page of the buffers on the process's pool, so that the system maps the
// fresh pages on every core at once instead of one fault at a time in the serial work that follows.
void TouchPages(uint8_t* first, size_t firstBytes, uint8_t* second, size_t secondBytes);
