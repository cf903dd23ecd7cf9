// PNG writing: every row filtered as libpng's writer chooses by default, the rows deflated in strips
// on every core and joined into one zlib stream (each strip ends in a full flush, so none refers to
// another; the Adler-32 is combined from the strips'), each strip written as an IDAT chunk in order
// while later strips are still being compressed. Only a few strips are ever held at once.
#include "image_files.h"

#include "png_chunks.h"
#include "png_rows.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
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

struct Format {
    uint8_t depth, colourType;
    unsigned pixelBytes;
    void (*toBytes)(const BMM_Color_64* pixels, uint32_t count, uint8_t* out);
};

void Rgba16Bytes(const BMM_Color_64* pixels, uint32_t count, uint8_t* out) {
    for (uint32_t i = 0; i < count; ++i, out += 8) {
        const BMM_Color_64& p = pixels[i];
        const uint16_t samples[4] = {p.r, p.g, p.b, p.a};
        for (int s = 0; s < 4; ++s) {
            out[2 * s] = static_cast<uint8_t>(samples[s] >> 8);
            out[2 * s + 1] = static_cast<uint8_t>(samples[s]);
        }
    }
}

void Rgb8Bytes(const BMM_Color_64* pixels, uint32_t count, uint8_t* out) {
    for (uint32_t i = 0; i < count; ++i, out += 3) {
        out[0] = static_cast<uint8_t>(pixels[i].r >> 8);
        out[1] = static_cast<uint8_t>(pixels[i].g >> 8);
        out[2] = static_cast<uint8_t>(pixels[i].b >> 8);
    }
}

constexpr Format kRgba16{16, kRgba, 8, Rgba16Bytes};
constexpr Format kRgb8{8, kRgb, 3, Rgb8Bytes};

// One strip's compressed rows: raw deflate ending on a byte boundary (the last strip's block final).
struct Strip {
    std::vector<uint8_t> bytes;
    uLong adler = 1;     // of the filtered rows
    uLong length = 0;    // their bytes
    bool done = false, failed = false;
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
    StripEncoder(const Format& format, uint32_t width, uint32_t height, const BMM_Color_64* pixels, int level)
        : format_(format), width_(width), height_(height), pixels_(pixels), level_(level),
          rowBytes_(size_t{width} * format.pixelBytes),
          rowsPerStrip_(static_cast<uint32_t>(std::max<size_t>(1, kStripBytes / (rowBytes_ + 1)))) {}

    size_t Strips() const { return (height_ + rowsPerStrip_ - 1) / rowsPerStrip_; }

