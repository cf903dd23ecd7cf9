// PNG writing: libpng writes the signature, the header and every kept chunk; the image data is ours,
// faster on many cores: every row filtered as libpng's writer chooses by default, the rows deflated in
// strips on every core and joined into one zlib stream (each strip ends in a full flush, so none refers
// to another; the Adler-32 is combined from the strips'), each strip handed to libpng as an IDAT chunk
// in order while later strips are still being compressed (on the process's task pool). Only a few
// strips are ever held at once.
#include "png_write.h"

#include "png_rows.h"
#include "png_session.h"
#include "raster_samples.h"
#include "task_pool.h"
#include "texts.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Filtered bytes a strip holds: large enough that the seams between strips cost little size.
constexpr size_t kStripBytes = size_t{1} << 20;

// Levels 1 to 3 code runs only: on rendered pictures with noise, short matches cost more bits than they
// save, and runs are what filtered rows of flat colour become. From 4 on, matches are searched as
// libpng does for filtered rows (its default strategy), the harder the higher the level.
int Strategy(int level) { return level == 0 ? Z_DEFAULT_STRATEGY : level <= 3 ? Z_RLE : Z_FILTERED; }

// One strip's compressed rows: raw deflate ending on a byte boundary (the last strip's block final).
struct Strip {
    std::vector<uint8_t> bytes;
    uLong adler = 1;   // of the filtered rows
    uLong length = 0;  // their bytes
    bool failed = false;
};

// Strip buffers kept from strip to strip and frame to frame, a few for each core: a fresh buffer's
// first touch of its pages costs more than deflating into it, above all with many frames at once.
class SpareStrips {
public:
    static std::vector<uint8_t> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) return {};
        std::vector<uint8_t> bytes = std::move(spare_.back());
        spare_.pop_back();
        return bytes;
    }
    static void Give(std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t kept = 2 * size_t{std::max(1u, std::thread::hardware_concurrency())};
        if (bytes.capacity() == 0 || spare_.size() >= kept) return;
        bytes.clear();
        try {
            spare_.push_back(std::move(bytes));
        } catch (const std::bad_alloc&) {
        }
        bytes = {};
    }

private:
    static inline std::mutex mutex_;
    static inline std::vector<std::vector<uint8_t>> spare_;
};

// Deflates until the input is taken (and, with a flush, everything is out), growing out as needed.
bool Deflate(z_stream& z, int flush, std::vector<uint8_t>& out) {
    for (;;) {
        if (z.avail_out == 0) {
            const size_t used = out.size();  // all of it: the stream fills what it is given
            out.resize(used + std::max<size_t>(used / 2, 64 * 1024));
            z.next_out = out.data() + used;
            z.avail_out = static_cast<uInt>(out.size() - used);
        }
        const int status = deflate(&z, flush);
        if (status == Z_STREAM_ERROR) return false;
        if (flush == Z_FINISH ? status == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) return true;
    }
}

class StripEncoder {
public:
    StripEncoder(const PngPacker& packer, uint32_t width, uint32_t height, const BMM_Color_64* pixels, int level)
        : packer_(packer),
          width_(width),
          height_(height),
          pixels_(pixels),
          level_(level),
          rowBytes_(packer.RowBytes(width)),
          rowsPerStrip_(static_cast<uint32_t>(std::max<size_t>(1, kStripBytes / (rowBytes_ + 1)))) {}

    size_t Strips() const { return (height_ + rowsPerStrip_ - 1) / rowsPerStrip_; }

    // Safe to call for different strips from several threads at once.
    void Compress(size_t index, Strip& strip) const {
        strip.bytes.clear();
        strip.adler = 1;  // Adler-32 of no bytes
        strip.length = 0;
        strip.failed = true;
        const uint32_t first = static_cast<uint32_t>(index * rowsPerStrip_);
        const uint32_t end = std::min(height_, first + rowsPerStrip_);
        z_stream z{};
        if (deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Strategy(level_)) != Z_OK) return;
        try {
            // A thread's rows of work, kept for its next strip.
            thread_local std::vector<uint8_t> work;
            work.assign(2 * rowBytes_ + rowBytes_ + 1, 0);  // zeros: the row above the image
            uint8_t* prior = work.data();
            uint8_t* current = prior + rowBytes_;
            uint8_t* scratch = current + rowBytes_;
            // The row above the strip, as the filters of its first row see it.
            if (first > 0) packer_.Pack(pixels_ + size_t{first - 1} * width_, width_, prior);
            strip.bytes.reserve((end - first) * (rowBytes_ + 1) / 2 + 1024);
            bool ok = true;
            for (uint32_t y = first; y < end && ok; ++y) {
                const uint8_t* row = Filtered(y, current, prior, scratch);
                strip.adler = libdeflate_adler32(static_cast<uint32_t>(strip.adler), row, rowBytes_ + 1);
                strip.length += static_cast<uLong>(rowBytes_ + 1);
                z.next_in = const_cast<Bytef*>(row);
                z.avail_in = static_cast<uInt>(rowBytes_ + 1);
                ok = Deflate(z, Z_NO_FLUSH, strip.bytes);
                std::swap(prior, current);
            }
            if (ok && Deflate(z, end == height_ ? Z_FINISH : Z_FULL_FLUSH, strip.bytes)) {
                strip.bytes.resize(z.total_out);
                strip.failed = false;
            }
        } catch (const std::bad_alloc&) {
        }
        deflateEnd(&z);
        if (strip.failed) std::vector<uint8_t>().swap(strip.bytes);
    }

