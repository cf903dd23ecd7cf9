/*
 * Turns prepared 16-bit RGBA pixels into the row bytes of a PNG form, and decides which form a
 * frame can be written in. ChoosePngForm scans the frame, then either judges the kept form by its
 * channels alone or has Holds pack each row with a PngPacker, expand it with the reader's own
 * ExpandRow and compare it with Wanted. Pack and Wanted must therefore go through the same
 * preparation and rounding, or sound forms would be refused. A form that fails is replaced by a
 * plain one of whole channels, and the notes say what changed.
 */
#include "png_pack.h"

#include "png_read_rows.h"

#include <cstring>

namespace {

// Each channel has its own byte, red on top, so two colours share a key only when all four
// channels agree: opaque red is 0xFF0000FF. Red is widened before the shift because a plain int
// could overflow.
inline uint32_t Key(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint32_t{r} << 24 | uint32_t{g} << 16 | uint32_t{b} << 8 | a;
}

// Sub-byte samples packed from the high bits of each byte, as PNG stores them.
inline void PutSmall(uint8_t* row, uint32_t i, unsigned depth, unsigned value) {
    if (depth == 8) {
        row[i] = static_cast<uint8_t>(value);
        return;
    }
    // At depth 2, pixel 5 starts at bit 10: byte 1, bit 2 within it, so its value shifts left by 8
    // - 2 - 2 = 4. The value is ORed in, so the row must be zero beforehand and value must fit in
    // depth bits.
    const uint32_t bit = i * depth;
    row[bit >> 3] = static_cast<uint8_t>(row[bit >> 3] | value << (8 - depth - (bit & 7)));
}

inline uint16_t Quantised(uint16_t v) { return From8(To8(v)); }

}  // namespace

PngPacker::PngPacker(const PngForm& form, const SamplePreparer& prepare) : form_(form), prepare_(prepare) {
    // Going from the last entry down lets a lower index overwrite a higher one: if entries 2 and 7
    // are equal, the map ends with 2. The test comes before the decrement, so the unsigned counter
    // stops properly, even for an empty palette.
    if (form_.colourType == kPalette)
        for (unsigned i = form_.paletteSize; i-- > 0;) {
            const uint8_t* c = form_.palette[i];
            indices_[Key(c[0], c[1], c[2], c[3])] = static_cast<uint8_t>(i);  // the first of equal entries wins
        }
}

unsigned PngPacker::BitsPerPixel() const {
    const unsigned channels = form_.colourType == kRgb         ? 3
                              : form_.colourType == kRgba      ? 4
                              : form_.colourType == kGreyAlpha ? 2
                                                               : 1;
    return channels * form_.depth;
}

unsigned PngPacker::FilterBytes() const {
    // Otherwise a pixel is a whole number of bytes, from 1 for 8-bit grey to 8 for 16-bit RGBA.
    if (form_.colourType == kPalette || form_.depth < 8) return 0;
    return BitsPerPixel() / 8;
}

unsigned PngPacker::Index(const BMM_Color_64& p) const {
    // The lookup is exact at 8 bits per channel, alpha included; no nearest colour is sought, so a
    // palette form is kept only if every pixel has its own entry.
    const auto found = indices_.find(Key(To8(p.r), To8(p.g), To8(p.b), To8(p.a)));
    return found == indices_.end() ? form_.paletteSize : found->second;  // beyond the palette: no match
}

BMM_Color_64 PngPacker::Wanted(const BMM_Color_64& pixel) const {
    const BMM_Color_64 p = prepare_(pixel);
    // Depths below 8 are rounded to 8 bits here and no further. A grey that falls between their
    // steps thus differs from what the reader returns, and Holds refuses the form.
    if (form_.depth == 16) return p;
    return {Quantised(p.r), Quantised(p.g), Quantised(p.b), Quantised(p.a)};
}

