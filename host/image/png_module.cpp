// PNG as a module of the image library: read with everything kept, written in the kept form.
#include "png_codec.h"
#include "png_write.h"

#include <new>

namespace {

// libpng copies what it is given; the pointers need to live only through png_write_info.
void SetTexts(png_structp png, png_infop info, const KeptPng& kept) {
    for (const PngText& t : kept.texts) {
        png_text text{};
        text.compression = t.compression;
        text.key = const_cast<png_charp>(t.key.c_str());
        text.text = const_cast<png_charp>(t.text.c_str());
        // The values from 1 up are the iTXt kinds, which carry their length in itxt_length along
        // with a language and a translated key; tEXt (-1) and zTXt (0) take the other branch and
        // set text_length alone.
        if (t.compression >= PNG_ITXT_COMPRESSION_NONE) {
            text.itxt_length = t.text.size();
            text.lang = const_cast<png_charp>(t.language.c_str());
            text.lang_key = const_cast<png_charp>(t.translatedKey.c_str());
        } else {
            text.text_length = t.text.size();
        }
        png_set_text(png, info, &text, 1);
    }
}

// Each chunk is set only when its flag says that the kept file had it, since a zero gamma or
// intent would otherwise be written as if it were a real value.
void SetColourChunks(png_structp png, png_infop info, const KeptPng& kept) {
    if (kept.hasIcc)
        png_set_iCCP(png, info, kept.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, kept.icc.data(),
                     static_cast<png_uint_32>(kept.icc.size()));
    if (kept.hasSrgb) png_set_sRGB(png, info, kept.srgbIntent);
    if (kept.hasGamma) png_set_gAMA_fixed(png, info, kept.gamma);
    const png_fixed_point* c = kept.chrm;
    if (kept.hasChrm) png_set_cHRM_fixed(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    if (kept.hasPhys) png_set_pHYs(png, info, kept.physX, kept.physY, kept.physUnit);
}

}  // namespace

// The palette and tRNS come from form, the one chosen for this frame, and not from kept->form:
// when the frame no longer fits the kept palette, the old palette must not follow it into an RGB
// file. A null kept leaves just the chunks that the form itself needs.
void SetPngChunks(png_structp png, png_infop info, const PngForm& form, const KeptPng* kept) {
    if (form.colourType == kPalette) {
        png_color colours[256];
        png_byte alphas[256];
        for (unsigned i = 0; i < form.paletteSize; ++i) {
            colours[i] = {form.palette[i][0], form.palette[i][1], form.palette[i][2]};
            alphas[i] = form.palette[i][3];
        }
        png_set_PLTE(png, info, colours, static_cast<int>(form.paletteSize));
        // Only the first paletteAlphas entries go into tRNS, and PNG takes the rest as opaque:
        // with 16 colours and 3 alphas, entries 3 to 15 have no alpha stored.
        if (form.paletteAlphas) png_set_tRNS(png, info, alphas, static_cast<int>(form.paletteAlphas), nullptr);
    } else if (form.transparentColour) {
        png_color_16 key{};
        // A grey key sits in the same first slot as the red of an RGB key, so both fields get it
        // and libpng uses the one that suits the colour type.
        key.gray = key.red = form.transparent[0];
        key.green = form.transparent[1];
        key.blue = form.transparent[2];
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (!kept) return;
    SetColourChunks(png, info, *kept);
    SetTexts(png, info, *kept);
}

bool PngWriteFrame(ByteSink& sink, const WriteJob& job, const WriteOptions& options, std::string& error) {
    // The format check is what makes the downcast valid; a file kept from another format counts as
    // none, and the frame is then written as RGBA.
    const KeptPng* kept =
        job.kept && job.kept->format() == ImageFormat::Png ? static_cast<const KeptPng*>(job.kept) : nullptr;
    std::vector<std::string> notes;
    PngForm form;
    try {
        // ChoosePngForm may go through every pixel, so a job without pixels or with a side over
        // the limit skips it and reaches WritePngForm with the default form.
        if (job.pixels && job.width <= kMaxImageSide && job.height <= kMaxImageSide)
            form = ChoosePngForm(job, kept, job.inputBits, notes);
    } catch (const std::bad_alloc&) {
        return Fail(error, NoMemoryFor(job.width, job.height));
    }

    const PngPacker packer(form, SamplePreparer(job.transfer, job.alpha));
    if (!WritePngForm(sink, job.width, job.height, job.pixels, packer, kept, options, error)) return false;
    // Notes reach the job only after a successful write, so a failed one leaves the job's list as
    // it was.
    if (job.notes) job.notes->insert(job.notes->end(), notes.begin(), notes.end());
    return true;
}

namespace {

bool Sniff(const uint8_t* start, size_t size) { return IsPng(start, size); }

// kept is replaced only when the whole read succeeds; on failure it still holds what the caller
// passed in.
bool Read(const ByteSource& source, const ReadRequest&, FrameTarget& target, ImageInfo& info,
          std::unique_ptr<KeptFile>& kept, std::string& error) {
    return PngReadKept(source, target, info, &kept, error);
}

}  // namespace

const ImageFormatModule kPngModule{ImageFormat::Png, "PNG", Sniff, Read, PngWriteFrame};
