#include "crunch_filter.h"

#include <emmintrin.h>  // SSE2: every x86-64 processor has it
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// What the flatness test and the average need of a block, gathered as its pixels come in, so
// that any block size runs in constant memory: per compared quantity (red, green and blue, or
// intensity alone) the first, smallest and largest value, and the channel sums.
struct BlockStats {
    int64_t sum[3] = {};
    int32_t first[3] = {};
    int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
};

// The block's running figures, folded in as each pixel arrives, with no branch per pixel: its words
// are widened to 32-bit lanes (red, green, blue, alpha) and added, and, for RGB, the smallest and
// largest word of each channel are kept with the sign bit flipped, so that signed 16-bit minimum
// and maximum order them as unsigned. Everything stays in registers across the host's calls. The
// 32-bit sums are moved to 64 bits after each block row, before they could overflow (a row holds
// at most 65535 pixels of at most 65535).
template <bool Rgb>
class BlockFold {
public:
    void First(const BMM_Color_64& pixel, BlockStats& stats) const {
        if constexpr (Rgb) {
            stats.first[0] = pixel.r;
            stats.first[1] = pixel.g;
            stats.first[2] = pixel.b;
        } else {
            stats.first[0] = Intensity(pixel);
        }
    }

    void Add(const BMM_Color_64& pixel) {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&pixel));
        sums_ = _mm_add_epi32(sums_, _mm_unpacklo_epi16(words, _mm_setzero_si128()));
        if constexpr (Rgb) {
            const __m128i flipped = _mm_xor_si128(words, Flip());
            low_ = _mm_min_epi16(low_, flipped);
            high_ = _mm_max_epi16(high_, flipped);
        } else {
            const int32_t intensity = Intensity(pixel);
            lowIntensity_ = std::min(lowIntensity_, intensity);
            highIntensity_ = std::max(highIntensity_, intensity);
        }
    }

    void EndRow(BlockStats& stats) {
        alignas(16) uint32_t sums[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), sums_);
        for (int k = 0; k < 3; ++k) stats.sum[k] += sums[k];
        sums_ = _mm_setzero_si128();
    }

    void Finish(BlockStats& stats) const {
        if constexpr (Rgb) {
            alignas(16) uint16_t low[8], high[8];  // the lower four words are the pixel's
            _mm_store_si128(reinterpret_cast<__m128i*>(low), _mm_xor_si128(low_, Flip()));
            _mm_store_si128(reinterpret_cast<__m128i*>(high), _mm_xor_si128(high_, Flip()));
            for (int k = 0; k < 3; ++k) {
                stats.low[k] = low[k];
                stats.high[k] = high[k];
            }
        } else {
            stats.low[0] = lowIntensity_;
            stats.high[0] = highIntensity_;
        }
    }

private:
    static __m128i Flip() { return _mm_set1_epi16(static_cast<short>(0x8000)); }
    static int32_t Intensity(const BMM_Color_64& pixel) { return int32_t{pixel.r} + pixel.g + pixel.b; }

    __m128i sums_ = _mm_setzero_si128();
    __m128i low_ = _mm_set1_epi16(INT16_MAX), high_ = _mm_set1_epi16(INT16_MIN);  // 65535 and 0, flipped
    int32_t lowIntensity_ = INT32_MAX, highIntensity_ = INT32_MIN;
};

enum class Gathered { Whole, PastEdge, ReadFailed };

