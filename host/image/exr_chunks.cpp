#include "exr_chunks.h"

#include "exr_colour.h"
#include "exr_core.h"
#include "task_pool.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Chunks in flight at once while writing stay within this many bytes, each taking about five times
// its decoded size (the core's inflated, scratch and compressed buffers, the file's bytes, the result).
constexpr size_t kInFlightBytes = size_t{160} << 20;

// The first fault of a batch of chunks; the chunks after it are skipped.
class FirstError {
public:
    bool Any() const { return failed_.load(); }
    void Set(const std::string& error) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!failed_.exchange(true)) error_ = error;
    }
    bool Take(std::string& error) {
        if (!failed_) return false;
        error = error_;
        return true;
    }

private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::string error_;
};

// The level's geometry in chunks, and where each of the core's channels is among the planes.
struct Layout {
    size_t width = 0, height = 0, lines = 1, count = 0;
    std::vector<size_t> plane;  // the core's channel c is planes[plane[c]]
    std::vector<size_t> core;   // and plane p is the core's channel core[p]
};

bool Lay(const ExrKept& kept, const ExrCoreInput& input, Layout& layout, std::string& error) {
    const ExrLevel& level = kept.levels[0];
    layout.width = static_cast<size_t>(level.maxX - level.minX + 1);
    layout.height = static_cast<size_t>(level.maxY - level.minY + 1);
    int32_t lines = 1;
    if (exr_get_scanlines_per_chunk(input.Context(), 0, &lines) != EXR_ERR_SUCCESS || lines < 1) lines = 1;
    layout.lines = static_cast<size_t>(lines);
    layout.count = kept.chunks.size();
    const std::vector<std::string> names = input.ChannelNames();
    layout.plane.clear();
    for (const std::string& name : names) {
        const auto at = std::find_if(level.planes.begin(), level.planes.end(),
                                     [&](const ExrPlane& p) { return p.name == name; });
        if (at == level.planes.end()) break;
        layout.plane.push_back(static_cast<size_t>(at - level.planes.begin()));
    }
    layout.core.assign(level.planes.size(), 0);
    for (size_t c = 0; c < layout.plane.size(); ++c) layout.core[layout.plane[c]] = c;
    if (layout.plane.size() == level.planes.size() && names.size() == level.planes.size() &&
        layout.count == (layout.height + layout.lines - 1) / layout.lines)
        return true;
    error = "damaged OpenEXR file: its channels or chunks are not what its header says";
    return false;
}

// Planes of one chunk's rows, shaped like the level's; samples only for the channels wanted.
void Shape(const ExrLevel& level, size_t rows, const std::vector<bool>& wanted, std::vector<ExrPlane>& planes) {
    planes.resize(level.planes.size());
    for (size_t c = 0; c < planes.size(); ++c) {
        planes[c].name = level.planes[c].name;
        planes[c].type = level.planes[c].type;
        planes[c].width = level.planes[c].width;
        planes[c].height = rows;
        const bool used = wanted.empty() || wanted[c];
        planes[c].samples.resize(used ? planes[c].width * rows * ExrSampleBytes(planes[c].type) : 0);
    }
}

// The core's channels over planes, from sample `at` on.
std::vector<ExrChunkChannel> Over(const Layout& layout, std::vector<ExrPlane>& planes, size_t at) {
    std::vector<ExrChunkChannel> to(layout.plane.size());
    for (size_t c = 0; c < to.size(); ++c) {
        ExrPlane& plane = planes[layout.plane[c]];
        const size_t bytes = ExrSampleBytes(plane.type);
        if (!plane.samples.empty()) to[c] = {plane.samples.data() + at * bytes, plane.width * bytes};
    }
    return to;
}

// A chunk's rows: the kept planes (whole) or its own (decoded now).
struct ChunkRows {
    size_t first = 0, rows = 0, at = 0;
    std::vector<ExrPlane> own;
    std::vector<ExrPlane>* planes = nullptr;
};

// Chunk i's rows among the kept planes, when they hold samples, else in planes of its own, which it
// then needs decoded into: the return.
bool Place(ExrKept& kept, const Layout& layout, size_t i, const std::vector<bool>& wanted, ChunkRows& chunk) {
    std::vector<ExrPlane>& whole = kept.levels[0].planes;
    chunk.first = i * layout.lines;
    chunk.rows = std::min(layout.lines, layout.height - chunk.first);
    if (!whole.empty() && !whole[0].samples.empty()) {
        chunk.planes = &whole;
        chunk.at = chunk.first * layout.width;
        return false;
    }
    Shape(kept.levels[0], chunk.rows, wanted, chunk.own);
    chunk.planes = &chunk.own;
    chunk.at = 0;
    return true;
}

bool Decode(const ExrCoreInput& input, const Layout& layout, size_t i, ChunkRows& chunk, std::string& error) {
    const std::vector<ExrChunkChannel> to = Over(layout, *chunk.planes, chunk.at);
    return input.Decode(static_cast<int>(i), to.data(), error);
}

size_t ChunkBytes(const ExrKept& kept, const Layout& layout) {
    size_t bytes = 0;
    for (const ExrPlane& plane : kept.levels[0].planes) bytes += plane.width * ExrSampleBytes(plane.type);
    return std::max<size_t>(1, bytes * layout.lines);
}