    // Safe to call for different strips from several threads at once.
    void Compress(size_t index, Strip& strip) const {
        strip.bytes.clear();
        strip.adler = adler32(0L, Z_NULL, 0);
        strip.length = 0;
        strip.failed = true;
        const uint32_t first = static_cast<uint32_t>(index * rowsPerStrip_);
        const uint32_t end = std::min(height_, first + rowsPerStrip_);
        z_stream z{};
        if (deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Strategy(level_)) != Z_OK) return;
        try {
            std::vector<uint8_t> work(2 * rowBytes_ + 5 * (rowBytes_ + 1));
            uint8_t* prior = work.data();
            uint8_t* current = prior + rowBytes_;
            uint8_t* scratch = current + rowBytes_;
            // The row above the strip, as the filters of its first row see it.
            if (first > 0) format_.toBytes(pixels_ + size_t{first - 1} * width_, width_, prior);
            strip.bytes.reserve((end - first) * (rowBytes_ + 1) / 2 + 1024);
            bool ok = true;
            for (uint32_t y = first; y < end && ok; ++y) {
                format_.toBytes(pixels_ + size_t{y} * width_, width_, current);
                const uint8_t* row = FilterRow(current, prior, rowBytes_, format_.pixelBytes, scratch);
                strip.adler = adler32(strip.adler, row, static_cast<uInt>(rowBytes_ + 1));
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
    const Format& format_;
    uint32_t width_, height_;
    const BMM_Color_64* pixels_;
    int level_;
    size_t rowBytes_;
    uint32_t rowsPerStrip_;
};

// The chunks around the strips: the zlib header before the first, the Adler-32 after the last.
class PngChunkWriter {
public:
    PngChunkWriter(ByteSink& sink, int level) : sink_(sink) {
        // CMF: deflate with a 32 KiB window; FLG: the level class, as zlib writes it, and the check bits.
        const unsigned levelClass = Strategy(level) == Z_RLE || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned header = 0x78 << 8 | levelClass << 6;
        header += 31 - header % 31;
        zlibHeader_[0] = static_cast<uint8_t>(header >> 8);
        zlibHeader_[1] = static_cast<uint8_t>(header);
    }

    bool Start(uint32_t width, uint32_t height, const Format& format) {
        uint8_t header[13];
        PutBigEndian32(header, width);
        PutBigEndian32(header + 4, height);
        header[8] = format.depth;
        header[9] = format.colourType;
        header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlacing
        return sink_.Write(kPngSignature, sizeof kPngSignature) && Chunk("IHDR", {}, {header, sizeof header}, {});
    }

    bool Add(const Strip& strip, bool first, bool last) {
        adler_ = first ? strip.adler : adler32_combine(adler_, strip.adler, static_cast<z_off_t>(strip.length));
        uint8_t check[4];
        PutBigEndian32(check, static_cast<uint32_t>(adler_));
        return Chunk("IDAT", first ? Piece{zlibHeader_, 2} : Piece{}, {strip.bytes.data(), strip.bytes.size()},
                     last ? Piece{check, 4} : Piece{});
    }

    bool End() { return Chunk("IEND", {}, {}, {}); }

private:
    struct Piece {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };

    bool Chunk(const char* type, Piece before, Piece body, Piece after) {
        uint8_t head[8];
        PutBigEndian32(head, static_cast<uint32_t>(before.size + body.size + after.size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0L, head + 4, 4);
        bool ok = sink_.Write(head, sizeof head);
        for (const Piece& piece : {before, body, after})
            if (piece.size) {
                crc = crc32(crc, piece.data, static_cast<uInt>(piece.size));
                ok = ok && sink_.Write(piece.data, piece.size);
            }
        uint8_t tail[4];
        PutBigEndian32(tail, static_cast<uint32_t>(crc));
        return ok && sink_.Write(tail, sizeof tail);
    }

    ByteSink& sink_;
    uint8_t zlibHeader_[2];
    uLong adler_ = 1;
};

bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

std::string OutOfMemory(uint32_t width, uint32_t height) {
    return "not enough memory to write " + std::to_string(width) + " x " + std::to_string(height);
}

// Workers take strips in order, at most `window` ahead of the one being written; the caller's thread
// writes each as soon as it is done.
bool WriteInParallel(const StripEncoder& encoder, PngChunkWriter& chunks, unsigned threads, uint32_t width,
                     uint32_t height, std::string& error) {
    const size_t strips = encoder.Strips();
    const size_t window = 2 * size_t{threads};
    std::vector<Strip> ring(window);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, written = 0;
    bool stop = false;
    const auto work = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || next >= strips || next < written + window; });
            if (stop || next >= strips) return;
            const size_t index = next++;
            Strip& strip = ring[index % window];
            lock.unlock();
            encoder.Compress(index, strip);
            lock.lock();
            strip.done = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    try {
        for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::exception&) {
        // As many workers as could be started; none at all is a failure like any other allocation.
    }
    bool ok = !workers.empty();
    if (!ok) error = OutOfMemory(width, height);
    for (size_t i = 0; ok && i < strips; ++i) {
        Strip& strip = ring[i % window];
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return strip.done; });
        }
        if (strip.failed) {
            ok = Fail(error, OutOfMemory(width, height));
        } else if (!chunks.Add(strip, i == 0, i + 1 == strips)) {
            ok = Fail(error, "cannot write the file");
        }
        std::vector<uint8_t>().swap(strip.bytes);
        std::lock_guard<std::mutex> lock(mutex);
        strip.done = false;
        ++written;
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    return ok;
}

bool WritePng(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels, const Format& format,
              const WriteOptions& options, std::string& error) {
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide || !pixels)
        return Fail(error, "cannot write a PNG of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    if (options.pngLevel < 0 || options.pngLevel > 9)
        return Fail(error, "the PNG compression level is " + std::to_string(options.pngLevel) + "; it is 0 to 9");
    const StripEncoder encoder(format, width, height, pixels, options.pngLevel);
    PngChunkWriter chunks(sink, options.pngLevel);
    if (!chunks.Start(width, height, format)) return Fail(error, "cannot write the file");
    const size_t strips = encoder.Strips();
    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, strips));
    if (threads > 1) {
        if (!WriteInParallel(encoder, chunks, threads, width, height, error)) return false;
    } else {
        Strip strip;
        for (size_t i = 0; i < strips; ++i) {
            encoder.Compress(i, strip);
            if (strip.failed) return Fail(error, OutOfMemory(width, height));
            if (!chunks.Add(strip, i == 0, i + 1 == strips)) return Fail(error, "cannot write the file");
        }
    }
    return chunks.End() || Fail(error, "cannot write the file");
}

}  // namespace

bool WritePng16(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
                const WriteOptions& options, std::string& error) {
    return WritePng(sink, width, height, pixels, kRgba16, options, error);
}

bool WritePng8Rgb(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
                  const WriteOptions& options, std::string& error) {
    return WritePng(sink, width, height, pixels, kRgb8, options, error);
}
