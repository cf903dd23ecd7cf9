// PNG reading: the layout checked whole, then the rows inflated, unfiltered and expanded one at a time
// straight into the caller's frame or id map. Samples come out as stb_image gave them before: 8-bit
// samples scaled by 257, grey spread to red, green and blue, no alpha opaque, 1, 2 and 4-bit grey
// scaled to 8 bits first, a tRNS colour compared after that scaling.
#include "png_codec.h"

#include "png_chunks.h"
#include "png_idat.h"
#include "png_rows.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

std::string SizeText(uint64_t width, uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

bool OutOfMemory(const PngHeader& header, std::string& error) {
    error = "not enough memory for " + SizeText(header.width, header.height);
    return false;
}

// What stb_image multiplies 1, 2 and 4-bit grey by to reach 8 bits.
uint8_t GreyScale(unsigned depth) { return depth == 1 ? 0xFF : depth == 2 ? 0x55 : depth == 4 ? 0x11 : 1; }

// Sample i of a row of samples of at most 8 bits.
inline unsigned SmallSample(const uint8_t* bytes, uint32_t i, unsigned depth) {
    if (depth == 8) return bytes[i];
    const uint32_t bit = i * depth;
    return (bytes[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

inline uint16_t Sample16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// One row of count pixels into out, every step-th pixel (the columns of an Adam7 pass); indexed, since
// a pointer stepped past the last pixel of a pass could leave the frame.
bool ExpandRow(const PngLayout& layout, const uint8_t* in, uint32_t count, BMM_Color_64* out, uint32_t step,
               std::string& error) {
    const PngHeader& h = layout.header;
    const bool keyed = layout.transparentColour;
    const uint16_t* key = layout.transparent;
    switch (h.colourType) {
        case kGrey:
            if (h.depth == 16) {
                for (uint32_t i = 0; i < count; ++i) {
                    const uint16_t v = Sample16(in + 2 * i);
                    out[size_t{i} * step] = {v, v, v, static_cast<uint16_t>(keyed && v == key[0] ? 0 : 65535)};
                }
            } else {
                const uint8_t scale = GreyScale(h.depth);
                const uint8_t key8 = static_cast<uint8_t>((key[0] & 255) * scale);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t v8 = static_cast<uint8_t>(SmallSample(in, i, h.depth) * scale);
                    const uint16_t v = static_cast<uint16_t>(v8 * 257);
                    out[size_t{i} * step] = {v, v, v, static_cast<uint16_t>(keyed && v8 == key8 ? 0 : 65535)};
                }
            }
            return true;
        case kRgb:
            if (h.depth == 16) {
                for (uint32_t i = 0; i < count; ++i, in += 6) {
                    const uint16_t r = Sample16(in), g = Sample16(in + 2), b = Sample16(in + 4);
                    const bool clear = keyed && r == key[0] && g == key[1] && b == key[2];
                    out[size_t{i} * step] = {r, g, b, static_cast<uint16_t>(clear ? 0 : 65535)};
                }
            } else {
                const uint8_t kr = static_cast<uint8_t>(key[0]), kg = static_cast<uint8_t>(key[1]),
                              kb = static_cast<uint8_t>(key[2]);
                for (uint32_t i = 0; i < count; ++i, in += 3) {
                    const bool clear = keyed && in[0] == kr && in[1] == kg && in[2] == kb;
                    out[size_t{i} * step] = {static_cast<uint16_t>(in[0] * 257), static_cast<uint16_t>(in[1] * 257),
                            static_cast<uint16_t>(in[2] * 257), static_cast<uint16_t>(clear ? 0 : 65535)};
                }
            }
            return true;
        case kPalette:
            for (uint32_t i = 0; i < count; ++i) {
                const unsigned index = SmallSample(in, i, h.depth);
                if (index >= layout.paletteSize) {
                    error = "damaged PNG (palette index " + std::to_string(index) + " in the image, but the palette has " +
                            std::to_string(layout.paletteSize) + " colours)";
                    return false;
                }
                const uint8_t* c = layout.palette[index];
                out[size_t{i} * step] = {static_cast<uint16_t>(c[0] * 257), static_cast<uint16_t>(c[1] * 257),
                        static_cast<uint16_t>(c[2] * 257), static_cast<uint16_t>(c[3] * 257)};
            }
            return true;
        case kGreyAlpha:
            if (h.depth == 16) {
                for (uint32_t i = 0; i < count; ++i, in += 4) {
                    const uint16_t v = Sample16(in);
                    out[size_t{i} * step] = {v, v, v, Sample16(in + 2)};
                }
            } else {
                for (uint32_t i = 0; i < count; ++i, in += 2) {
                    const uint16_t v = static_cast<uint16_t>(in[0] * 257);
                    out[size_t{i} * step] = {v, v, v, static_cast<uint16_t>(in[1] * 257)};
                }
            }
            return true;
        default:  // RGBA
            if (h.depth == 16) {
                for (uint32_t i = 0; i < count; ++i, in += 8)
                    out[size_t{i} * step] = {Sample16(in), Sample16(in + 2), Sample16(in + 4), Sample16(in + 6)};
            } else {
                for (uint32_t i = 0; i < count; ++i, in += 4)
                    out[size_t{i} * step] = {static_cast<uint16_t>(in[0] * 257), static_cast<uint16_t>(in[1] * 257),
                            static_cast<uint16_t>(in[2] * 257), static_cast<uint16_t>(in[3] * 257)};
            }
            return true;
    }
}

// Ids as stored, unscaled, except that 1, 2 and 4-bit samples are widened to 8 bits as before.
template <class Id>
void IdRow(const PngHeader& h, const uint8_t* in, uint32_t count, Id* out, uint32_t step, unsigned highest) {
    if (h.depth == 16) {
        for (uint32_t i = 0; i < count; ++i)
            out[size_t{i} * step] = static_cast<Id>(std::min<unsigned>(Sample16(in + 2 * i), highest));
    } else {
        const uint8_t scale = GreyScale(h.depth);
        for (uint32_t i = 0; i < count; ++i)
            out[size_t{i} * step] = static_cast<Id>(static_cast<uint8_t>(SmallSample(in, i, h.depth) * scale));
    }
}

// Inflates and unfilters every row of every pass in file order, handing each to row(bytes, pass, j).
template <class Row>
bool DecodeRows(const ByteSource& source, const PngLayout& layout, Row&& row, std::string& error) {
    const PngHeader& header = layout.header;
    PngPass passes[7];
    const int count = PngPasses(header, passes);
    size_t widest = 0;
    for (int p = 0; p < count; ++p) widest = std::max<size_t>(widest, static_cast<size_t>(header.RowBytes(passes[p].width)));
    const unsigned bpp = std::max(1u, header.BitsPerPixel() / 8);
    std::vector<uint8_t> rows;
    try {
        rows.resize(2 * (widest + 1));
    } catch (const std::bad_alloc&) {
        return OutOfMemory(header, error);
    }
    ImageDataStream data(source, layout);
    if (!data.Start(error)) return false;
    uint8_t* current = rows.data();
    uint8_t* prior = current + widest + 1;
    for (int p = 0; p < count; ++p) {
        const PngPass& pass = passes[p];
        if (pass.width == 0) continue;
        const size_t n = static_cast<size_t>(header.RowBytes(pass.width));
        std::memset(prior, 0, n + 1);
        for (uint32_t j = 0; j < pass.height; ++j) {
            if (!data.Read(current, n + 1, error)) return false;
            if (!UnfilterRow(current, prior + 1, n, bpp)) {
                error = "damaged PNG (a row has filter type " + std::to_string(current[0]) + "; there are 0 to 4)";
                return false;
            }
            if (!row(current + 1, pass, j, error)) return false;
            std::swap(current, prior);
        }
    }
    return data.Finish(error);
}

const char* KindName(const PngHeader& header) {
    switch (header.colourType) {
        case kGreyAlpha: return "grey with alpha";
        case kRgb: return "RGB";
        case kPalette: return "a palette image";
        case kRgba: return "RGBA";
        default: return "grey";
    }
}

}  // namespace

bool IsPng(const uint8_t* start, size_t size) { return size >= 8 && std::memcmp(start, kPngSignature, 8) == 0; }

bool PngReadInfo(const ByteSource& source, ImageInfo& info, std::string& error) {
    PngLayout layout;
    if (!ReadPngLayout(source, layout, error)) return false;
    info = ImageInfo{};
    info.format = ImageFormat::Png;
    info.width = layout.header.width;
    info.height = layout.header.height;
    return true;
}

bool PngReadFrame(const ByteSource& source, FrameTarget& target, ImageInfo& info, std::string& error) {
    PngLayout layout;
    if (!ReadPngLayout(source, layout, error)) return false;
    info = ImageInfo{};
    info.format = ImageFormat::Png;
    info.width = layout.header.width;
    info.height = layout.header.height;
    const PngHeader& header = layout.header;
    if (uint64_t{header.width} * header.height > SIZE_MAX / sizeof(BMM_Color_64)) return OutOfMemory(header, error);
    BMM_Color_64* pixels = target.Pixels(header.width, header.height);
    if (!pixels) return OutOfMemory(header, error);
    return DecodeRows(
        source, layout,
        [&](const uint8_t* bytes, const PngPass& pass, uint32_t j, std::string& fault) {
            BMM_Color_64* out = pixels + (size_t{pass.y0} + size_t{j} * pass.dy) * header.width + pass.x0;
            return ExpandRow(layout, bytes, pass.width, out, pass.dx, fault);
        },
        error);
}

bool PngReadIdMap(const ByteSource& source, IdPass pass, uint32_t width, uint32_t height, void* ids,
                  std::string& error) {
    // Size and kind are decided from the header alone, whatever the rest of the file claims.
    PngHeader header;
    if (!ReadPngHeader(source, header, error)) return false;
    if (header.width != width || header.height != height) {
        error = "the id map is " + SizeText(header.width, header.height) + " pixels, the frame " +
                SizeText(width, height);
        return false;
    }
    if (header.colourType != kGrey) {
        error = std::string("an id map PNG must be grey, one channel (this one is ") + KindName(header) + ")";
        return false;
    }
    PngLayout layout;
    if (!ReadPngLayout(source, layout, error)) return false;
    return DecodeRows(
        source, layout,
        [&](const uint8_t* bytes, const PngPass& p, uint32_t j, std::string&) {
            const size_t at = (size_t{p.y0} + size_t{j} * p.dy) * width + p.x0;
            if (pass == IdPass::Object)
                IdRow(header, bytes, p.width, static_cast<uint16_t*>(ids) + at, p.dx, 65535);
            else
                IdRow(header, bytes, p.width, static_cast<uint8_t*>(ids) + at, p.dx, 255);
            return true;
        },
        error);
}
