// The filtered layer's R, G, B and A as written: the input's own samples wherever the filter left a
// pixel as it was given (values above 1, below 0, float precision), the filter's 16-bit values
// elsewhere; every further level of a tiled file made again from level 0 when anything changed.
#include "exr_colour.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace {

// Pixel i as the frame was given it: the quantised input samples (no A: opaque).
bool Unchanged(const int (&rgba)[4], const std::vector<ExrPlane>& planes, const BMM_Color_64& pixel, size_t i) {
    const uint16_t* given = &pixel.r;
    for (int k = 0; k < 4; ++k) {
        const int p = rgba[k];
        const uint16_t was =
            p < 0 ? 65535
                  : ExrFrameSample(planes[p].type, planes[p].samples.data() + i * ExrSampleBytes(planes[p].type));
        if (given[k] != was) return false;
    }
    return true;
}

ExrPlane EmptyLike(const ExrPlane& shape, const std::string& name, Imf::PixelType type) {
    ExrPlane plane;
    plane.name = name;
    plane.type = type;
    plane.width = shape.width;
    plane.height = shape.height;
    plane.samples.resize(plane.width * plane.height * ExrSampleBytes(type));
    return plane;
}

// Level (lx, ly) from a level one step finer in x, y or both: each sample the mean of the two or
// four it covers (clamped at an odd edge).
std::vector<float> Halve(const std::vector<float>& src, size_t sw, size_t sh, size_t dw, size_t dh, bool x, bool y) {
    std::vector<float> dst(dw * dh);
    for (size_t j = 0; j < dh; ++j)
        for (size_t i = 0; i < dw; ++i) {
            const size_t x0 = x ? std::min(2 * i, sw - 1) : i, x1 = x ? std::min(2 * i + 1, sw - 1) : i;
            const size_t y0 = y ? std::min(2 * j, sh - 1) : j, y1 = y ? std::min(2 * j + 1, sh - 1) : j;
            dst[j * dw + i] = (src[y0 * sw + x0] + src[y0 * sw + x1] + src[y1 * sw + x0] + src[y1 * sw + x1]) * 0.25f;
        }
    return dst;
}

std::vector<float> Values(const ExrPlane& plane) {
    std::vector<float> v(plane.width * plane.height);
    const size_t bytes = ExrSampleBytes(plane.type);
    for (size_t i = 0; i < v.size(); ++i) v[i] = ExrSampleValue(plane.type, plane.samples.data() + i * bytes);
    return v;
}

void Store(const std::vector<float>& values, ExrPlane& plane) {
    const size_t bytes = ExrSampleBytes(plane.type);
    for (size_t i = 0; i < values.size(); ++i) ExrStoreSample(plane.type, values[i], plane.samples.data() + i * bytes);
}

// The finer levels' values, each level made from one already made; level0[k]: channel k as written.
void RemakeLevels(const ExrKept& kept, const ExrPlane* const* level0, int channels, ExrColourPlanes& out) {
    std::map<std::pair<int, int>, std::pair<size_t, std::vector<float>>>
        made;  // level: its index, one channel's values
    for (int k = 0; k < channels; ++k) {
        made.clear();
        made[{0, 0}] = {0, Values(*level0[k])};
        for (size_t l = 1; l < kept.levels.size(); ++l) {
            const ExrLevel& level = kept.levels[l];
            const int lx = level.levelX, ly = level.levelY;
            const bool both = made.count({lx - 1, ly - 1}) != 0, onlyX = !both && made.count({lx - 1, ly}) != 0;
            const std::pair<int, int> from = both    ? std::make_pair(lx - 1, ly - 1)
                                             : onlyX ? std::make_pair(lx - 1, ly)
                                                     : std::make_pair(lx, ly - 1);
            const auto& [index, values] = made.at(from);
            const ExrPlane& src = index == 0 ? *level0[k] : out.levels[index][static_cast<size_t>(k)];
            ExrPlane plane = EmptyLike(kept.levels[l].planes[0], src.name, src.type);
            plane.width = static_cast<size_t>(level.maxX - level.minX + 1);
            plane.height = static_cast<size_t>(level.maxY - level.minY + 1);
            plane.samples.resize(plane.width * plane.height * ExrSampleBytes(plane.type));
            std::vector<float> v =
                Halve(values, src.width, src.height, plane.width, plane.height, both || onlyX, both || !onlyX);
            Store(v, plane);
            if (out.levels.size() <= l) out.levels.resize(l + 1);
            out.levels[l].push_back(std::move(plane));
            made[{lx, ly}] = {l, std::move(v)};
        }
    }
}

