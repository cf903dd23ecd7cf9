#include "exr_strips.h"

#include "exr_codec.h"
#include "exr_colour.h"
#include "exr_stream.h"
#include "task_pool.h"

#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfMultiPartInputFile.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Two strips are in flight at once (one decoded while the other is used), each within kStripBytes;
// the library's buffers are held within one and a half kLibraryBytes.
constexpr size_t kStripBytes = size_t{12} << 20;
constexpr size_t kLibraryBytes = size_t{32} << 20;
constexpr int kStripPatchers = 4;
// Beyond this, strips keep a frame's memory near the frame's own (see kExrStripsAbove).
std::atomic<uint64_t> stripsAbove{kExrStripsAbove};

size_t RowBytes(const ExrLevel& level) {
    size_t rowBytes = 0;
    for (const ExrPlane& plane : level.planes) rowBytes += plane.width * ExrSampleBytes(plane.type);
    return std::max<size_t>(1, rowBytes);
}

// Enough chunks for every thread twice over, within a strip of about kStripBytes.
size_t StripRows(const ExrLevel& level, Imf::Compression compression, int threads) {
    const size_t lines = ExrLinesPerChunk(static_cast<ExrCompression>(compression));
    const size_t byBytes = kStripBytes / RowBytes(level) / lines * lines;
    return std::max(lines, std::min(lines * 2 * static_cast<size_t>(std::max(1, threads)), byBytes));
}

// The strip's planes of rows [y0, y0 + rows) of the level; samples only for the channels wanted.
void ShapeStrip(const ExrLevel& level, size_t rows, const std::vector<bool>& wanted, std::vector<ExrPlane>& strip) {
    strip.resize(level.planes.size());
    for (size_t c = 0; c < level.planes.size(); ++c) {
        ExrPlane& plane = strip[c];
        const ExrPlane& shape = level.planes[c];
        plane.name = shape.name;
        plane.type = shape.type;
        plane.width = shape.width;
        plane.height = rows;
        const bool used = wanted.empty() || wanted[c];
        plane.samples.resize(used ? plane.width * rows * ExrSampleBytes(plane.type) : 0);
    }
}

// Work beside the caller's on a free thread of the process's pool, waited for by Finish (or the
// destructor), which rethrows what it threw. With no thread free, Finish does it on this thread.
class Ahead {
public:
    void Start(const std::function<void()>& work) { task_ = std::make_unique<PoolTask>(TaskPool::Shared(), work); }
    void Finish() {
        if (task_) task_->Wait();
    }

private:
    std::unique_ptr<PoolTask> task_;
};

void AddSlice(Imf::FrameBuffer& fb, const ExrLevel& level, int y0, const ExrPlane& plane) {
    const size_t bytes = ExrSampleBytes(plane.type);
    const Imath::Box2i rows(Imath::V2i(level.minX, y0),
                            Imath::V2i(level.maxX, y0 + static_cast<int>(plane.height) - 1));
    fb.insert(plane.name, Imf::Slice::Make(plane.type, plane.samples.data(), rows, bytes, bytes * plane.width));
}

}  // namespace

void ExrAddSlice(Imf::FrameBuffer& fb, const ExrLevel& level, const ExrPlane& plane) {
    const size_t bytes = ExrSampleBytes(plane.type);
    const Imath::Box2i window(Imath::V2i(level.minX, level.minY), Imath::V2i(level.maxX, level.maxY));
    fb.insert(plane.name, Imf::Slice::Make(plane.type, plane.samples.data(), window, bytes, bytes * plane.width,
                                           plane.xSampling, plane.ySampling));
}

int ExrLibraryThreads(size_t rowBytes, ExrCompression compression, int threads) {
    const size_t chunkBytes = std::max<size_t>(1, rowBytes) * ExrLinesPerChunk(compression);
    const size_t fit = std::max<size_t>(1, 3 * kLibraryBytes / 2 / (4 * chunkBytes));
    return static_cast<int>(std::min(fit, static_cast<size_t>(std::max(1, threads))));
}

void ExrSetStripsAbove(uint64_t bytes) { stripsAbove = bytes; }