private:
    // Row y packed into current, then filtered against prior; unfiltered (type 0) where libpng would not filter.
    const uint8_t* Filtered(uint32_t y, uint8_t* current, const uint8_t* prior, uint8_t* scratch) const {
        const unsigned bpp = packer_.FilterBytes();
        if (bpp == 0) {
            scratch[0] = 0;
            packer_.Pack(pixels_ + size_t{y} * width_, width_, scratch + 1);
            return scratch;
        }
        packer_.Pack(pixels_ + size_t{y} * width_, width_, current);
        return FilterRow(current, prior, rowBytes_, bpp, scratch);
    }

    const PngPacker& packer_;
    uint32_t width_, height_;
    const BMM_Color_64* pixels_;
    int level_;
    size_t rowBytes_;
    uint32_t rowsPerStrip_;
};

struct SinkState {
    ByteSink* sink;
    bool failed = false;
};

// No longjmp on a failed write: the chunks are written from frames that hold threads and buffers.
void WriteBytes(png_structp png, png_bytep data, size_t n) {
    auto* state = static_cast<SinkState*>(png_get_io_ptr(png));
    if (!state->failed && !state->sink->Write(data, n)) state->failed = true;
}

void Flush(png_structp) {}

// The chunks: libpng's, with the zlib header before the first strip and the Adler-32 after the last.
class PngChunkWriter {
public:
    PngChunkWriter(ByteSink& sink, int level) : state_{&sink} {
        // CMF: deflate with a 32 KiB window; FLG: the level class, as zlib writes it, and the check bits.
        const unsigned levelClass = Strategy(level) == Z_RLE || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned header = 0x78 << 8 | levelClass << 6;
        header += 31 - header % 31;
        zlibHeader_[0] = static_cast<uint8_t>(header >> 8);
        zlibHeader_[1] = static_cast<uint8_t>(header);
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages_, PngOnError, PngOnWarning);
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngChunkWriter() { png_destroy_write_struct(&png_, &info_); }
    PngChunkWriter(const PngChunkWriter&) = delete;
    PngChunkWriter& operator=(const PngChunkWriter&) = delete;

    bool Failed() const { return state_.failed; }
    const std::string& Message() const { return messages_.error; }

    bool Start(uint32_t width, uint32_t height, const PngForm& form, const KeptPng* kept) {
        if (!png_ || !info_) return false;
        png_set_write_fn(png_, &state_, WriteBytes, Flush);
        return PngGuarded(png_,
                          [&] {
                              png_set_benign_errors(png_, 1);
                              png_set_IHDR(png_, info_, width, height, form.depth, form.colourType, PNG_INTERLACE_NONE,
                                           PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
                              SetPngChunks(png_, info_, form, kept);
                              png_write_info(png_, info_);
                          }) &&
               !state_.failed;
    }

    bool Add(const Strip& strip, bool first, bool last) {
        adler_ = first ? strip.adler : adler32_combine(adler_, strip.adler, static_cast<z_off_t>(strip.length));
        uint8_t check[4];
        for (int i = 0; i < 4; ++i) check[i] = static_cast<uint8_t>(adler_ >> (24 - 8 * i));
        const size_t length = (first ? 2 : 0) + strip.bytes.size() + (last ? 4 : 0);
        if (length > PNG_UINT_31_MAX) return false;
        const uint8_t* body = strip.bytes.data();
        const size_t bodySize = strip.bytes.size();
        return PngGuarded(png_,
                          [&] {
                              png_write_chunk_start(png_, reinterpret_cast<png_const_bytep>("IDAT"),
                                                    static_cast<png_uint_32>(length));
                              if (first) png_write_chunk_data(png_, zlibHeader_, 2);
                              if (bodySize) png_write_chunk_data(png_, body, bodySize);
                              if (last) png_write_chunk_data(png_, check, 4);
                              png_write_chunk_end(png_);
                          }) &&
               !state_.failed;
    }

    bool End() {
        return PngGuarded(png_,
                          [&] { png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0); }) &&
               !state_.failed;
    }

private:
    SinkState state_;
    PngMessages messages_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    uint8_t zlibHeader_[2];
    uLong adler_ = 1;
};

