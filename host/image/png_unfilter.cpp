// The inner loops are written per pixel size so that the compiler can keep a pixel's bytes apart and
// vectorise what does not depend on the bytes just written (None and Up whole, the others per pixel).
#include "png_unfilter.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Pixels of 3 to 8 bytes, one at a time with each byte in a 16-bit lane: the bytes of a pixel depend
// on the pixel before, not on each other.
template <unsigned Bpp>
inline __m128i LoadPixel(const uint8_t* at) {
    uint64_t v = 0;
    std::memcpy(&v, at, Bpp);
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
}

template <unsigned Bpp>
inline void StorePixel(uint8_t* at, __m128i lanes) {
    const uint64_t v = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, lanes)));
    std::memcpy(at, &v, Bpp);
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Average or Paeth (or Sub, which vectorises as well without) over a row of whole pixels, n a multiple
// of Bpp; left of the first pixel is 0.
template <unsigned Bpp, uint8_t F>
void UnfilterPixels(uint8_t* r, const uint8_t* p, size_t n) {
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += Bpp) {
        const __m128i x = LoadPixel<Bpp>(r + i), b = LoadPixel<Bpp>(p + i);
        __m128i predicted = a;
        if constexpr (F == kAverage) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        } else if constexpr (F == kPaeth) {
            const __m128i bc_ = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i pa = Abs16(bc_), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc_, ac));
            const __m128i bOrC = Select(_mm_cmpgt_epi16(pb, pc), c, b);
            predicted = Select(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), bOrC, a);
        }
        a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
        StorePixel<Bpp>(r + i, a);
        c = b;
    }
}

inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

template <unsigned Bpp>
void Unfilter(uint8_t filter, uint8_t* r, const uint8_t* p, size_t n) {
    if constexpr (Bpp >= 3) {
        if (filter == kAverage) return UnfilterPixels<Bpp, kAverage>(r, p, n);
        if (filter == kPaeth) return UnfilterPixels<Bpp, kPaeth>(r, p, n);
    }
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