void PngPacker::Pack(const BMM_Color_64* pixels, uint32_t count, uint8_t* out) const {
    const unsigned depth = form_.depth;
    // The common form of a 16-bit frame, in a loop of its own.
    if (depth == 16 && form_.colourType == kRgba && prepare_.Identity()) {
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* at = out + 8 * i;
            const BMM_Color_64& p = pixels[i];
            PutBigEndian16(at, p.r), PutBigEndian16(at + 2, p.g), PutBigEndian16(at + 4, p.b), PutBigEndian16(at + 6, p.a);
        }
        return;
    }
    // PutSmall only sets bits, and Holds packs row after row into one buffer, so bits of the row
    // before would otherwise remain.
    if (depth < 8) std::memset(out, 0, RowBytes(count));
    const unsigned scale = GreyScale(depth);
    const bool identity = prepare_.Identity();
    for (uint32_t i = 0; i < count; ++i) {
        const BMM_Color_64 p = identity ? pixels[i] : prepare_(pixels[i]);
        switch (form_.colourType) {
            case kGrey:
                // Grey is taken from red alone and alpha is dropped; whether that loses anything
                // is settled beforehand in ChoosePngForm. Below 8 bits the division rounds down:
                // with a scale of 17, 100 is stored as 5 and reads back as 85.
                if (depth == 16) PutBigEndian16(out + 2 * i, p.r);
                else PutSmall(out, i, depth, To8(p.r) / scale);
                break;
            case kGreyAlpha:
                if (depth == 16) PutBigEndian16(out + 4 * i, p.r), PutBigEndian16(out + 4 * i + 2, p.a);
                else out[2 * i] = To8(p.r), out[2 * i + 1] = To8(p.a);
                break;
            // The mask keeps a missing colour's index from spilling into neighbouring pixels. With
            // 16 entries at depth 4, "no match" is 16, stored as 0, and Holds sees the wrong
            // colour; with 10 entries it stays 10, which is past the palette and fails in
            // ExpandRow.
            case kPalette: PutSmall(out, i, depth, Index(p) & ((1u << depth) - 1)); break;
            case kRgb:
                if (depth == 16) {
                    uint8_t* at = out + 6 * i;
                    PutBigEndian16(at, p.r), PutBigEndian16(at + 2, p.g), PutBigEndian16(at + 4, p.b);
                } else {
                    out[3 * i] = To8(p.r), out[3 * i + 1] = To8(p.g), out[3 * i + 2] = To8(p.b);
                }
                break;
            default:
                if (depth == 16) {
                    uint8_t* at = out + 8 * i;
                    PutBigEndian16(at, p.r), PutBigEndian16(at + 2, p.g), PutBigEndian16(at + 4, p.b);
                    PutBigEndian16(at + 6, p.a);
                } else {
                    out[4 * i] = To8(p.r), out[4 * i + 1] = To8(p.g), out[4 * i + 2] = To8(p.b),
                            out[4 * i + 3] = To8(p.a);
                }
                break;
        }
    }
}

