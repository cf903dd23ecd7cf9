#include "ambient_filter.h"

#include <emmintrin.h>  // SSE2: every x86-64 processor has it
#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kChannelValues = 65536;

struct Tint {
    int32_t red = 0, green = 0, blue = 0;
};

// What the analysis pass gathers: the channel sums of the average and the highest values.
struct Analysis {
    uint64_t sum[3] = {0, 0, 0};
    int32_t highest[3] = {0, 0, 0};
};

// Truncation toward zero into 32 bits. A loaded record can carry any float, so NaN gives 0 and a
// value past either end saturates instead of being undefined.
int32_t Trunc(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A faded channel word. With a fade of 1 or more the quotient is always in range; a smaller, zero,
// negative or NaN fade (loaded records only) is held to 0..65535, NaN giving 0.
uint16_t FadedWord(double quotient) {
    if (!(quotient > 0)) return 0;
    if (quotient >= 65535.0) return 65535;
    return static_cast<uint16_t>(quotient);
}

__m128i LoadTwo(const BMM_Color_64* pixels) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)); }
__m128i LoadOne(const BMM_Color_64* pixel) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel)); }

// A row's words summed in 32-bit lanes, two pixels to a vector: a row holds at most 65535 words of
// at most 65535 per channel, and that fits. Each lane holds a pair of words (red and green, or blue
// and alpha); the lanes are added whole, and the upper words on their own, so that the lower words'
// sums are the whole sums less the upper ones shifted up, exactly, modulo 2^32.
void SumRow(const BMM_Color_64* row, int width, uint64_t* sum) {
    __m128i whole0 = _mm_setzero_si128(), whole1 = whole0, whole2 = whole0, whole3 = whole0;
    __m128i upper0 = whole0, upper1 = whole0;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i a = LoadTwo(row + x), b = LoadTwo(row + x + 2);
        const __m128i c = LoadTwo(row + x + 4), d = LoadTwo(row + x + 6);
        whole0 = _mm_add_epi32(whole0, a);
        whole1 = _mm_add_epi32(whole1, b);
        whole2 = _mm_add_epi32(whole2, c);
        whole3 = _mm_add_epi32(whole3, d);
        upper0 = _mm_add_epi32(upper0, _mm_add_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16)));
        upper1 = _mm_add_epi32(upper1, _mm_add_epi32(_mm_srli_epi32(c, 16), _mm_srli_epi32(d, 16)));
    }
    for (; x + 2 <= width; x += 2) {
        const __m128i two = LoadTwo(row + x);
        whole0 = _mm_add_epi32(whole0, two);
        upper0 = _mm_add_epi32(upper0, _mm_srli_epi32(two, 16));
    }
    if (x < width) {
        const __m128i one = LoadOne(row + x);
        whole0 = _mm_add_epi32(whole0, one);
        upper0 = _mm_add_epi32(upper0, _mm_srli_epi32(one, 16));
    }
    const __m128i upper = _mm_add_epi32(upper0, upper1);
    const __m128i whole = _mm_add_epi32(_mm_add_epi32(whole0, whole1), _mm_add_epi32(whole2, whole3));
    const __m128i lower = _mm_sub_epi32(whole, _mm_slli_epi32(upper, 16));
    alignas(16) uint32_t low[4], high[4];  // lanes: the first pixel's (r, b), then the second's
    _mm_store_si128(reinterpret_cast<__m128i*>(low), lower);
    _mm_store_si128(reinterpret_cast<__m128i*>(high), upper);
    sum[0] += uint64_t{low[0]} + low[2];
    sum[1] += uint64_t{high[0]} + high[2];
    sum[2] += uint64_t{low[1]} + low[3];
}

// Unsigned 16-bit maximum from SSE2 alone: (a - b, saturated at 0) + b.
__m128i MaxWords(__m128i a, __m128i b) { return _mm_adds_epu16(_mm_subs_epu16(a, b), b); }

// Each channel on its own: the three highest values need not share a pixel.
void HighestOfRow(const BMM_Color_64* row, int width, int32_t* highest) {
    __m128i most0 = _mm_setzero_si128(), most1 = most0;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        most0 = MaxWords(most0, MaxWords(LoadTwo(row + x), LoadTwo(row + x + 2)));
        most1 = MaxWords(most1, MaxWords(LoadTwo(row + x + 4), LoadTwo(row + x + 6)));
    }
    for (; x + 2 <= width; x += 2) most0 = MaxWords(most0, LoadTwo(row + x));
    if (x < width) most0 = MaxWords(most0, LoadOne(row + x));  // the empty half holds 0, which never wins
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), MaxWords(most0, most1));
    for (int k = 0; k < 3; ++k) highest[k] = std::max<int32_t>(highest[k], std::max(lanes[k], lanes[k + 4]));
}