// Chunk i written again: as stored (asStored) where the filter left every pixel as it was given, else
// encoded into packed from the kept planes or from the chunk inflated once more.
bool Redo(ExrKept& kept, const ExrCoreInput& input, const ExrCoreOutput& output, const Layout& layout, size_t i,
          const BMM_Color_64* pixels, bool& asStored, ExrBytes& packed, std::string& error) {
    const size_t first = i * layout.lines, rows = std::min(layout.lines, layout.height - first);
    const BMM_Color_64* from = pixels + first * layout.width;
    std::vector<ExrPlane>& whole = kept.levels[0].planes;
    ExrRows rgba[4];
    if (!whole.empty() && !whole[0].samples.empty()) {
        for (int k = 0; k < 4; ++k)
            if (kept.rgba[k] >= 0) {
                ExrPlane& plane = whole[kept.rgba[k]];
                const size_t line = plane.width * ExrSampleBytes(plane.type);
                rgba[k] = {plane.samples.data() + first * line, line, plane.type};
            }
        asStored = !ExrPatchInPlace(rgba, layout.width, rows, from);
        if (asStored) return true;
        const std::vector<ExrChunkChannel> planes = Over(layout, whole, first * layout.width);
        return output.Encode(static_cast<int>(i), planes.data(), packed, error);
    }
    ExrRawChunk raw;
    if (!input.DecodeRaw(static_cast<int>(i), raw, error)) return false;
    for (int k = 0; k < 4; ++k)
        if (kept.rgba[k] >= 0)
            rgba[k] = {raw.data + raw.offsets[layout.core[kept.rgba[k]]], raw.lineBytes, whole[kept.rgba[k]].type};
    asStored = !ExrPatchInPlace(rgba, layout.width, rows, from);
    return asStored || output.EncodeRaw(static_cast<int>(i), raw.data, raw.size, packed, error);
}

}  // namespace

bool ExrChunkable(const ExrFile& file, size_t part) {
    if (file.multiPart || file.parts.size() != 1 || part != 0) return false;
    const ExrHeader& h = file.parts[0].header;
    if (h.tiled || h.lineOrder != 0 || ExrLossy(h.compression)) return false;
    return std::all_of(h.channels.begin(), h.channels.end(),
                       [](const ExrChannel& c) { return c.xSampling == 1 && c.ySampling == 1; });
}

bool ExrReadChunks(ExrKept& kept, int threads, const std::vector<bool>& wanted, const ExrRowsWork& use,
                   std::string& error) {
    ExrCoreInput input;
    Layout layout;
    if (!input.Open(kept.fileBytes.data(), kept.fileBytes.size(), error) || !Lay(kept, input, layout, error))
        return false;
    const size_t fit = std::max<size_t>(1, kInFlightBytes / (5 * ChunkBytes(kept, layout)));
    const auto width = static_cast<unsigned>(std::min<size_t>(fit, static_cast<size_t>(std::max(1, threads))));
    FirstError fault;
    TaskPool::Shared().ForEach(layout.count, width, [&](size_t i) {
        if (fault.Any()) return;
        ChunkRows chunk;
        std::string e;
        Place(kept, layout, i, wanted, chunk);
        if (!Decode(input, layout, i, chunk, e)) return fault.Set(e);
        use(*chunk.planes, chunk.at, chunk.first, chunk.rows);
    });
    return !fault.Take(error);
}

bool ExrWriteChunks(ByteSink& sink, ExrKept& kept, const BMM_Color_64* pixels, int threads, int zipLevel,
                    bool& attempted, std::string& error) {
    attempted = false;
    ExrCoreInput input;
    Layout layout;
    if (!input.Open(kept.fileBytes.data(), kept.fileBytes.size(), error) || !Lay(kept, input, layout, error))
        return false;
    ExrCoreOutput output(sink);
    if (!output.Start(input, zipLevel, error)) {
        attempted = output.Wrote();
        return false;
    }
    attempted = true;
    const size_t fit = std::max<size_t>(1, kInFlightBytes / (5 * ChunkBytes(kept, layout)));
    const auto width = static_cast<unsigned>(std::min<size_t>(fit, static_cast<size_t>(std::max(1, threads))));
    // Each slot: a chunk encoded again, or none (the chunk as stored).
    struct Slot {
        bool asStored = false;
        ExrBytes packed;
    };
    std::vector<Slot> slots(size_t{width} + 2);
    FirstError fault;
    const auto produce = [&](size_t i) {
        if (fault.Any()) return;
        Slot& slot = slots[i % slots.size()];
        std::string e;
        if (!Redo(kept, input, output, layout, i, pixels, slot.asStored, slot.packed, e)) fault.Set(e);
    };
    const auto consume = [&](size_t i) {
        if (fault.Any()) return false;
        const Slot& slot = slots[i % slots.size()];
        const ExrChunk& stored = kept.chunks[i];
        return slot.asStored ? output.Put(static_cast<int>(i), kept.fileBytes.data() + stored.dataOffset,
                                          stored.dataSize, error)
                             : output.Put(static_cast<int>(i), slot.packed.data(), slot.packed.size(), error);
    };
    if (TaskPool::Shared().Ordered(layout.count, width, slots.size(), produce, consume))
        return output.Finish(error);
    fault.Take(error);
    return false;
}
