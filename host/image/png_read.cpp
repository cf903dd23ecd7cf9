// PNG reading: our check of the whole layout first (png_chunks.cpp: every chunk's place, length and
// checksum, the header, and enough compressed data for the image); libpng reads the header and every
// ancillary chunk; the image data is inflated once (in one call where it fits, png_idat_whole.cpp, else
// as it is read, png_idat.cpp), which checks the whole stream too, and each row is unfiltered and
// expanded straight into the caller's frame or id map. Samples come out as the reader has always given
// them: 8-bit samples scaled by 257, grey spread to red, green and blue, no alpha opaque, 1, 2 and 4-bit
// grey scaled to 8 bits first, a tRNS colour compared after that scaling.
#include "png_codec.h"

#include "png_chunks.h"
#include "png_idat.h"
#include "png_idat_whole.h"
#include "png_kept.h"
#include "png_read_rows.h"
#include "png_session.h"
#include "png_unfilter.h"
#include "task_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <zlib.h>

namespace {

bool OutOfMemory(const PngHeader& header, std::string& error) {
    return Fail(error, NoMemoryFor(header.width, header.height));
}

// libpng reads the file but for its image data: in the place of the IDAT chunks it finds one chunk of
// an empty zlib stream, so that it reaches the chunks after them without inflating a byte.
class ReadState {
public:
    ReadState(const ByteSource& source, uint64_t firstIdat) : source_(source), firstIdat_(firstIdat) {
        static constexpr uint8_t kChunk[kStandIn - 4] = {0, 0, 0, 8, 'I', 'D', 'A', 'T', 0x78, 0x9C, 3, 0, 0, 0, 0, 1};
        std::memcpy(standIn_, kChunk, sizeof kChunk);
        const uLong crc = crc32(0L, kChunk + 4, sizeof kChunk - 4);
        for (int i = 0; i < 4; ++i) standIn_[sizeof kChunk + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    // The file offset of the first chunk after the IDAT chunks, known once the image data is read.
    void SetRunEnd(uint64_t runEnd) { runEnd_ = runEnd; }
    bool Read(uint8_t* out, size_t n) {
        while (n > 0) {
            size_t take = n;
            if (at_ < firstIdat_) {
                take = static_cast<size_t>(std::min<uint64_t>(n, firstIdat_ - at_));
                if (!source_.ReadAt(at_, out, take)) return false;
            } else if (at_ < firstIdat_ + kStandIn) {
                take = static_cast<size_t>(std::min<uint64_t>(n, firstIdat_ + kStandIn - at_));
                std::memcpy(out, standIn_ + (at_ - firstIdat_), take);
            } else if (runEnd_ == 0 || !source_.ReadAt(runEnd_ + (at_ - firstIdat_ - kStandIn), out, take)) {
                return false;
            }
            at_ += take, out += take, n -= take;
        }
        return true;
    }

private:
    static constexpr uint64_t kStandIn = 20;
    const ByteSource& source_;
    uint64_t firstIdat_, runEnd_ = 0;
    uint64_t at_ = 0;  // in the file as libpng sees it
    uint8_t standIn_[kStandIn];
};

void ReadBytes(png_structp png, png_bytep out, size_t n) {
    if (!static_cast<ReadState*>(png_get_io_ptr(png))->Read(out, n)) png_error(png, kCannotReadText);
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// libpng's words for what it finds in the image data, in ours.
std::string Explained(const std::string& message) {
    if (Contains(message, kCannotReadText)) return message;
    const char* what = Contains(message, "incorrect data check") ? "the checksum of the compressed image data is wrong"
                       : Contains(message, "CRC error")          ? "the checksum of chunk \"IDAT\" is wrong"
                       : Contains(message, "dictionary")         ? "the compressed image data needs a preset dictionary"
                       : Contains(message, "Not enough image data") ? "the image data ends before the image does"
                       : Contains(message, "Too much image data")   ? "more image data than the image takes"
                       : Contains(message, "Extra compressed data") ? "more image data than the image takes"
                       : Contains(message, "adaptive filter") ? "a row has an unknown filter type; there are 0 to 4"
                       : Contains(message, "IDAT")            ? "the compressed image data is damaged"
                                                              : nullptr;
    if (what) return DamagedText("PNG", what);
    std::string line = message;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return DamagedText("PNG", line);
}

// Warnings about the image data that libpng lets pass; each is damage to us, but for bytes after the
// end of the compressed stream, which hold no pixel.
bool ImageDataWarning(const std::string& message) {
    if (Contains(message, "Extra compressed data")) return false;
    return Contains(message, "image data") || Contains(message, "IDAT") || Contains(message, "CRC");
}

class PngDecoder {
public:
    PngDecoder(const ByteSource& source, const PngLayout& layout) : state_(source, layout.firstIdat) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages_, PngOnError, PngOnWarning);
        if (png_) info_ = png_create_info_struct(png_);
        if (png_) end_ = png_create_info_struct(png_);
    }
    ~PngDecoder() { png_destroy_read_struct(&png_, &info_, &end_); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }
    png_infop end() const { return end_; }

    // Through the header and every chunk before the image data.
    bool Start(uint64_t fileSize) {
        if (!png_ || !info_ || !end_) return false;
        png_set_read_fn(png_, &state_, ReadBytes);
        return PngGuarded(png_, [&] {
            png_set_user_limits(png_, kMaxImageSide, kMaxImageSide);
            png_set_chunk_cache_max(png_, 0);
            png_set_chunk_malloc_max(png_, std::max<png_alloc_size_t>(8000000, fileSize));
            png_set_crc_action(png_, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
            png_read_info(png_, info_);
        });
    }
    // Every chunk after the image data, which starts at runEnd in the file.
    bool Finish(uint64_t runEnd) {
        state_.SetRunEnd(runEnd);
        return PngGuarded(png_, [&] {
            png_start_read_image(png_);
            png_read_end(png_, end_);
        }) && !DamageWarned();
    }
    // The one line for what went wrong, or empty when libpng found nothing (a failed allocation of its own).
    std::string Fault(const PngHeader& header) const {
        if (Contains(messages_.error, "memory")) return NoMemoryFor(header.width, header.height);
        if (!messages_.error.empty()) return Explained(messages_.error);
        for (const std::string& warning : messages_.warnings)
            if (ImageDataWarning(warning)) return Explained(warning);
        return NoMemoryFor(header.width, header.height);
    }

private:
    bool DamageWarned() const {
        return std::any_of(messages_.warnings.begin(), messages_.warnings.end(), ImageDataWarning);
    }

    ReadState state_;
    PngMessages messages_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr, end_ = nullptr;
};

// Rows [0, count) of a pass, unfiltered at data (n + 1 bytes each), to row(bytes, pass, j) in bands on the
// process's pool: the error of the first row that fails, as a row by row reading would find it.
template <class Row>
bool PassRows(const PngPass& pass, const uint8_t* data, size_t n, uint32_t count, Row& row, std::string& error) {
    constexpr size_t kBandBytes = size_t{256} << 10;
    constexpr uint32_t kMostBands = 64;
    const uint32_t bands = static_cast<uint32_t>(
        std::min<uint64_t>({count, kMostBands, std::max<uint64_t>(1, uint64_t{count} * (n + 1) / kBandBytes)}));
    std::string errors[kMostBands];
    bool failed[kMostBands] = {};
    const auto band = [&](size_t b) {
        const uint32_t first = static_cast<uint32_t>(uint64_t{count} * b / bands);
        const uint32_t end = static_cast<uint32_t>(uint64_t{count} * (b + 1) / bands);
        for (uint32_t j = first; j < end && !failed[b]; ++j)
            failed[b] = !row(data + size_t{j} * (n + 1) + 1, pass, j, errors[b]);
    };
    if (bands == 1) band(0);
    else TaskPool::Shared().ForEach(bands, 0, band);
    for (uint32_t b = 0; b < bands; ++b)
        if (failed[b]) return Fail(error, errors[b]);
    return true;
}

// The rows of the image data inflated whole, unfiltered in place pass by pass, then each to
// row(bytes, pass, j); zeros: a row of zeros above each pass's first.
template <class Row>
bool WholeRows(const PngHeader& header, const PngPass* passes, int count, uint8_t* data, const uint8_t* zeros, Row& row,
               std::string& error) {
    const unsigned bpp = std::max(1u, header.BitsPerPixel() / 8);
    for (int p = 0; p < count; ++p) {
        const PngPass& pass = passes[p];
        if (pass.width == 0) continue;
        const size_t n = static_cast<size_t>(header.RowBytes(pass.width));
        const uint8_t* prior = zeros;
        uint8_t* at = data;
        for (uint32_t j = 0; j < pass.height; ++j, at += n + 1) {
            if (!UnfilterRow(at, prior, n, bpp)) {
                // The rows above come first, as when each row is taken as it is read.
                if (!PassRows(pass, data, n, j, row, error)) return false;
                return PngDamaged(error, "a row has an unknown filter type; there are 0 to 4");
            }
            prior = at + 1;
        }
        if (!PassRows(pass, data, n, pass.height, row, error)) return false;
        data = at;
    }
    return true;
}

// The rows inflated as they are read, through two rows of stride bytes.
template <class Row>
bool StreamedRows(const PngHeader& header, const PngPass* passes, int count, IdatReader& data, uint8_t* rows,
                  size_t stride, Row& row, std::string& error) {
    const unsigned bpp = std::max(1u, header.BitsPerPixel() / 8);
    for (int p = 0; p < count; ++p) {
        const PngPass& pass = passes[p];
        if (pass.width == 0) continue;
        const size_t n = static_cast<size_t>(header.RowBytes(pass.width));
        uint8_t *current = rows, *prior = rows + stride;
        std::fill(prior, prior + n + 1, uint8_t{0});
        for (uint32_t j = 0; j < pass.height; ++j) {
            if (!data.Read(current, n + 1, error)) return false;
            if (!UnfilterRow(current, prior + 1, n, bpp))
                return PngDamaged(error, "a row has an unknown filter type; there are 0 to 4");
            if (!row(current + 1, pass, j, error)) return false;
            std::swap(current, prior);
        }
    }
    return data.Finish(error);
}

// Every row of every pass in file order (the passes that hold no pixel skipped), unfiltered, each to
// row(bytes, pass, j). The image data is inflated whole where it fits the budget and is sound; else
// (and for every fault, so that each is found and worded as always) as it is read.
// scratch: spareBytes of the caller's output, which the rows overwrite (see InflateWhole).
template <class Row>
bool DecodeRows(const ByteSource& source, const PngLayout& layout, KeptPng* kept, uint8_t* scratch, size_t spareBytes,
                Row&& row, std::string& error) {
    const PngHeader& header = layout.header;
    PngPass passes[7];
    const int count = PngPasses(header, passes);
    const size_t stride = static_cast<size_t>(header.RowBytes(header.width)) + 16;
    std::vector<uint8_t> rows;
    try {
        rows.resize(2 * stride);
    } catch (const std::bad_alloc&) {
        return OutOfMemory(header, error);
    }
    PngDecoder decoder(source, layout);
    if (!decoder.Start(source.Size())) return Fail(error, decoder.Fault(header));
    uint64_t runEnd = layout.afterIdat;
    WholeImageData whole;
    if (InflateWhole(source, layout, scratch, spareBytes, whole)) {
        if (!WholeRows(header, passes, count, whole.rows.get(), rows.data(), row, error)) return false;
        whole = WholeImageData{};
    } else {
        IdatReader data(source, layout);
        if (!data.Start(error) || !StreamedRows(header, passes, count, data, rows.data(), stride, row, error))
            return false;
        runEnd = data.RunEnd();
    }
    if (!decoder.Finish(runEnd)) return Fail(error, decoder.Fault(header));
    if (kept && !KeepChunks(decoder.png(), decoder.info(), decoder.end(), *kept)) return OutOfMemory(header, error);
    return true;
}

PngForm FormOf(const PngLayout& layout) {
    PngForm form;
    form.depth = layout.header.depth;
    form.colourType = layout.header.colourType;
    // Entries past what the depth can index name no pixel, and libpng writes no such palette.
    const unsigned reach = layout.header.depth < 8 ? 1u << layout.header.depth : 256u;
    form.paletteSize = std::min(layout.paletteSize, reach);
    std::memcpy(form.palette, layout.palette, sizeof form.palette);
    form.paletteAlphas = std::min(layout.paletteAlphas, reach);
    form.transparentColour = layout.transparentColour;
    std::memcpy(form.transparent, layout.transparent, sizeof form.transparent);
    return form;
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

ImageInfo InfoOf(const PngHeader& header) {
    ImageInfo info;
    info.format = ImageFormat::Png;
    info.width = header.width;
    info.height = header.height;
    return info;
}

}  // namespace

bool IsPng(const uint8_t* start, size_t size) { return size >= 8 && std::memcmp(start, kPngSignature, 8) == 0; }

bool PngReadInfo(const ByteSource& source, ImageInfo& info, std::string& error) {
    PngLayout layout;
    if (!ReadPngLayout(source, layout, error)) return false;
    info = InfoOf(layout.header);
    return true;
}

bool PngReadKept(const ByteSource& source, FrameTarget& target, ImageInfo& info, std::unique_ptr<KeptFile>* kept,
                 std::string& error) {
    PngLayout layout;
    if (!ReadPngLayout(source, layout, error)) return false;
    info = InfoOf(layout.header);
    info.bitsPerSample = layout.header.colourType == kPalette ? 8 : layout.header.depth;
    const PngHeader& header = layout.header;
    if (uint64_t{header.width} * header.height > SIZE_MAX / sizeof(BMM_Color_64)) return OutOfMemory(header, error);
    std::unique_ptr<KeptPng> keptPng;
    if (kept) {
        keptPng.reset(new (std::nothrow) KeptPng);
        if (!keptPng) return OutOfMemory(header, error);
        keptPng->form = FormOf(layout);
    }
    BMM_Color_64* pixels = target.Pixels(header.width, header.height);
    if (!pixels) return OutOfMemory(header, error);
    const bool ok = DecodeRows(
        source, layout, keptPng.get(), reinterpret_cast<uint8_t*>(pixels),
        size_t{header.width} * header.height * sizeof *pixels,
        [&](const uint8_t* bytes, const PngPass& pass, uint32_t j, std::string& fault) {
            BMM_Color_64* out = pixels + (size_t{pass.y0} + size_t{j} * pass.dy) * header.width + pass.x0;
            return ExpandRow(layout, bytes, pass.width, out, pass.dx, fault);
        },
        error);
    if (ok && kept) *kept = std::move(keptPng);
    return ok;
}

bool PngReadFrame(const ByteSource& source, FrameTarget& target, ImageInfo& info, std::string& error) {
    return PngReadKept(source, target, info, nullptr, error);
}

bool PngReadIdMap(const ByteSource& source, IdPass pass, uint32_t width, uint32_t height, void* ids,
                  std::string& error) {
    // Size and kind are decided from the header alone, whatever the rest of the file claims.
    PngHeader header;
    if (!ReadPngHeader(source, header, error)) return false;
    if (header.width != width || header.height != height) {
        error =
            "the id map is " + SizeText(header.width, header.height) + " pixels, the frame " + SizeText(width, height);
        return false;
    }
    if (header.colourType != kGrey) {
        error = std::string("an id map PNG must be grey, one channel (this one is ") + KindName(header) + ")";
        return false;
    }
    PngLayout layout;
    if (!ReadPngLayout(source, layout, error)) return false;
    const size_t idBytes = pass == IdPass::Object ? sizeof(uint16_t) : 1;
    return DecodeRows(
        source, layout, nullptr, static_cast<uint8_t*>(ids), size_t{width} * height * idBytes,
        [&](const uint8_t* bytes, const PngPass& p, uint32_t j, std::string&) {
            const size_t at = (size_t{p.y0} + size_t{j} * p.dy) * width + p.x0;
            if (pass == IdPass::Object) IdRow(header, bytes, p.width, static_cast<uint16_t*>(ids) + at, p.dx, 65535);
            else IdRow(header, bytes, p.width, static_cast<uint8_t*>(ids) + at, p.dx, 255);
            return true;
        },
        error);
}
