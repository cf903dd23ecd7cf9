/*
 * Applies an alpha change and a transfer to 16-bit pixels, and finds what the results need in a
 * file: alpha, colour, more than 8 bits. A SamplePreparer picks its table once, when built, so
 * each pixel costs lookups and integer arithmetic. ScanFrame puts a frame through the same
 * preparer, so its traits describe the prepared samples, not the raw ones.
 */
#include "raster_samples.h"

#include "colour.h"

#include <vector>

namespace {

// Built once on first use; the curve costs a pow per sample otherwise.
const std::vector<uint16_t>& Curve(bool encode) {
    // The first call builds both tables, whichever is asked for. Neither changes afterwards, so a
    // SamplePreparer can keep a bare pointer into one.
    static const std::vector<uint16_t> toSrgb = [] {
        std::vector<uint16_t> table(65536);
        for (uint32_t v = 0; v < 65536; ++v) table[v] = Linear16ToSrgb16(static_cast<uint16_t>(v));
        return table;
    }();
    static const std::vector<uint16_t> toLinear = [] {
        std::vector<uint16_t> table(65536);
        for (uint32_t v = 0; v < 65536; ++v) table[v] = Srgb16ToLinear16(static_cast<uint16_t>(v));
        return table;
    }();
    return encode ? toSrgb : toLinear;
}

// Rounded to the nearest; 65535 * 65535 + 32767 still fits 32 bits. With a = 32768, up takes 32768
// to 16384 and down takes 16384 back to 32768.
inline uint16_t Scaled(uint32_t v, uint32_t a, bool up) {
    if (up) return static_cast<uint16_t>((v * a + 32767) / 65535);
    if (a == 0) return 0;
    const uint32_t s = (v * 65535 + a / 2) / a;
    // A colour above its alpha would wrap in the cast: v = 40000 with a = 20000 gives 131070, held
    // at 65535.
    return static_cast<uint16_t>(s > 65535 ? 65535 : s);
}

}  // namespace

SamplePreparer::SamplePreparer(Transfer transfer, AlphaChange alpha)
    : curve_(transfer == Transfer::None ? nullptr : Curve(transfer == Transfer::EncodeSrgb).data()), alpha_(alpha) {}

BMM_Color_64 SamplePreparer::operator()(BMM_Color_64 p) const {
    if (alpha_ == AlphaChange::Unpremultiply && p.a != 65535) {
        p.r = Scaled(p.r, p.a, false), p.g = Scaled(p.g, p.a, false), p.b = Scaled(p.b, p.a, false);
    }
    if (curve_) p.r = curve_[p.r], p.g = curve_[p.g], p.b = curve_[p.b];
    if (alpha_ == AlphaChange::Premultiply && p.a != 65535) {
        p.r = Scaled(p.r, p.a, true), p.g = Scaled(p.g, p.a, true), p.b = Scaled(p.b, p.a, true);
    }
    return p;
}

namespace {

// v is some 8-bit x widened (x * 257) exactly when its two bytes are equal.
inline bool Narrow(uint16_t v) { return (v >> 8) == (v & 0xFF); }

}  // namespace

FrameTraits ScanFrame(const BMM_Color_64* pixels, size_t count, const SamplePreparer& prepare) {
    FrameTraits traits;
    const bool identity = prepare.Identity();
    // In blocks, so that the loop ends once every trait is found without a test per pixel.
    constexpr size_t kBlock = 4096;
    for (size_t start = 0; start < count; start += kBlock) {
        const size_t end = count - start < kBlock ? count : start + kBlock;
        bool translucent = false, coloured = false, wide = false;
        for (size_t i = start; i < end; ++i) {
            const BMM_Color_64 p = identity ? pixels[i] : prepare(pixels[i]);
            translucent |= p.a != 65535;
            coloured |= p.r != p.g || p.g != p.b;
            wide |= !Narrow(p.r) || !Narrow(p.g) || !Narrow(p.b) || !Narrow(p.a);
        }
        traits.translucent |= translucent, traits.coloured |= coloured, traits.wide |= wide;
        if (traits.translucent && traits.coloured && traits.wide) break;
    }
    return traits;
}