// Strips are compressed on the shared pool, at most `window` ahead of the one being written; this
// thread writes each in order as soon as it is done. A ring slot keeps its buffer for the strip after.
bool WriteInParallel(const StripEncoder& encoder, PngChunkWriter& chunks, unsigned threads, uint32_t width,
                     uint32_t height, std::string& error) {
    const size_t strips = encoder.Strips();
    const size_t window = 2 * size_t{threads};
    std::vector<Strip> ring;
    bool ok = false;
    try {
        ring.resize(window);
        ok = TaskPool::Shared().Ordered(
            strips, threads, window,
            [&](size_t i) {
                Strip& strip = ring[i % window];
                if (strip.bytes.capacity() == 0) strip.bytes = SpareStrips::Take();
                encoder.Compress(i, strip);
            },
            [&](size_t i) {
                const Strip& strip = ring[i % window];
                if (strip.failed) return Fail(error, NoMemoryToWrite(width, height));
                if (!chunks.Add(strip, i == 0, i + 1 == strips)) return Fail(error, kCannotWriteText);
                return true;
            });
    } catch (const std::bad_alloc&) {
        ok = Fail(error, NoMemoryToWrite(width, height));  // the ring, or the pool's note of which strips are done
    }
    for (Strip& strip : ring) SpareStrips::Give(strip.bytes);
    return ok;
}

bool WriteStrips(const StripEncoder& encoder, PngChunkWriter& chunks, const WriteOptions& options, uint32_t width,
                 uint32_t height, std::string& error) {
    const size_t strips = encoder.Strips();
    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, strips));
    if (threads > 1) return WriteInParallel(encoder, chunks, threads, width, height, error);
    Strip strip;
    strip.bytes = SpareStrips::Take();
    bool ok = true;
    for (size_t i = 0; ok && i < strips; ++i) {
        encoder.Compress(i, strip);
        if (strip.failed) ok = Fail(error, NoMemoryToWrite(width, height));
        else if (!chunks.Add(strip, i == 0, i + 1 == strips)) ok = Fail(error, kCannotWriteText);
    }
    SpareStrips::Give(strip.bytes);
    return ok;
}

}  // namespace

bool WritePngForm(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels, const PngPacker& packer,
                  const KeptPng* kept, const WriteOptions& options, std::string& error) {
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide || !pixels)
        return Fail(error, "cannot write a PNG of " + SizeText(width, height) + " pixels");
    if (options.pngLevel < 0 || options.pngLevel > 9)
        return Fail(error, "the PNG compression level is " + std::to_string(options.pngLevel) + "; it is 0 to 9");
    const StripEncoder encoder(packer, width, height, pixels, options.pngLevel);
    PngChunkWriter chunks(sink, options.pngLevel);
    if (!chunks.Start(width, height, packer.Form(), kept)) {
        if (chunks.Failed()) return Fail(error, kCannotWriteText);
        return Fail(error, chunks.Message().empty() ? NoMemoryToWrite(width, height)
                                                    : "cannot write the PNG: " + chunks.Message());
    }
    if (!WriteStrips(encoder, chunks, options, width, height, error)) return false;
    return chunks.End() || Fail(error, kCannotWriteText);
}

bool WritePng16(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
                const WriteOptions& options, std::string& error) {
    PngForm form;
    form.depth = 16, form.colourType = kRgba;
    return WritePngForm(sink, width, height, pixels, PngPacker(form, SamplePreparer(Transfer::None, AlphaChange::None)),
                        nullptr, options, error);
}

// The high bytes, as small pictures for people have always been made.
bool WritePng8Rgb(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
                  const WriteOptions& options, std::string& error) {
    PngForm form;
    form.depth = 8, form.colourType = kRgb;
    std::vector<BMM_Color_64> high;
    try {
        if (pixels && width <= kMaxImageSide && height <= kMaxImageSide) high.resize(size_t{width} * height);
    } catch (const std::bad_alloc&) {
        return Fail(error, NoMemoryToWrite(width, height));
    }
    for (size_t i = 0; i < high.size(); ++i) {
        const BMM_Color_64& p = pixels[i];
        high[i] = {From8(p.r >> 8), From8(p.g >> 8), From8(p.b >> 8), 65535};
    }
    return WritePngForm(sink, width, height, high.empty() ? nullptr : high.data(),
                        PngPacker(form, SamplePreparer(Transfer::None, AlphaChange::None)), nullptr, options, error);
}
