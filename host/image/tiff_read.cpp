// TIFF reading through libtiff: the first image's form checked (what we read, refused in one line
// otherwise) and its strips or tiles checked against what their bytes could hold, before the frame is
// asked for; then every strip or tile decoded by libtiff into one interleaved image of samples.
#include "bytes.h"
#include "raster_samples.h"
#include "texts.h"
#include "tiff_io.h"
#include "tiff_kept.h"

#include <Imath/half.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The last case stands for both deflate numbers; ReadLayout lets through no compression beyond
// these.
const char* CompressionName(uint16_t c) {
    return c == COMPRESSION_NONE       ? "none"
           : c == COMPRESSION_LZW      ? "LZW"
           : c == COMPRESSION_PACKBITS ? "PackBits"
                                       : "deflate";
}

// The most a byte of each compression we read can become: PackBits repeats a byte 128 times in two,
// deflate makes 258 bytes of two bits, an LZW code of 9 or more bits stands for at most 4096 bytes.
uint64_t MostPerByte(uint16_t compression) {
    // These are upper bounds, so they must be rounded up, never down: for LZW, 4096 * 8 / 9 gives
    // 3640 and the 1 added makes 3641. The default case is deflate under either of its two
    // numbers.
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;
        case COMPRESSION_LZW: return 4096 * 8 / 9 + 1;
        default: return kMaxDeflateRatio;
    }
}

// Fills the form from the tags and refuses what the later steps cannot handle; Plausible, Decode
// and TiffPixel rely on these checks. The defaulted getters give the TIFF standard's value for a
// missing tag, not the initial value in TiffForm: a file without a bit depth counts as 1 bit and
// is refused below.
bool ReadLayout(TIFF* tiff, TiffForm& form, std::string& error) {
    uint16_t extraCount = 0, *extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &form.channels);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &form.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &form.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &form.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &form.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &form.predictor);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // This tag has no default in the standard, so a file without it is reported as damaged.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &form.photometric))
        return Fail(error, DamagedText("TIFF", "no photometric interpretation"));
    if (form.photometric != PHOTOMETRIC_RGB && form.photometric != PHOTOMETRIC_MINISBLACK) {
        const char* kind = form.photometric == PHOTOMETRIC_PALETTE      ? "a palette TIFF"
                           : form.photometric == PHOTOMETRIC_SEPARATED  ? "a CMYK TIFF"
                           : form.photometric == PHOTOMETRIC_YCBCR      ? "a YCbCr TIFF"
                           : form.photometric == PHOTOMETRIC_MINISWHITE ? "a white-is-zero TIFF"
                                                                        : nullptr;
        return Fail(error,
                    std::string(kind ? kind
                                     : "a TIFF of photometric interpretation " + std::to_string(form.photometric)) +
                        " is not read (grey and RGB are)");
    }
    // After this test bits is 8, 16 or 32, so the bits / 8 used from here on is a whole number of
    // bytes: 1, 2 or 4.
    const bool integer = form.sampleFormat == SAMPLEFORMAT_UINT && (form.bits == 8 || form.bits == 16);
    const bool floating = form.sampleFormat == SAMPLEFORMAT_IEEEFP && (form.bits == 16 || form.bits == 32);
    if (!integer && !floating)
        return Fail(error, "TIFF samples of " + std::to_string(form.bits) + " bits in sample format " +
                               std::to_string(form.sampleFormat) +
                               " are not read (8 and 16-bit unsigned integers, 16 and 32-bit floats are)");
    // Grey needs 1 or 2 samples and RGB 3 or 4, and the extra samples declared must account for
    // the difference. RGB with 4 samples passes only with extraCount 1; 4 samples with none
    // declared is refused.
    const unsigned colour = form.Grey() ? 1 : 3;
    if (form.channels < colour || form.channels > colour + 1 || extraCount != form.channels - colour)
        return Fail(error, "a TIFF of " + std::to_string(form.channels) + " samples a pixel with " +
                               std::to_string(extraCount) + " extra is not read (grey or RGB, alpha or not)");
    // The array belongs to libtiff, so its one value is copied.
    if (extraCount) form.alphaKind = extra[0];
    if (form.compression != COMPRESSION_NONE && form.compression != COMPRESSION_LZW &&
        form.compression != COMPRESSION_PACKBITS && form.compression != COMPRESSION_ADOBE_DEFLATE &&
        form.compression != COMPRESSION_DEFLATE)
        return Fail(error, "TIFF compression " + std::to_string(form.compression) +
                               " is not read (none, LZW, deflate and PackBits are)");
    form.tiled = TIFFIsTiled(tiff);
    if (form.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &form.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &form.tileHeight);
        // Decode divides by the tile sides, so zero must not pass. The upper limit also bounds the
        // buffer for one tile.
        if (form.tileWidth == 0 || form.tileHeight == 0 || form.tileWidth > 65536 || form.tileHeight > 65536)
            return Fail(error,
                        DamagedText("TIFF", "tiles of " + SizeText(form.tileWidth, form.tileHeight) + " pixels"));
    } else {
        // The default for a missing tag is the largest 32-bit number, meaning one strip for the
        // whole image, so whoever uses this value must limit it to the height.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &form.rowsPerStrip);
    }
    return true;
}