namespace {

bool SamePixel(const BMM_Color_64& a, const BMM_Color_64& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Every pixel packed in the form and expanded again as the reader would: the form holds the frame
// when each comes back as wanted (a palette colour that is not in the palette comes back as a fault).
bool Holds(const PngForm& form, const WriteJob& job, const SamplePreparer& prepare) {
    const PngPacker packer(form, prepare);
    // This layout stands for the file that would be written, filled with the fields the reader
    // would take from it. The transparent key matters here: a see-through pixel passes only if its
    // stored colour equals the key, and an opaque pixel of that colour fails.
    PngLayout layout;
    layout.header.width = job.width, layout.header.height = job.height;
    layout.header.depth = form.depth, layout.header.colourType = form.colourType;
    layout.paletteSize = form.colourType == kPalette ? form.paletteSize : 0;
    std::memcpy(layout.palette, form.palette, sizeof layout.palette);
    layout.transparentColour = form.transparentColour;
    std::memcpy(layout.transparent, form.transparent, sizeof layout.transparent);
    // One packed row and one expanded row serve the whole frame, so the trial's memory grows with
    // the width and not the height.
    std::vector<uint8_t> bytes(packer.RowBytes(job.width) + 8);
    std::vector<BMM_Color_64> back(job.width);
    std::string fault;
    for (uint32_t y = 0; y < job.height; ++y) {
        const BMM_Color_64* row = job.pixels + size_t{y} * job.width;
        packer.Pack(row, job.width, bytes.data());
        if (!ExpandRow(layout, bytes.data(), job.width, back.data(), 1, fault)) return false;
        for (uint32_t x = 0; x < job.width; ++x)
            if (!SamePixel(back[x], packer.Wanted(row[x]))) return false;
    }
    return true;
}

// A fresh form has no palette and no transparent key, so nothing of a refused form carries over
// into its replacement.
PngForm Plain(uint8_t colourType, uint8_t depth) {
    PngForm form;
    form.colourType = colourType;
    form.depth = depth;
    return form;
}

}  // namespace

PngForm ChoosePngForm(const WriteJob& job, const KeptPng* kept, unsigned defaultBits, std::vector<std::string>& notes) {
    const SamplePreparer prepare(job.transfer, job.alpha);
    // Only 8 gives 8-bit output; any other defaultBits, 0 included, gives 16.
    if (!kept) return Plain(kRgba, defaultBits == 8 ? 8 : 16);
    const PngForm& form = kept->form;
    const FrameTraits traits = ScanFrame(job.pixels, size_t{job.width} * job.height, prepare);
    // Forms of whole channels at 8 or 16 bits hold every frame their channels can: only palettes,
    // tRNS keys and depths below 8 need each pixel tried.
    const bool whole = form.colourType != kPalette && form.depth >= 8 && !form.transparentColour;
    // Both tests look at the prepared frame, so they judge what would be stored; they count only
    // for whole forms, as the others are settled pixel by pixel.
    const bool alphaFits = form.colourType == kGreyAlpha || form.colourType == kRgba || !traits.translucent;
    const bool colourFits = form.colourType == kRgb || form.colourType == kRgba || !traits.coloured;
    if (whole ? alphaFits && colourFits : Holds(form, job, prepare)) return form;
    // Palettes and keyed forms do not count as having alpha, so their replacement gets a channel
    // only if some pixel is translucent. A palette does count as colour, so even an all-grey frame
    // from one becomes RGB.
    const bool hadAlpha = form.colourType == kGreyAlpha || form.colourType == kRgba;
    const bool hadColour = form.colourType == kRgb || form.colourType == kRgba || form.colourType == kPalette;
    const bool alpha = hadAlpha || traits.translucent;
    const bool colour = hadColour || traits.coloured;
    const uint8_t depth = form.depth == 16 ? 16 : 8;
    // What the kept form had is never taken away, only added to. A 4-bit grey form whose frame is
    // now translucent but still grey becomes 8-bit grey with alpha, and gets both the alpha note
    // and the 8-bit note.
    const PngForm chosen = Plain(colour ? (alpha ? kRgba : kRgb) : (alpha ? kGreyAlpha : kGrey), depth);
    // The palette's one note already tells the new depth and channels, so the alpha and depth
    // notes leave palettes out.
    if (form.colourType == kPalette)
        notes.push_back(std::string("the filtered colours are not all in the palette: written as 8-bit ") +
                        (alpha ? "RGBA" : "RGB"));
    else if (alpha && !hadAlpha) notes.push_back("alpha added: the filter made some pixels less than opaque");
    if (colour && !hadColour) notes.push_back("written as RGB: the filter gave the grey picture colour");
    if (form.depth < 8 && form.colourType != kPalette)
        notes.push_back("written at 8 bits: the filtered values do not fit " + std::to_string(form.depth) + " bits");
    return chosen;
}
