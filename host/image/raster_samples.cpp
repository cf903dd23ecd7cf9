#include "raster_samples.h"

#include "colour.h"

#include <vector>

namespace {

// Built once on first use; the curve costs a pow per sample otherwise.
const std::vector<uint16_t>& Curve(bool encode) {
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

inline uint16_t Scaled(uint32_t v, uint32_t a, bool up) {
    if (up) return static_cast<uint16_t>((v * a + 32767) / 65535);
    if (a == 0) return 0;
    const uint32_t s = (v * 65535 + a / 2) / a;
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

FrameTraits ScanFrame(const BMM_Color_64* pixels, size_t count, const SamplePreparer& prepare) {
    FrameTraits traits;
    const bool identity = prepare.Identity();
    for (size_t i = 0; i < count; ++i) {
        const BMM_Color_64 p = identity ? pixels[i] : prepare(pixels[i]);
        traits.translucent |= p.a != 65535;
        traits.coloured |= p.r != p.g || p.g != p.b;
        traits.wide |= p.r % 257 != 0 || p.g % 257 != 0 || p.b % 257 != 0 || p.a % 257 != 0;
    }
    return traits;
}