// Decoded bytes the image takes, against what its stored bytes inside the file could become.
bool Plausible(TIFF* tiff, const TiffForm& form, uint32_t width, uint32_t height, uint64_t fileSize,
               std::string& error) {
    // Starting from a 64-bit width keeps the whole product in 64 bits.
    const uint64_t needed = uint64_t{width} * height * form.channels * (form.bits / 8);
    const uint32_t pieces = form.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint64_t stored = 0;
    for (uint32_t i = 0; i < pieces; ++i) {
        int fault = 0;
        // The variants with an error flag tell a table that could not be loaded from an entry that
        // is really 0.
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &fault);
        const uint64_t count = TIFFGetStrileByteCountWithErr(tiff, i, &fault);
        if (fault) return Fail(error, DamagedText("TIFF", "its strip or tile table"));
        // A piece that starts past the end of the file adds nothing, and one that crosses the end
        // adds just the part inside. A large byte count in the table therefore cannot make a short
        // file look sufficient.
        if (offset < fileSize) stored += std::min(count, fileSize - offset);
    }
    // An image of 100 x 100 RGB pixels in 16 bits needs 60000 bytes. PackBits gives at most 64 for
    // one, so fewer than 938 stored bytes cannot hold it. The test is a necessary condition only;
    // Decode still checks what each piece yields.
    if (stored * MostPerByte(form.compression) < needed)
        return Fail(error,
                    TruncatedText("TIFF", std::to_string(stored) + " bytes of " + CompressionName(form.compression) +
                                              " data cannot hold " + SizeText(width, height) + " pixels"));
    return true;
}

// One decoded strip or tile (rows x columns of its samples, one plane or all) into the interleaved image.
void Place(const uint8_t* piece, size_t pieceWidth, uint32_t x0, uint32_t y0, uint32_t columns, uint32_t rows,
           int plane, const TiffForm& form, uint32_t width, uint8_t* image) {
    // A negative plane means the piece holds whole pixels; otherwise it holds the samples of that
    // one channel, which are spread out to their places in the interleaved pixels.
    const size_t sample = form.bits / 8, pixel = sample * form.channels;
    const size_t inPixel = plane < 0 ? pixel : sample;
    for (uint32_t y = 0; y < rows; ++y) {
        // Rows in the piece are pieceWidth apart even when fewer columns are copied, which skips
        // the padding of a tile that reaches past the right edge.
        const uint8_t* in = piece + y * pieceWidth * inPixel;
        // In an image 10 pixels wide with 3 channels of 8 bits, row 1 of a tile at x0 = 8, y0 = 0
        // goes to byte (1 * 10 + 8) * 3 = 54, and for plane 2 alone to byte 56.
        uint8_t* out = image + ((size_t{y0} + y) * width + x0) * pixel + (plane < 0 ? 0 : plane * sample);
        if (plane < 0) {
            std::memcpy(out, in, columns * pixel);
        } else {
            for (uint32_t x = 0; x < columns; ++x) std::memcpy(out + x * pixel, in + x * sample, sample);
        }
    }
}

