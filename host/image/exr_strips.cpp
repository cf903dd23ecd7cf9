#include "exr_strips.h"

#include "exr_colour.h"
#include "exr_stream.h"

#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfMultiPartInputFile.h>

#include <algorithm>

namespace {

constexpr size_t kStripBytes = size_t{32} << 20;

size_t RowBytes(const ExrLevel& level) {
    size_t rowBytes = 0;
    for (const ExrPlane& plane : level.planes) rowBytes += plane.width * ExrSampleBytes(plane.type);
    return std::max<size_t>(1, rowBytes);
}

// Enough chunks for every thread twice over, within a strip of about 32 MiB.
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
    const size_t fit = std::max<size_t>(1, 3 * kStripBytes / 2 / (4 * chunkBytes));
    return static_cast<int>(std::min(fit, static_cast<size_t>(std::max(1, threads))));
}

bool ExrStreamable(const ExrFile& file, size_t part) {
    if (file.multiPart || file.parts.size() != 1 || part != 0) return false;
    const ExrHeader& h = file.parts[0].header;
    if (h.tiled || ExrLossy(h.compression)) return false;
    return std::all_of(h.channels.begin(), h.channels.end(),
                       [](const ExrChannel& c) { return c.xSampling == 1 && c.ySampling == 1; });
}

void ExrEachStrip(Imf::InputPart& input, const ExrLevel& level, Imf::Compression compression, int threads,
                  const std::vector<bool>& wanted, bool decreasing,
                  const std::function<void(std::vector<ExrPlane>&, size_t, size_t)>& use) {
    const size_t height = static_cast<size_t>(level.maxY - level.minY + 1);
    const size_t rows = StripRows(level, compression, threads);
    std::vector<ExrPlane> strip;
    for (size_t done = 0; done < height;) {
        const size_t n = std::min(rows, height - done);
        const size_t first = decreasing ? height - done - n : done;  // rows from the window's top
        ShapeStrip(level, n, wanted, strip);
        const int y0 = level.minY + static_cast<int>(first);
        Imf::FrameBuffer fb;
        for (const ExrPlane& plane : strip)
            if (!plane.samples.empty()) AddSlice(fb, level, y0, plane);
        input.setFrameBuffer(fb);
        input.readPixels(y0, y0 + static_cast<int>(n) - 1);
        use(strip, first, n);
        done += n;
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
    std::vector<ExrPlane> made;
    ExrEachStrip(input, level, h.compression(), threads, {}, h.lineOrder() == Imf::DECREASING_Y,
                 [&](std::vector<ExrPlane>& strip, size_t first, size_t rows) {
                     ExrPatchRows(kept.rgba, kept.prefix, strip, made, pixels + first * width, types, withAlpha,
                                  threads);
                     Imf::FrameBuffer fb;
                     const int y0 = level.minY + static_cast<int>(first);
                     for (const ExrPlane& plane : strip)
                         if (std::none_of(made.begin(), made.end(),
                                          [&](const ExrPlane& m) { return m.name == plane.name; }))
                             AddSlice(fb, level, y0, plane);
                     for (const ExrPlane& plane : made) AddSlice(fb, level, y0, plane);
                     output.setFrameBuffer(fb);
                     output.writePixels(static_cast<int>(rows));
                 });
}