void Gather(const AmbientSettings& s, const BMM_Color_64* row, int width, Analysis& analysis) {
    if (s.tintSource == ambient::kAverage) {
        SumRow(row, width, analysis.sum);
    } else if (s.tintSource == ambient::kHighest) {
        HighestOfRow(row, width, analysis.highest);
    }
}

// The average divides by the whole frame's pixel count, even when the pass stopped early.
// A frame without pixels has no average: its tint is black.
Tint TintOf(const AmbientSettings& s, const Analysis& analysis, uint64_t pixelCount) {
    const double opacity = s.solidOpacity;
    switch (s.tintSource) {
        case ambient::kAverage:
            if (pixelCount == 0) return {};
            return {static_cast<int32_t>(analysis.sum[0] / pixelCount),
                    static_cast<int32_t>(analysis.sum[1] / pixelCount),
                    static_cast<int32_t>(analysis.sum[2] / pixelCount)};
        case ambient::kHighest:
            return {Trunc(analysis.highest[0] * opacity), Trunc(analysis.highest[1] * opacity),
                    Trunc(analysis.highest[2] * opacity)};
        case ambient::kSingleColour:
            return {Trunc(s.tintColour.r * opacity), Trunc(s.tintColour.g * opacity), Trunc(s.tintColour.b * opacity)};
        default: return {};
    }
}

// What is added to a channel word before the clamp: trunc(t x brightness), its negative, or 0.
// 64-bit, so that p + offset cannot overflow.
int64_t OffsetOf(const AmbientSettings& s, int32_t tint) {
    const int64_t scaled = Trunc(tint * static_cast<double>(s.brightness));
    return s.blendMode == ambient::kAdditive ? scaled : s.blendMode == ambient::kSubtractive ? -scaled : 0;
}

// A channel's new word depends only on the word read and the call's constants. With a fade of
// exactly 1 the quotient is the clamped word itself, so the new word is clamp(p + offset): a
// saturating add of the positive part then a saturating subtract of the negative part, two pixels
// to a vector, alpha getting 0 and 0. Any other fade looks words up in tables built from the
// formula itself, entry by entry: faded[v] is trunc(v / colourFade) for each clamped v, and a
// channel's table gives the final word for each word read.
class ChannelTransform {
public:
    ChannelTransform(const ChannelTransform&) = delete;
    ChannelTransform& operator=(const ChannelTransform&) = delete;
    explicit ChannelTransform(const AmbientSettings& s) : settings_(s), saturating_(s.colourFade == 1.0f) {}
    ~ChannelTransform() { std::free(tables_); }

    // Takes what the transform needs before anything is sent; false when memory runs out.
    bool Reserve() {
        if (saturating_) return true;
        tables_ = static_cast<uint16_t*>(std::calloc(4 * kChannelValues, sizeof(uint16_t)));
        return tables_ != nullptr;
    }

    void SetTint(const Tint& tint) {
        const int64_t offsets[3] = {OffsetOf(settings_, tint.red), OffsetOf(settings_, tint.green),
                                    OffsetOf(settings_, tint.blue)};
        if (saturating_) {
            uint16_t add[3], subtract[3];
            for (int k = 0; k < 3; ++k) {
                add[k] = static_cast<uint16_t>(std::clamp<int64_t>(offsets[k], 0, 65535));
                subtract[k] = static_cast<uint16_t>(std::clamp<int64_t>(-offsets[k], 0, 65535));
            }
            add_ = Words(add);
            subtract_ = Words(subtract);
            return;
        }
        uint16_t* faded = tables_;
        const double fade = settings_.colourFade;
        for (int v = 0; v < kChannelValues; ++v) faded[v] = FadedWord(v / fade);
        for (int k = 0; k < 3; ++k) {
            uint16_t* channel = tables_ + (k + 1) * kChannelValues;
            for (int64_t p = 0; p < kChannelValues; ++p)
                channel[p] = faded[std::clamp<int64_t>(p + offsets[k], 0, 65535)];
        }
    }

    // Alpha stays as read.
    void Pixel(BMM_Color_64& pixel) const {
        if (saturating_) {
            auto* one = reinterpret_cast<__m128i*>(&pixel);
            _mm_storel_epi64(one, Saturate(_mm_loadl_epi64(one)));
            return;
        }
        pixel.r = tables_[kChannelValues + pixel.r];
        pixel.g = tables_[2 * kChannelValues + pixel.g];
        pixel.b = tables_[3 * kChannelValues + pixel.b];
    }

private:
    // (r, g, b, 0) twice over, for two pixels.
    static __m128i Words(const uint16_t* rgb) {
        return _mm_setr_epi16(static_cast<short>(rgb[0]), static_cast<short>(rgb[1]), static_cast<short>(rgb[2]), 0,
                              static_cast<short>(rgb[0]), static_cast<short>(rgb[1]), static_cast<short>(rgb[2]), 0);
    }
    __m128i Saturate(__m128i words) const { return _mm_subs_epu16(_mm_adds_epu16(words, add_), subtract_); }