// Decodes the pieces one at a time into a single buffer and lets Place copy them into the image.
// Strips take the same path as tiles, being pieces as wide as the image. image must hold width x
// height whole pixels of the form.
bool Decode(TIFF* tiff, const TiffForm& form, uint32_t width, uint32_t height, uint8_t* image, std::string& error) {
    const bool separate = form.planar == PLANARCONFIG_SEPARATE && form.channels > 1;
    const uint32_t pieceWidth = form.tiled ? form.tileWidth : width;
    // The strip height is limited to the image for the one-strip default, and raised to 1 so that
    // a stored 0 does not become a divisor.
    const uint32_t pieceHeight =
        form.tiled ? form.tileHeight : std::max<uint32_t>(1, std::min(form.rowsPerStrip, height));
    // Rounded up so that a partial piece at the edge counts: a width of 100 in tiles of 64 gives
    // (100 + 63) / 64 = 2 across.
    const uint32_t across = (width + pieceWidth - 1) / pieceWidth, down = (height + pieceHeight - 1) / pieceHeight;
    const tmsize_t size = form.tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    std::vector<uint8_t> piece;
    try {
        piece.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
        return Fail(error, NoMemoryFor(width, height));
    }
    const uint32_t planes = separate ? form.channels : 1;
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t j = 0; j < down; ++j)
            for (uint32_t i = 0; i < across; ++i) {
                // libtiff numbers all the pieces of one plane before those of the next. With 2
                // across and 3 down, the second piece in the top row of plane 1 is (1 * 3 + 0) * 2
                // + 1 = 7.
                const uint32_t index = (plane * down + j) * across + i;
                const tmsize_t got = form.tiled ? TIFFReadEncodedTile(tiff, index, piece.data(), size)
                                                : TIFFReadEncodedStrip(tiff, index, piece.data(), size);
                const uint32_t rows = std::min(pieceHeight, height - j * pieceHeight);
                const uint32_t columns = std::min(pieceWidth, width - i * pieceWidth);
                const size_t perRow = size_t{pieceWidth} * (form.bits / 8) * (separate ? 1 : form.channels);
                // The buffer is reused, so a short result would leave samples of the previous
                // piece to be copied. A tile must come out at full height, but the last strip just
                // with the rows left: at height 100 with strips of 64 rows, the second needs 36.
                if (got < 0 || static_cast<size_t>(got) < perRow * (form.tiled ? pieceHeight : rows))
                    return Fail(error, DamagedText("TIFF", std::string(form.tiled ? "tile " : "strip ") +
                                                               std::to_string(index) + " cannot be decoded"));
                Place(piece.data(), pieceWidth, i * pieceWidth, j * pieceHeight, columns, rows,
                      separate ? static_cast<int>(plane) : -1, form, width, image);
            }
    return true;
}

// Copies the tags into kept, because the pointers libtiff hands out belong to its handle, which is
// gone once TiffRead returns. An allocation may throw here; TiffRead catches it.
void KeepTags(TIFF* tiff, KeptTiff& kept) {
    for (uint32_t tag :
         {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_SOFTWARE, TIFFTAG_ARTIST, TIFFTAG_DATETIME, TIFFTAG_DOCUMENTNAME,
          TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT, TIFFTAG_PAGENAME}) {
        const char* text = nullptr;
        if (TIFFGetField(tiff, tag, &text) && text) kept.texts.emplace_back(tag, text);
    }
    // Resolution is kept only when both directions are given.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &kept.xResolution) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &kept.yResolution))
        kept.hasResolution = true;
    // A missing unit takes the standard's default, whereas the orientation below uses the plain
    // getter, so that a missing tag leaves its 0 and the writer can leave it out too.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &kept.resolutionUnit);
    TIFFGetField(tiff, TIFFTAG_ORIENTATION, &kept.orientation);
    uint32_t count = 0;
    const uint8_t* data = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) && data) kept.icc.assign(data, data + count);
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &count, &data) && data) kept.xmp.assign(data, data + count);
}

inline uint16_t IntegerTo16(const uint8_t* s, uint16_t bits) {
    if (bits == 8) return From8(s[0]);
    uint16_t v;
    // Copied byte by byte because the pointer is into a byte buffer; libtiff has already put the
    // samples in native byte order.
    std::memcpy(&v, s, 2);
    return v;
}

}  // namespace

float TiffHalfToFloat(uint16_t bits) {
    Imath::half h;
    h.setBits(bits);
    return static_cast<float>(h);
}

uint16_t TiffFloatToHalf(float value) { return Imath::half(value).bits(); }

