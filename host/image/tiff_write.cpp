// TIFF writing through libtiff, into memory first (libtiff seeks back to patch offsets), then to the
// sink. A kept TIFF gives its form and tags; a float TIFF's kept samples are written back exactly for
// every pixel the filter left as it was read.
#include "raster_samples.h"
#include "texts.h"
#include "tiff_io.h"
#include "tiff_kept.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// libtiff writes only tiles whose sides are multiples of 16; the nearest such side to the one read.
uint32_t LegalTileSide(uint32_t side) { return std::max<uint32_t>(16, (side + 8) / 16 * 16); }

// The kept form, widened where the filtered frame needs it (alpha, colour); RGBA deflate without one.
TiffForm ChooseForm(const WriteJob& job, const KeptTiff* kept, std::vector<std::string>& notes) {
    // Without a kept TIFF the other fields keep their TiffForm defaults, and any input depth but 8
    // is written in 16 bits.
    TiffForm form;
    if (!kept) {
        form.bits = job.inputBits == 8 ? 8 : 16;
        return form;
    }
    form = kept->form;
    if (form.tiled && (form.tileWidth % 16 || form.tileHeight % 16)) {
        // A side of 100 becomes 96, one of 24 lies halfway and becomes 32, and one of 5 is raised
        // to 16.
        const uint32_t width = LegalTileSide(form.tileWidth), height = LegalTileSide(form.tileHeight);
        notes.push_back("written in tiles of " + SizeText(width, height) + ": tiles of " +
                        SizeText(form.tileWidth, form.tileHeight) + " are not a multiple of 16 pixels");
        form.tileWidth = width;
        form.tileHeight = height;
    }
    // The scan gets a SamplePreparer built from the same transfer and alpha as the one RowMaker
    // writes with.
    const FrameTraits traits =
        ScanFrame(job.pixels, size_t{job.width} * job.height, SamplePreparer(job.transfer, job.alpha));
    // The form is only ever widened. Two samples are added for colour, so grey 1 becomes 3 and
    // grey with alpha 2 becomes 4. The alpha step below then works on that result: a grey picture
    // that gained both goes from 1 to 3 to 4.
    if (traits.coloured && form.Grey()) {
        form.photometric = PHOTOMETRIC_RGB;
        form.channels = static_cast<uint16_t>(form.channels + 2);
        notes.push_back("written as RGB: the filter gave the grey picture colour");
    }
    if (traits.translucent && !form.Alpha()) {
        form.channels = static_cast<uint16_t>(form.channels + 1);
        form.alphaKind = EXTRASAMPLE_UNASSALPHA;
        notes.push_back("alpha added: the filter made some pixels less than opaque");
    }
    return form;
}

bool SetFields(TIFF* tiff, const WriteJob& job, const TiffForm& form, const KeptTiff* kept) {
    // The first call libtiff refuses ends the chain, and ok carries that through the rest, so no
    // field is set after a failure.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, job.width) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, job.height) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, form.channels) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, form.bits) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, form.sampleFormat) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, form.photometric) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, form.planar) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, form.compression);
    // The predictor is a tag of the LZW and deflate codecs, which libtiff knows only once the
    // compression is set. It must therefore follow the block above, and is left out for the other
    // compressions.
    if (form.compression != COMPRESSION_NONE && form.compression != COMPRESSION_PACKBITS)
        ok = ok && TIFFSetField(tiff, TIFFTAG_PREDICTOR, form.predictor);
    if (form.Alpha()) {
        const uint16_t extra[1] = {form.alphaKind};
        ok = ok && TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // For strips, 0 rows leaves the choice to libtiff. A kept count is limited to the height, as
    // it may be the huge default that stands for a single strip.
    if (form.tiled)
        ok = ok && TIFFSetField(tiff, TIFFTAG_TILEWIDTH, form.tileWidth) &&
             TIFFSetField(tiff, TIFFTAG_TILELENGTH, form.tileHeight);
    else
        ok = ok &&
             TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                          form.rowsPerStrip ? std::min(form.rowsPerStrip, job.height) : TIFFDefaultStripSize(tiff, 0));
    // What follows are the descriptive tags, which exist only with a kept TIFF; each one is
    // written only if the file read had it.
    if (!kept) return ok;
    for (const auto& [tag, text] : kept->texts) ok = ok && TIFFSetField(tiff, tag, text.c_str());
    if (kept->hasResolution)
        ok = ok && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, kept->xResolution) &&
             TIFFSetField(tiff, TIFFTAG_YRESOLUTION, kept->yResolution) &&
             TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, kept->resolutionUnit);
    if (kept->orientation) ok = ok && TIFFSetField(tiff, TIFFTAG_ORIENTATION, kept->orientation);
    if (!kept->icc.empty())
        ok = ok && TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(kept->icc.size()), kept->icc.data());
    if (!kept->xmp.empty())
        ok = ok && TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(kept->xmp.size()), kept->xmp.data());
    return ok;
}

