// Row filters for writing, chosen per row. The inner loops are written per pixel size so that the
// compiler can keep a pixel's bytes apart and vectorise them.
#include "png_rows.h"

#include <cstdlib>

namespace {

// A filtered byte read as a signed value, its magnitude: what libpng's writer adds up per filter.
inline uint32_t Magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// Paeth's predictor without branches, so that a whole row of it vectorises.
inline uint8_t PaethSelect(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// Each filter in a loop of its own over the whole row (no byte depends on another filtered byte).
template <unsigned Bpp>
const uint8_t* Choose(const uint8_t* r, const uint8_t* p, size_t n, uint8_t* scratch) {
    uint8_t* out[5];
    for (int f = 0; f < 5; ++f) {
        out[f] = scratch + f * (n + 1);
        out[f][0] = static_cast<uint8_t>(f);
    }
    uint8_t *none = out[0] + 1, *sub = out[1] + 1, *up = out[2] + 1, *avg = out[3] + 1, *paeth = out[4] + 1;
    const size_t head = Bpp < n ? Bpp : n;
    uint32_t sums[5] = {};
    for (size_t i = 0; i < n; ++i) {
        none[i] = r[i];
        sums[0] += Magnitude(r[i]);
    }
    for (size_t i = 0; i < head; ++i) sub[i] = r[i];
    for (size_t i = head; i < n; ++i) sub[i] = static_cast<uint8_t>(r[i] - r[i - Bpp]);
    for (size_t i = 0; i < n; ++i) sums[1] += Magnitude(sub[i]);
    for (size_t i = 0; i < n; ++i) {
        up[i] = static_cast<uint8_t>(r[i] - p[i]);
        sums[2] += Magnitude(up[i]);
    }
    for (size_t i = 0; i < head; ++i) avg[i] = static_cast<uint8_t>(r[i] - (p[i] >> 1));
    for (size_t i = head; i < n; ++i) avg[i] = static_cast<uint8_t>(r[i] - ((r[i - Bpp] + p[i]) >> 1));
    for (size_t i = 0; i < n; ++i) sums[3] += Magnitude(avg[i]);
    for (size_t i = 0; i < head; ++i) paeth[i] = static_cast<uint8_t>(r[i] - p[i]);
    for (size_t i = head; i < n; ++i) paeth[i] = static_cast<uint8_t>(r[i] - PaethSelect(r[i - Bpp], p[i], p[i - Bpp]));
    for (size_t i = 0; i < n; ++i) sums[4] += Magnitude(paeth[i]);
    int best = 0;
    for (int f = 1; f < 5; ++f)
        if (sums[f] < sums[best]) best = f;
    return out[best];
}

}  // namespace

const uint8_t* FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, unsigned bpp, uint8_t* scratch) {
    switch (bpp) {
        case 1: return Choose<1>(row, prior, n, scratch);
        case 2: return Choose<2>(row, prior, n, scratch);
        case 3: return Choose<3>(row, prior, n, scratch);
        case 4: return Choose<4>(row, prior, n, scratch);
        case 6: return Choose<6>(row, prior, n, scratch);
        default: return Choose<8>(row, prior, n, scratch);
    }
}