bool ExrStreamable(const ExrFile& file, size_t part) {
    if (file.multiPart || file.parts.size() != 1 || part != 0) return false;
    const ExrHeader& h = file.parts[0].header;
    if (h.tiled || ExrLossy(h.compression)) return false;
    uint64_t decoded = 0;
    for (const ExrChannel& c : h.channels) {
        if (c.xSampling != 1 || c.ySampling != 1) return false;
        decoded += uint64_t{h.Width()} * h.Height() * (c.type == ExrType::Half ? 2 : 4);
    }
    return decoded > stripsAbove.load();
}

void ExrEachStrip(Imf::InputPart& input, const ExrLevel& level, Imf::Compression compression, int threads,
                  const std::vector<bool>& wanted, bool decreasing, const ExrStripWork& prepare,
                  const ExrStripWork& use) {
    const size_t height = static_cast<size_t>(level.maxY - level.minY + 1);
    const size_t rows = StripRows(level, compression, threads);
    const size_t count = (height + rows - 1) / rows;
    // Strip k's first row from the window's top, and its rows.
    const auto first = [&](size_t k) { return decreasing ? height - std::min(height, (k + 1) * rows) : k * rows; };
    const auto rowsOf = [&](size_t k) { return std::min(rows, height - k * rows); };
    const auto decode = [&](size_t k, std::vector<ExrPlane>& strip) {
        ShapeStrip(level, rowsOf(k), wanted, strip);
        const int y0 = level.minY + static_cast<int>(first(k));
        Imf::FrameBuffer fb;
        for (const ExrPlane& plane : strip)
            if (!plane.samples.empty()) AddSlice(fb, level, y0, plane);
        input.setFrameBuffer(fb);
        input.readPixels(y0, y0 + static_cast<int>(rowsOf(k)) - 1);
        if (prepare) prepare(strip, first(k), rowsOf(k));
    };
    // Strip k + 1 is decoded on a helper while strip k is used: two strips in flight.
    std::vector<ExrPlane> strips[2];
    decode(0, strips[0]);
    for (size_t k = 0; k < count; ++k) {
        Ahead ahead;
        if (k + 1 < count) ahead.Start([&, k] { decode(k + 1, strips[(k + 1) % 2]); });
        use(strips[k % 2], first(k), rowsOf(k));
        ahead.Finish();
    }
}

void ExrWriteStrips(Imf::MultiPartOutputFile& out, const ExrKept& kept, const BMM_Color_64* pixels,
                    const Imf::PixelType (&types)[4], bool withAlpha, int threads) {
    const std::unique_ptr<ByteSource> source = MemorySource(kept.fileBytes.data(), kept.fileBytes.size());
    ExrSourceStream stream(*source);
    const Imf::Header& h = kept.headers[0];
    const ExrLevel& level = kept.levels[0];
    Imf::MultiPartInputFile in(
        stream, ExrLibraryThreads(RowBytes(level), static_cast<ExrCompression>(h.compression()), threads), false);
    Imf::InputPart input(in, 0);
    Imf::OutputPart output(out, 0);
    const size_t width = static_cast<size_t>(level.maxX - level.minX + 1);
    // made[k % 2]: the planes made for strip k, beside strips[k % 2] as ExrEachStrip holds them.
    std::vector<ExrPlane> made[2];
    size_t patched = 0;
    // Patched on a few threads beside the library's encoding of the strip before: a thread for every
    // core started for every strip (hundreds of strips) costs more than it saves.
    const int patchers = std::min(threads, kStripPatchers);
    const auto patch = [&](std::vector<ExrPlane>& strip, size_t first, size_t) {
        ExrPatchRows(kept.rgba, kept.prefix, strip, made[patched++ % 2], pixels + first * width, types, withAlpha,
                     patchers);
    };
    size_t written = 0;
    ExrEachStrip(input, level, h.compression(), threads, {}, h.lineOrder() == Imf::DECREASING_Y, patch,
                 [&](std::vector<ExrPlane>& strip, size_t first, size_t rows) {
                     const std::vector<ExrPlane>& ours = made[written++ % 2];
                     Imf::FrameBuffer fb;
                     const int y0 = level.minY + static_cast<int>(first);
                     for (const ExrPlane& plane : strip)
                         if (std::none_of(ours.begin(), ours.end(),
                                          [&](const ExrPlane& m) { return m.name == plane.name; }))
                             AddSlice(fb, level, y0, plane);
                     for (const ExrPlane& plane : ours) AddSlice(fb, level, y0, plane);
                     output.setFrameBuffer(fb);
                     output.writePixels(static_cast<int>(rows));
                 });
}