// Stores one 16-bit frame value in the form's sample type. Floats come out in 0..1, 65535 giving
// exactly 1.0, which matches the scaling in TiffFloatTo16.
inline void PutSample(uint8_t* out, const TiffForm& form, uint16_t v) {
    if (form.Float()) {
        const float f = v / 65535.0f;
        if (form.bits == 16) {
            const uint16_t h = TiffFloatToHalf(f);
            std::memcpy(out, &h, 2);
        } else {
            std::memcpy(out, &f, 4);
        }
    } else if (form.bits == 8) {
        out[0] = To8(v);
    } else {
        std::memcpy(out, &v, 2);
    }
}

// Row y as interleaved samples of the form: the kept float samples where the filter left the pixel as
// read (channel by channel of the kept form, grey spread), the frame's values elsewhere.
class RowMaker {
public:
    // The kept samples are used only when both forms are float with the same bits, because
    // CopyKept copies bytes without converting them; otherwise kept_ is null and the whole frame
    // is converted. job and form are held by reference and must outlive this object.
    RowMaker(const WriteJob& job, const TiffForm& form, const KeptTiff* kept)
        : job_(job),
          form_(form),
          prepare_(job.transfer, job.alpha),
          kept_(kept && kept->form.Float() && form.Float() && kept->form.bits == form.bits && !kept->samples.empty()
                    ? kept
                    : nullptr) {}

    // Writes exactly width x pixel bytes to out. Rows do not depend on each other, so they can be
    // made in any order.
    void Make(uint32_t y, uint8_t* out) const {
        const size_t sample = form_.bits / 8, pixel = sample * form_.channels;
        const unsigned colour = form_.Grey() ? 1 : 3;
        for (uint32_t x = 0; x < job_.width; ++x, out += pixel) {
            const size_t at = size_t{y} * job_.width + x;
            const BMM_Color_64 p = job_.pixels[at];
            // The comparison takes the frame pixel before prepare_ touches it, since TiffRead
            // stored it in that state. Comparing the prepared value could make untouched pixels
            // look changed.
            if (kept_ && Unchanged(p, at)) {
                CopyKept(at, out, colour);
                continue;
            }
            const BMM_Color_64 q = prepare_(p);
            const uint16_t values[4] = {q.r, q.g, q.b, q.a};
            // A grey form takes the red value alone; ChooseForm has already turned a picture with
            // colour into RGB.
            for (unsigned c = 0; c < colour; ++c) PutSample(out + c * sample, form_, values[c]);
            if (form_.Alpha()) PutSample(out + colour * sample, form_, q.a);
        }
    }

private:
    // A kept sample of 3.5 was clamped to 65535 in the frame. If the frame still holds 65535
    // there, the pixel counts as unchanged and 3.5 is written back, not 1.0. All four channels
    // must match, so a change in one gives up the kept values of the others.
    bool Unchanged(const BMM_Color_64& p, size_t at) const {
        const BMM_Color_64 k = TiffPixel(*kept_, at);
        return p.r == k.r && p.g == k.g && p.b == k.b && p.a == k.a;
    }

    // The kept form may be narrower than the one written. Grey is repeated into the three colours,
    // and alpha is read from index 1 or 3 depending on whether the kept form is grey.
    void CopyKept(size_t at, uint8_t* out, unsigned colour) const {
        const TiffForm& from = kept_->form;
        const size_t sample = form_.bits / 8;
        const uint8_t* in = kept_->samples.data() + at * from.channels * sample;
        for (unsigned c = 0; c < colour; ++c)
            std::memcpy(out + c * sample, in + (from.Grey() ? 0 : c) * sample, sample);
        if (!form_.Alpha()) return;
        if (from.Alpha()) std::memcpy(out + colour * sample, in + (from.Grey() ? 1 : 3) * sample, sample);
        else PutSample(out + colour * sample, form_, 65535);
    }

    const WriteJob& job_;
    const TiffForm& form_;
    SamplePreparer prepare_;
    const KeptTiff* kept_;
};

bool WritePieces(TIFF* tiff, const WriteJob& job, const TiffForm& form, const RowMaker& rows, std::string& error);

}  // namespace

