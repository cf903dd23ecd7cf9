// PNG's row filters, chosen row by row when writing.
#pragma once

#include <cstddef>
#include <cstdint>

// Filters the n bytes of row against prior (zeros above the first row) with each of the five filters
// and keeps the one libpng's writer picks by default: the least sum of the filtered bytes read as
// signed values, the first of equals. scratch: n + 1 bytes, which it returns: the filter type, then
// the filtered row.
const uint8_t* FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, unsigned bpp, uint8_t* scratch);
