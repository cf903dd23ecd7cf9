// Row filters for writing, chosen per row: the five filters' sums taken in one pass over the row, 16
// bytes at a time, and only the chosen filter written. SSE2 is part of every x86-64 processor.
#include "png_rows.h"

#include <emmintrin.h>

namespace {

enum Filter { kNone, kSub, kUp, kAverage, kPaeth, kFilters };

// A filtered byte read as a signed value, its magnitude: what libpng's writer adds up per filter.
inline uint32_t Magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t PaethPredict(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b, pb = a > c ? a - c : c - a, pc = (a + b - 2 * c) < 0 ? 2 * c - a - b : a + b - 2 * c;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// x filtered with filter f, given a (left), b (above) and c (above left).
inline uint8_t FilteredByte(int f, uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
    switch (f) {
        case kSub: return static_cast<uint8_t>(x - a);
        case kUp: return static_cast<uint8_t>(x - b);
        case kAverage: return static_cast<uint8_t>(x - ((a + b) >> 1));
        case kPaeth: return static_cast<uint8_t>(x - PaethPredict(a, b, c));
        default: return x;
    }
}

// The bytes around byte i: left and above left are zero in the row's first pixel.
struct Around {
    uint8_t x, a, b, c;
};
inline Around At(const uint8_t* r, const uint8_t* p, size_t i, unsigned bpp) {
    const bool first = i < bpp;
    return {r[i], first ? uint8_t{0} : r[i - bpp], p[i], first ? uint8_t{0} : p[i - bpp]};
}

inline __m128i Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth's predictor on eight 16-bit lanes: a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(useC, b), _mm_and_si128(useC, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

inline __m128i PaethPredict16(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high = Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(low, high);
}

// (a + b) >> 1 per byte: the rounded-up average less the bit it rounded.
inline __m128i FloorAverage(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Sixteen filtered bytes at r + i, i at least bpp.
struct Sixteen {
    __m128i x, a, b, c;
    Sixteen(const uint8_t* r, const uint8_t* p, size_t i, unsigned bpp)
        : x(Load(r + i)), a(Load(r + i - bpp)), b(Load(p + i)), c(Load(p + i - bpp)) {}
    __m128i Filtered(int f) const {
        switch (f) {
            case kSub: return _mm_sub_epi8(x, a);
            case kUp: return _mm_sub_epi8(x, b);
            case kAverage: return _mm_sub_epi8(x, FloorAverage(a, b));
            case kPaeth: return _mm_sub_epi8(x, PaethPredict16(a, b, c));
            default: return x;
        }
    }
};

// The magnitudes of 16 filtered bytes added into two 64-bit lanes.
inline __m128i AddMagnitudes(__m128i sum, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_add_epi64(sum, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
}

int Choose(const uint8_t* r, const uint8_t* p, size_t n, unsigned bpp) {
    uint64_t sums[kFilters] = {};
    const size_t head = bpp < n ? bpp : n;
    size_t i = 0;
    for (; i < head; ++i) {
        const Around v = At(r, p, i, bpp);
        for (int f = 0; f < kFilters; ++f) sums[f] += Magnitude(FilteredByte(f, v.x, v.a, v.b, v.c));
    }
    __m128i wide[kFilters];
    for (__m128i& w : wide) w = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const Sixteen v(r, p, i, bpp);
        wide[kNone] = AddMagnitudes(wide[kNone], v.x);
        wide[kSub] = AddMagnitudes(wide[kSub], v.Filtered(kSub));
        wide[kUp] = AddMagnitudes(wide[kUp], v.Filtered(kUp));
        wide[kAverage] = AddMagnitudes(wide[kAverage], v.Filtered(kAverage));
        wide[kPaeth] = AddMagnitudes(wide[kPaeth], v.Filtered(kPaeth));
    }
    for (; i < n; ++i) {
        const Around v = At(r, p, i, bpp);
        for (int f = 0; f < kFilters; ++f) sums[f] += Magnitude(FilteredByte(f, v.x, v.a, v.b, v.c));
    }
    int best = 0;
    for (int f = 0; f < kFilters; ++f) {
        alignas(16) uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), wide[f]);
        sums[f] += lanes[0] + lanes[1];
        if (sums[f] < sums[best]) best = f;
    }
    return best;
}

// The row filtered with F: a filter of its own per loop, so that no choice is made per byte.
template <int F>
void Apply(const uint8_t* r, const uint8_t* p, size_t n, unsigned bpp, uint8_t* out) {
    const size_t head = bpp < n ? bpp : n;
    size_t i = 0;
    for (; i < head; ++i) {
        const Around v = At(r, p, i, bpp);
        out[i] = FilteredByte(F, v.x, v.a, v.b, v.c);
    }
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Sixteen(r, p, i, bpp).Filtered(F));
    for (; i < n; ++i) {
        const Around v = At(r, p, i, bpp);
        out[i] = FilteredByte(F, v.x, v.a, v.b, v.c);
    }
}

}  // namespace

const uint8_t* FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, unsigned bpp, uint8_t* scratch) {
    const int f = Choose(row, prior, n, bpp);
    scratch[0] = static_cast<uint8_t>(f);
    using Writer = void (*)(const uint8_t*, const uint8_t*, size_t, unsigned, uint8_t*);
    static constexpr Writer writers[kFilters] = {Apply<kNone>, Apply<kSub>, Apply<kUp>, Apply<kAverage>, Apply<kPaeth>};
    writers[f](row, prior, n, bpp, scratch + 1);
    return scratch;
}