uint16_t TiffFloatTo16(const uint8_t* sample, uint16_t bits) {
    float v;
    if (bits == 16) {
        uint16_t h;
        std::memcpy(&h, sample, 2);
        v = TiffHalfToFloat(h);
    } else {
        std::memcpy(&v, sample, 4);
    }
    if (!(v > 0)) return 0;  // NaN too
    // Values from 1 up, infinity included, are settled before the cast, which could not represent
    // them. Adding 0.5 rounds to nearest: 0.5 becomes 32767.5 + 0.5 = 32768.
    return v >= 1 ? 65535 : static_cast<uint16_t>(v * 65535.0f + 0.5f);
}

// TiffRead fills the frame with this function, and the writer calls it again to find the pixels
// that are still as read. Both must get identical values, so the result may depend on nothing but
// the kept samples and form.
BMM_Color_64 TiffPixel(const KeptTiff& kept, size_t pixel) {
    const TiffForm& f = kept.form;
    const size_t sample = f.bits / 8;
    const uint8_t* s = kept.samples.data() + pixel * f.channels * sample;
    const auto at = [&](unsigned c) {
        return f.Float() ? TiffFloatTo16(s + c * sample, f.bits) : IntegerTo16(s + c * sample, f.bits);
    };
    const uint16_t r = at(0);
    if (f.Grey()) return {r, r, r, f.Alpha() ? at(1) : uint16_t{65535}};
    return {r, at(1), at(2), f.Alpha() ? at(3) : uint16_t{65535}};
}

bool IsTiff(const uint8_t* start, size_t size) {
    if (size < 4) return false;
    // The two letters give the byte order of the number after them: 42 for classic TIFF, 43 for
    // BigTIFF.
    return (start[0] == 'I' && start[1] == 'I' && (start[2] == 42 || start[2] == 43) && start[3] == 0) ||
           (start[0] == 'M' && start[1] == 'M' && start[2] == 0 && (start[3] == 42 || start[3] == 43));
}

// The checks run from cheap to costly, and the frame is requested only after they pass. info is
// filled in as far as the reading got, even on failure, while kept is set only on success.
bool TiffRead(const ByteSource& source, const ReadRequest&, FrameTarget& target, ImageInfo& info,
              std::unique_ptr<KeptFile>& kept, std::string& error) {
    TiffHandle tiff;
    if (!tiff.OpenRead(source))
        return Fail(error, DamagedText("TIFF", tiff.Error().empty() ? std::string("its header") : tiff.Error()));
    // A missing size tag leaves its 0, which the range check below refuses.
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    info = ImageInfo{};
    info.format = ImageFormat::Tiff;
    info.width = width, info.height = height;
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        return Fail(error, "TIFF of " + SizeText(width, height) + " pixels; a frame is at least " + SizeText(1, 1) +
                               " and at most " + SizeText(kMaxImageSide, kMaxImageSide));
    std::unique_ptr<KeptTiff> keep(new (std::nothrow) KeptTiff);
    if (!keep) return Fail(error, NoMemoryFor(width, height));
    if (!ReadLayout(tiff.get(), keep->form, error)) return false;
    info.bitsPerSample = keep->form.bits;
    info.sceneLinear = keep->form.Float();
    if (!Plausible(tiff.get(), keep->form, width, height, source.Size(), error)) return false;
    BMM_Color_64* pixels = target.Pixels(width, height);
    try {
        // The samples are allocated only if the target gave a frame. A failure of either ends in
        // the same message.
        if (pixels) keep->samples.resize(size_t{width} * height * keep->form.channels * (keep->form.bits / 8));
    } catch (const std::exception&) {
        pixels = nullptr;
    }
    if (!pixels) return Fail(error, NoMemoryFor(width, height));
    if (!Decode(tiff.get(), keep->form, width, height, keep->samples.data(), error)) {
        // libtiff's own first message says more than the piece number from Decode, so it replaces
        // that text when there is one.
        if (!tiff.Error().empty()) error = DamagedText("TIFF", tiff.Error());
        return false;
    }
    for (size_t i = 0, n = size_t{width} * height; i < n; ++i) pixels[i] = TiffPixel(*keep, i);
    try {
        KeepTags(tiff.get(), *keep);
    } catch (const std::exception&) {
        return Fail(error, NoMemoryFor(width, height));
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do. Float
    // samples stay, since the frame holds them clamped and rounded.
    if (!keep->form.Float()) std::vector<uint8_t>().swap(keep->samples);  // the frame holds integers exactly
    kept = std::move(keep);
    return true;
}