class Compressor {
public:
    Compressor(const CrunchSettings& settings, Bitmap& bitmap, FrameSize size, BMM_Color_64& pixel)
        : bitmap_(bitmap),
          store_(bitmap.Store()),
          pixel_(pixel),
          width_(size.width),
          height_(size.height),
          blockWidth_(settings.blockWidth),
          blockHeight_(settings.blockHeight),
          rgb_(settings.scanMode == crunch::kRgbScan),
          smoothed_(settings.quadMode == crunch::kSmoothedQuads),
          tested_(smoothed_ || settings.quadMode == crunch::kRoughQuads),
          // 64-bit: three times a loaded threshold need not fit in 32 bits.
          tolerance_(rgb_ ? int64_t{settings.threshold} : 3 * int64_t{settings.threshold}) {}

    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Gathers the block at (left, top) and, when it lies inside the frame and is flat, writes its
    // average over it. False when a read or a write fails.
    bool Block(int64_t left, int64_t top) {
        BlockStats stats;
        const Gathered gathered = rgb_ ? Gather<true>(left, top, stats) : Gather<false>(left, top, stats);
        if (gathered == Gathered::ReadFailed) return false;
        if (gathered == Gathered::PastEdge || !Flat(stats)) return true;

        // The whole block lies inside the frame, so its pixel count fits comfortably in 64 bits.
        const int64_t count = blockWidth_ * blockHeight_;
        pixel_.r = static_cast<uint16_t>(stats.sum[0] / count);
        pixel_.g = static_cast<uint16_t>(stats.sum[1] / count);
        pixel_.b = static_cast<uint16_t>(stats.sum[2] / count);
        // Alpha stays that of the last pixel read, the block's bottom-right one.
        const int right = static_cast<int>(left + blockWidth_);
        const int bottom = static_cast<int>(top + blockHeight_);
        for (int y = static_cast<int>(top); y < bottom; ++y)
            for (int x = static_cast<int>(left); x < right; ++x)
                if (bitmap_.PutPixels(x, y, 1, &pixel_) != 1) return false;
        return true;
    }

private:
    // Reads the block row by row, one pixel per call. A block reaching past the right edge has
    // read its first row up to that edge; one reaching past the bottom, every row inside the frame.
    template <bool Rgb>
    Gathered Gather(int64_t left, int64_t top, BlockStats& stats) {
        const int64_t right = left + blockWidth_;
        const int64_t bottom = top + blockHeight_;
        const int xEnd = static_cast<int>(std::min<int64_t>(right, width_));
        const int yEnd = static_cast<int>(std::min<int64_t>(bottom, height_));
        // The block's top-left pixel, always inside the frame, is Rough Quads' reference.
        BlockFold<Rgb> fold;
        if (store_->ReadPixelRun(static_cast<int>(left), static_cast<int>(top), 1, &pixel_) != 1)
            return Gathered::ReadFailed;
        fold.First(pixel_, stats);
        fold.Add(pixel_);
        for (int y = static_cast<int>(top); y < yEnd; ++y) {
            for (int x = static_cast<int>(y == top ? left + 1 : left); x < xEnd; ++x) {
                if (store_->ReadPixelRun(x, y, 1, &pixel_) != 1) return Gathered::ReadFailed;
                fold.Add(pixel_);
            }
            fold.EndRow(stats);
            if (xEnd < right) return Gathered::PastEdge;
        }
        fold.Finish(stats);
        return yEnd < bottom ? Gathered::PastEdge : Gathered::Whole;
    }

    // Smoothed: no two samples differ by more than the tolerance, i.e. largest minus smallest.
    // Rough: no sample lies more than the tolerance above the first; below it any distance passes.
    bool Flat(const BlockStats& stats) const {
        if (!tested_ || (blockWidth_ == 1 && blockHeight_ == 1)) return true;
        const int quantities = rgb_ ? 3 : 1;
        for (int k = 0; k < quantities; ++k) {
            const int64_t reference = smoothed_ ? stats.low[k] : stats.first[k];
            if (stats.high[k] - reference > tolerance_) return false;
        }
        return true;
    }

    Bitmap& bitmap_;
    PixelStore* store_;
    BMM_Color_64& pixel_;
    const int64_t width_, height_;
    const int64_t blockWidth_, blockHeight_;
    const bool rgb_, smoothed_, tested_;
    const int64_t tolerance_;
};

}  // namespace

int CrunchFilter::Process(HWND progressWindow) {
    if (!source) return 0;
    // Only a loaded record can carry these; they are the loop steps and the divisor.
    if (settings.blockWidth < 1 || settings.blockHeight < 1) return 0;

    const FrameSize size = SizeOf(source);
    // Only the first pixel is used; one at least, so that a frame of width 0 is not mistaken
    // for exhausted memory.
    auto* pixel = static_cast<BMM_Color_64*>(std::calloc(std::max(size.width, 1), sizeof(BMM_Color_64)));
    if (!pixel) return 0;

    Compressor compressor(settings, *source, size, *pixel);
    // 64-bit: a step of a loaded size must not overflow the position.
    const int64_t stepX = settings.blockWidth;
    const int64_t stepY = settings.blockHeight;
    int32_t abortFlag = 0;
    int result = 1;
    for (int64_t top = 0; result && top < size.height; top += stepY)
        for (int64_t left = 0; result && left < size.width; left += stepX)
            if (!compressor.Block(left, top) ||
                ReportProgress(progressWindow, static_cast<WPARAM>(top), size.height - 1, abortFlag))
                result = 0;
    std::free(pixel);
    return result;
}
