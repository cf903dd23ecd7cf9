// The inner loops are written per pixel size so that the compiler can keep a pixel's bytes apart and
// vectorise what does not depend on the bytes just written (None and Up whole, the others per pixel).
#include "png_unfilter.h"

#include <cstdlib>

namespace {

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

template <unsigned Bpp>
void Unfilter(uint8_t filter, uint8_t* r, const uint8_t* p, size_t n) {
    switch (filter) {
        case kSub:
            for (size_t i = Bpp; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + r[i - Bpp]);
            break;
        case kUp:
            for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + p[i]);
            break;
        case kAverage:
            for (size_t i = 0; i < Bpp && i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + (p[i] >> 1));
            for (size_t i = Bpp; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + ((r[i - Bpp] + p[i]) >> 1));
            break;
        case kPaeth:
            for (size_t i = 0; i < Bpp && i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + p[i]);
            for (size_t i = Bpp; i < n; ++i)
                r[i] = static_cast<uint8_t>(r[i] + PaethPredictor(r[i - Bpp], p[i], p[i - Bpp]));
            break;
        default: break;
    }
}

}  // namespace

bool UnfilterRow(uint8_t* row, const uint8_t* prior, size_t n, unsigned bpp) {
    if (row[0] > kPaeth) return false;
    switch (bpp) {
        case 1: Unfilter<1>(row[0], row + 1, prior, n); break;
        case 2: Unfilter<2>(row[0], row + 1, prior, n); break;
        case 3: Unfilter<3>(row[0], row + 1, prior, n); break;
        case 4: Unfilter<4>(row[0], row + 1, prior, n); break;
        case 6: Unfilter<6>(row[0], row + 1, prior, n); break;
        default: Unfilter<8>(row[0], row + 1, prior, n); break;
    }
    return true;
}
