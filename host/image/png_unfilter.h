// PNG's row filters undone on every row read.
#pragma once

#include <cstddef>
#include <cstdint>

// Undoes the filter named by row[0] on the n bytes after it, in place. prior: the row above, already
// unfiltered (zeros for a pass's first row); bpp: bytes per pixel, 1 for pixels smaller than a byte.
// False when row[0] names no filter.
bool UnfilterRow(uint8_t* row, const uint8_t* prior, size_t n, unsigned bpp);
