/*
 * Turns densely packed PNG samples into four 16-bit channels per pixel, and copies what libpng
 * parsed into a KeptPng. ExpandRow picks its loop by colour type and depth; a pixel matching the
 * transparent colour gets alpha 0 but keeps its colour. KeepChunks works apart from that path: it
 * gathers colour and resolution data first, then the texts.
 */
#include "png_read_rows.h"

#include "raster_samples.h"

#include <new>

// One row of count pixels into out, every step-th pixel (the columns of an Adam7 pass); indexed, since
// a pointer stepped past the last pixel of a pass could leave the frame.
bool ExpandRow(const PngLayout& layout, const uint8_t* in, uint32_t count, BMM_Color_64* out, uint32_t step,
               std::string& error) {
    const PngHeader& h = layout.header;
    const bool keyed = layout.transparentColour;
    // Read below even when keyed is false; each comparison tests keyed first, so a leftover key
    // cannot clear a pixel.
    const uint16_t* key = layout.transparent;
    switch (h.colourType) {
        case kGrey:
            if (h.depth == 16) {
                for (uint32_t i = 0; i < count; ++i) {
                    const uint16_t v = BigEndian16(in + 2 * i);
                    // Widened to size_t before multiplying, so i * step is not cut to 32 bits.
                    // With step 8, pixels 0, 1 and 2 land in out[0], out[8] and out[16].
                    out[size_t{i} * step] = {v, v, v, static_cast<uint16_t>(keyed && v == key[0] ? 0 : 65535)};
                }
            } else {
                const uint8_t scale = GreyScale(h.depth);
                // Key and sample are scaled alike before comparing: in 4-bit grey a key of 5
                // becomes 5 * 17 = 85, as does a sample of 5. The scales are odd, so different
                // values stay different after the cut to 8 bits.
                const uint8_t key8 = static_cast<uint8_t>((key[0] & 255) * scale);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t v8 = static_cast<uint8_t>(SmallSample(in, i, h.depth) * scale);
                    const uint16_t v = From8(v8);
                    out[size_t{i} * step] = {v, v, v, static_cast<uint16_t>(keyed && v8 == key8 ? 0 : 65535)};
                }
            }
            return true;
        case kRgb:
            if (h.depth == 16) {
                for (uint32_t i = 0; i < count; ++i, in += 6) {
                    const uint16_t r = BigEndian16(in), g = BigEndian16(in + 2), b = BigEndian16(in + 4);
                    // All 16 bits of the three channels must match; a colour one step off in one
                    // channel stays opaque.
                    const bool clear = keyed && r == key[0] && g == key[1] && b == key[2];
                    out[size_t{i} * step] = {r, g, b, static_cast<uint16_t>(clear ? 0 : 65535)};
                }
            } else {
                const uint8_t kr = static_cast<uint8_t>(key[0]), kg = static_cast<uint8_t>(key[1]),
                              kb = static_cast<uint8_t>(key[2]);
                for (uint32_t i = 0; i < count; ++i, in += 3) {
                    const bool clear = keyed && in[0] == kr && in[1] == kg && in[2] == kb;
                    out[size_t{i} * step] = {From8(in[0]), From8(in[1]), From8(in[2]),
                                             static_cast<uint16_t>(clear ? 0 : 65535)};
                }
            }
            return true;
        case kPalette:
            for (uint32_t i = 0; i < count; ++i) {
                const unsigned index = SmallSample(in, i, h.depth);
                // Checked before the lookup, which has no bound of its own. With 10 colours a
                // 4-bit index of 12 fails; pixels already written from this row stay in out.
                if (index >= layout.paletteSize)
                    return PngDamaged(error, "palette index " + std::to_string(index) +
                                                 " in the image, but the palette has " +
                                                 std::to_string(layout.paletteSize) + " colours");
                const uint8_t* c = layout.palette[index];
                out[size_t{i} * step] = {From8(c[0]), From8(c[1]), From8(c[2]), From8(c[3])};
            }
            return true;
        case kGreyAlpha:
            if (h.depth == 16) {
                for (uint32_t i = 0; i < count; ++i, in += 4) {
                    const uint16_t v = BigEndian16(in);
                    out[size_t{i} * step] = {v, v, v, BigEndian16(in + 2)};
                }
            } else {
                for (uint32_t i = 0; i < count; ++i, in += 2) {
                    const uint16_t v = From8(in[0]);
                    out[size_t{i} * step] = {v, v, v, From8(in[1])};
                }
            }
            return true;
        default:  // RGBA
            if (h.depth == 16) {
                for (uint32_t i = 0; i < count; ++i, in += 8)
                    out[size_t{i} * step] = {BigEndian16(in), BigEndian16(in + 2), BigEndian16(in + 4),
                                             BigEndian16(in + 6)};
            } else {
                for (uint32_t i = 0; i < count; ++i, in += 4)
                    out[size_t{i} * step] = {From8(in[0]), From8(in[1]), From8(in[2]), From8(in[3])};
            }
            return true;
    }
}

namespace {

void KeepTexts(png_structp png, png_infop info, KeptPng& kept) {
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        PngText text;
        text.compression = t.compression;
        text.key = t.key ? t.key : "";
        // The compression value tells which length libpng filled: itxt_length for iTXt,
        // text_length for tEXt and zTXt. The other one is zero and would lose the text.
        text.text.assign(t.text ? t.text : "",
                         t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length);
        if (t.lang) text.language = t.lang;
        if (t.lang_key) text.translatedKey = t.lang_key;
        kept.texts.push_back(std::move(text));
    }
}

void KeepInfo(png_structp png, png_infop info, KeptPng& kept) {
    png_fixed_point gamma = 0;
    // These getters return 0 for an absent chunk, and then the flag in kept is left as it was.
    if (png_get_gAMA_fixed(png, info, &gamma)) kept.hasGamma = true, kept.gamma = gamma;
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) kept.hasSrgb = true, kept.srgbIntent = intent;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile) {
        kept.hasIcc = true;
        kept.iccName = name ? name : "ICC profile";
        // Copied, since the profile buffer belongs to info and is freed with it.
        kept.icc.assign(profile, profile + length);
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit))
        kept.hasPhys = true, kept.physX = x, kept.physY = y, kept.physUnit = unit;
    // libpng writes straight into kept.chrm, as x and y of white, red, green and blue in turn.
    png_fixed_point* c = kept.chrm;
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) kept.hasChrm = true;
}

}  // namespace

// KeepInfo needs only info, because PNG places those chunks before the image data. Texts may stand
// on either side, so both structures are read, info first to keep that order. After false, kept
// may be partly filled.
bool KeepChunks(png_structp png, png_infop info, png_infop end, KeptPng& kept) {
    try {
        KeepInfo(png, info, kept);
        KeepTexts(png, info, kept);
        KeepTexts(png, end, kept);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