// Pixels [begin, end) as written; false when all of them are as the frame was given. A kept plane in
// to[] is patched in place: each pixel is compared before any of its samples is changed.
bool Patch(const int (&rgba)[4], const std::vector<ExrPlane>& planes, const BMM_Color_64* pixels, ExrPlane* const* to,
           const bool* inPlace, int channels, size_t begin, size_t end) {
    bool changed = false;
    for (size_t i = begin; i < end; ++i) {
        const bool same = Unchanged(rgba, planes, pixels[i], i);
        changed |= !same;
        for (int k = 0; k < channels; ++k) {
            if (same && inPlace[k]) continue;
            ExrPlane& o = *to[k];
            uint8_t* out = o.samples.data() + i * ExrSampleBytes(o.type);
            const int p = rgba[k];
            if (!same) {
                ExrStoreSample(o.type, (&pixels[i].r)[k] / 65535.0f, out);
            } else if (p < 0) {
                ExrStoreSample(o.type, 1.0f, out);
            } else {
                const ExrPlane& in = planes[p];
                const uint8_t* from = in.samples.data() + i * ExrSampleBytes(in.type);
                if (in.type == o.type) std::copy(from, from + ExrSampleBytes(o.type), out);
                else ExrStoreSample(o.type, ExrSampleValue(in.type, from), out);
            }
        }
    }
    return changed;
}

}  // namespace

bool ExrPatchRows(const int (&rgba)[4], const std::string& prefix, std::vector<ExrPlane>& planes,
                  std::vector<ExrPlane>& made, const BMM_Color_64* pixels, const Imf::PixelType (&types)[4],
                  bool withAlpha, int threads, const ExrPlane** written) {
    const ExrPlane& shape = planes[rgba[0]];
    const char* suffix[4] = {"R", "G", "B", "A"};
    const int channels = withAlpha ? 4 : 3;
    made.clear();
    made.reserve(4);  // to[] points into it
    ExrPlane* to[4] = {};
    bool inPlace[4] = {};
    for (int k = 0; k < channels; ++k) {
        const int p = rgba[k];
        inPlace[k] = p >= 0 && planes[p].type == types[k];
        if (!inPlace[k]) made.push_back(EmptyLike(shape, prefix + suffix[k], types[k]));
        to[k] = inPlace[k] ? &planes[p] : &made.back();
        if (written) written[k] = to[k];
    }
    std::atomic<bool> changed{false};
    ExrInPieces(shape.width * shape.height, threads, [&](size_t begin, size_t end) {
        if (Patch(rgba, planes, pixels, to, inPlace, channels, begin, end)) changed = true;
    });
    return changed;
}

bool ExrPatchInPlace(const ExrRows (&rgba)[4], size_t width, size_t rows, const BMM_Color_64* pixels) {
    const int channels = rgba[3].at ? 4 : 3;
    size_t bytes[4];
    for (int k = 0; k < channels; ++k) bytes[k] = ExrSampleBytes(rgba[k].type);
    bool changed = false;
    for (size_t y = 0; y < rows; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint16_t* given = &pixels[y * width + x].r;
            uint8_t* sample[4] = {};
            bool same = channels == 4 || given[3] == 65535;
            for (int k = 0; k < channels; ++k) {
                sample[k] = rgba[k].at + y * rgba[k].lineBytes + x * bytes[k];
                same = same && ExrFrameSample(rgba[k].type, sample[k]) == given[k];
            }
            if (same) continue;
            changed = true;
            for (int k = 0; k < channels; ++k) {
                if (rgba[k].type != Imf::HALF) ExrStoreSample(rgba[k].type, given[k] / 65535.0f, sample[k]);
                else std::memcpy(sample[k], &kExrFrameHalves[given[k]], 2);
            }
        }
    return changed;
}

ExrColourPlanes ExrMakeColour(ExrKept& kept, const BMM_Color_64* pixels, const Imf::PixelType (&types)[4],
                              bool withAlpha, int threads) {
    ExrColourPlanes out;
    out.levels.resize(1);
    const ExrPlane* written[4] = {};
    out.changed = ExrPatchRows(kept.rgba, kept.prefix, kept.levels[0].planes, out.levels[0], pixels, types, withAlpha,
                               threads, written);
    const int channels = withAlpha ? 4 : 3;
    bool typesKept = true;
    for (int k = 0; k < channels; ++k)
        typesKept &= kept.rgba[k] >= 0 && kept.levels[0].planes[kept.rgba[k]].type == types[k];
    if (kept.levels.size() > 1 && (out.changed || !typesKept)) RemakeLevels(kept, written, channels, out);
    return out;
}