// Builds the whole file in memory and hands it to the sink in one write, so a failure in libtiff
// leaves the sink untouched. The notes reach the job only after that write has succeeded.
bool TiffWrite(ByteSink& sink, const WriteJob& job, const WriteOptions&, std::string& error) {
    if (!job.pixels || job.width == 0 || job.height == 0 || job.width > kMaxImageSide || job.height > kMaxImageSide)
        return Fail(error, "cannot write a TIFF of " + SizeText(job.width, job.height) + " pixels");
    // The format check is what permits the static_cast; a kept file of another format is ignored
    // and the default form used.
    const KeptTiff* kept =
        job.kept && job.kept->format() == ImageFormat::Tiff ? static_cast<const KeptTiff*>(job.kept) : nullptr;
    std::vector<std::string> notes;
    // Declared before the handle so that it is destroyed after it: on an early return the handle's
    // cleanup can still write here.
    std::vector<uint8_t> memory;
    try {
        const TiffForm form = ChooseForm(job, kept, notes);
        TiffHandle tiff;
        if (!tiff.OpenWrite(memory)) return Fail(error, "cannot write the TIFF: " + tiff.Error());
        if (!SetFields(tiff.get(), job, form, kept)) return Fail(error, "cannot write the TIFF: " + tiff.Error());
        if (!WritePieces(tiff.get(), job, form, RowMaker(job, form, kept), error)) return false;
        // Until Close has written the directory, memory is not a complete TIFF.
        if (!tiff.Close()) return Fail(error, "cannot write the TIFF: " + tiff.Error());
    } catch (const std::bad_alloc&) {
        return Fail(error, NoMemoryToWrite(job.width, job.height));
    }
    if (!sink.Write(memory.data(), memory.size())) return Fail(error, kCannotWriteText);
    if (job.notes) job.notes->insert(job.notes->end(), notes.begin(), notes.end());
    return true;
}

namespace {

// Every strip or tile, each plane apart for separate planes, from rows made once per band of rows.
bool WritePieces(TIFF* tiff, const WriteJob& job, const TiffForm& form, const RowMaker& rows, std::string& error) {
    // With one channel, separate and interleaved planes are laid out alike, so the simpler path
    // serves both.
    const bool separate = form.planar == PLANARCONFIG_SEPARATE && form.channels > 1;
    // A tile is whole even where the image ends inside it; a strip ends with the image.
    uint32_t bandHeight = form.tileHeight;
    if (!form.tiled) {
        // Read back from libtiff, because form.rowsPerStrip may be 0 while SetFields stored the
        // number libtiff chose.
        TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &bandHeight);
        bandHeight = std::max<uint32_t>(1, std::min(bandHeight, job.height));
    }
    const uint32_t pieceWidth = form.tiled ? form.tileWidth : job.width;
    const size_t sample = form.bits / 8, pixel = sample * form.channels;
    // band holds finished rows at the width of the image, piece one strip or tile at its own
    // width. For separate planes only the front part of piece is used, as it then holds one sample
    // a pixel.
    std::vector<uint8_t> band(size_t{bandHeight} * job.width * pixel);
    std::vector<uint8_t> piece(size_t{bandHeight} * pieceWidth * pixel);
    const uint32_t across = (job.width + pieceWidth - 1) / pieceWidth,
                   down = (job.height + bandHeight - 1) / bandHeight;
    const uint32_t planes = separate ? form.channels : 1;
    for (uint32_t j = 0; j < down; ++j) {
        const uint32_t y0 = j * bandHeight, count = std::min(bandHeight, job.height - y0);
        // The rows are made before the loop over planes, so separate planes all draw on the same
        // band without converting it again.
        for (uint32_t y = 0; y < count; ++y) rows.Make(y0 + y, band.data() + size_t{y} * job.width * pixel);
        for (uint32_t plane = 0; plane < planes; ++plane)
            for (uint32_t i = 0; i < across; ++i) {
                const uint32_t x0 = i * pieceWidth, columns = std::min(pieceWidth, job.width - x0);
                const size_t outPixel = separate ? sample : pixel;
                // A tile that reaches past the image is filled only in part; clearing first makes
                // the rest zero rather than samples of the tile before.
                std::fill(piece.begin(), piece.end(), uint8_t{0});
                // The two buffers have different row lengths, pieceWidth and the image width. For
                // separate planes a single sample is picked from each pixel: in 16-bit RGB a pixel
                // takes 6 bytes, and plane 2 is found at bytes 4 and 5.
                for (uint32_t y = 0; y < count; ++y)
                    for (uint32_t x = 0; x < columns; ++x)
                        std::memcpy(piece.data() + (size_t{y} * pieceWidth + x) * outPixel,
                                    band.data() + (size_t{y} * job.width + x0 + x) * pixel +
                                        (separate ? plane * sample : 0),
                                    outPixel);
                // The same numbering as in Decode: all pieces of a plane, row by row, before the
                // next plane.
                const uint32_t index = (plane * down + j) * across + i;
                // A tile is passed at full height, the last strip with just its remaining rows: at
                // height 100 and bands of 64 it has 36.
                const tmsize_t bytes =
                    static_cast<tmsize_t>((form.tiled ? bandHeight : count) * size_t{pieceWidth} * outPixel);
                const tmsize_t written = form.tiled ? TIFFWriteEncodedTile(tiff, index, piece.data(), bytes)
                                                    : TIFFWriteEncodedStrip(tiff, index, piece.data(), bytes);
                if (written < 0) return Fail(error, "cannot write the TIFF");
            }
    }
    return true;
}

}  // namespace

namespace {

bool Sniff(const uint8_t* start, size_t size) { return IsTiff(start, size); }

}  // namespace

// Being const at namespace scope, this is visible to other files only if a declaration seen
// earlier makes it extern.
const ImageFormatModule kTiffModule{ImageFormat::Tiff, "TIFF", Sniff, TiffRead, TiffWrite};