    const AmbientSettings& settings_;
    const bool saturating_;
    uint16_t* tables_ = nullptr;
    __m128i add_ = _mm_setzero_si128(), subtract_ = _mm_setzero_si128();
};

// Calls visit(x), in order, for each x in [0, width) whose id equals wanted. Eight ids at a time are
// tested at once: a group without the id, by far the most common, costs one compare.
template <class Visit>
void ForEachObject(const uint16_t* ids, int width, uint16_t wanted, Visit visit) {
    const __m128i key = _mm_set1_epi16(static_cast<short>(wanted));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(group, key)) == 0) continue;
        for (int i = x; i < x + 8; ++i)
            if (ids[i] == wanted) visit(i);
    }
    for (; x < width; ++x)
        if (ids[x] == wanted) visit(x);
}

template <class Visit>
void ForEachMaterial(const uint8_t* ids, int width, uint8_t wanted, Visit visit) {
    const __m128i key = _mm_set1_epi8(static_cast<char>(wanted));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(group, key)) == 0) continue;
        for (int i = x; i < x + 16; ++i)
            if (ids[i] == wanted) visit(i);
    }
    for (; x < width; ++x)
        if (ids[x] == wanted) visit(x);
}

}  // namespace

unsigned long AmbientFilter::ChannelsRequired() {
    return settings.applyTo == ambient::kMaterialBuffer ? CHANNEL_MATERIAL_ID : CHANNEL_OBJECT_ID;
}

int AmbientFilter::Process(HWND progressWindow) {
    if (!source) return 0;
    PixelStore* store = source->Store();
    if (!store) return 1;
    uint32_t channelType = 0;
    const void* ids = store->ChannelData(ChannelsRequired(), &channelType);
    if (!ids) return 1;

    const FrameSize size = SizeOf(source);
    const int width = size.width;
    const int height = size.height;
    const size_t pixelCount = static_cast<size_t>(width) * height;
    // One row serves both passes: each pass-2 row is computed and written before the next is read,
    // so a copy of the whole frame would only cost memory. One pixel at least, so that an empty
    // frame is not mistaken for exhausted memory.
    auto* row = static_cast<BMM_Color_64*>(std::calloc(std::max(width, 1), sizeof(BMM_Color_64)));
    ChannelTransform transform(settings);
    if (!row || !transform.Reserve()) {
        std::free(row);
        return 0;
    }

    const LPARAM total = 2 * static_cast<LPARAM>(height) - 2;
    int32_t abortFlag = 0;  // cleared here only: an abort in pass 1 also stops pass 2 unless the host clears it
    int result = 1;

    Analysis analysis;
    for (int y = 0; y < height; ++y) {
        if (ReportProgress(progressWindow, y, total, abortFlag) || store->ReadPixelRun(0, y, width, row) != 1) {
            // Pass 2 still runs, with the tint of the rows read so far.
            result = 0;
            break;
        }
        Gather(settings, row, width, analysis);
    }

    transform.SetTint(TintOf(settings, analysis, pixelCount));

    const int32_t applyTo = settings.applyTo;
    // Widened before the compare, so an id past 65535 (or 255) matches nothing.
    const bool objectMatches = settings.objectId >= 0 && settings.objectId <= 65535;
    const bool materialMatches = settings.materialId >= 0 && settings.materialId <= 255;
    const auto* objectIds = static_cast<const uint16_t*>(ids);
    const auto* materialIds = static_cast<const uint8_t*>(ids);
    for (int y = 0; y < height; ++y) {
        BMM_Color_64* pixels = row;
        if (ReportProgress(progressWindow, height - 1 + y, total, abortFlag) ||
            store->ReadPixelRunAlt(0, y, width, pixels) != 1) {
            result = 0;
            break;
        }
        // Each selected pixel goes back on its own; a failed write only leaves that pixel as it was.
        // A pixel that is not written is not computed either: its value would be dropped.
        const size_t first = static_cast<size_t>(y) * width;
        auto write = [&](int x) {
            transform.Pixel(pixels[x]);
            source->PutPixels(x, y, 1, pixels + x);
        };
        if (applyTo == ambient::kEntireView) {
            for (int x = 0; x < width; ++x) write(x);
        } else if (applyTo == ambient::kObjectBuffer && objectMatches) {
            ForEachObject(objectIds + first, width, static_cast<uint16_t>(settings.objectId), write);
        } else if (applyTo == ambient::kMaterialBuffer && materialMatches) {
            ForEachMaterial(materialIds + first, width, static_cast<uint8_t>(settings.materialId), write);
        }
    }

    std::free(row);
    return result;
}
