// OpenEXR writing through the library: the kept file again, every part, channel and attribute as it
// was, with the filtered layer's colour replaced; or a new RGBA file for a frame from another format.
#include "colour.h"
#include "exr_chunks.h"
#include "exr_colour.h"
#include "exr_kept.h"
#include "exr_stream.h"
#include "exr_strips.h"
#include "texts.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfTiledInputPart.h>
#include <OpenEXR/ImfTiledOutputPart.h>

#include <algorithm>
#include <new>

namespace {

Imf::Compression LibraryCompression(ExrCompression c) { return static_cast<Imf::Compression>(static_cast<int>(c)); }
Imf::PixelType LibraryType(ExrPixel p) { return p == ExrPixel::Half ? Imf::HALF : Imf::FLOAT; }

// zlib's level for the chunks written again with ZIP or ZIPS (a level is not stored in the file): the
// fastest, whose files are a few percent larger than the library's default level's.
constexpr int kZipLevel = 1;

void ChooseZipLevel(Imf::Header& h) { h.zipCompressionLevel() = kZipLevel; }

// Level l's frame buffer: the colour planes made for it, every other channel as kept.
Imf::FrameBuffer LevelBuffer(const ExrKept& kept, const ExrColourPlanes& colour, size_t l) {
    const ExrLevel& level = kept.levels[l];
    // The slices point into the planes themselves: never into a copy.
    static const std::vector<ExrPlane> none;
    const std::vector<ExrPlane>& made = colour.levels.size() > l ? colour.levels[l] : none;
    Imf::FrameBuffer fb;
    for (const ExrPlane& plane : level.planes)
        if (std::none_of(made.begin(), made.end(), [&](const ExrPlane& m) { return m.name == plane.name; }))
            ExrAddSlice(fb, level, plane);
    for (const ExrPlane& plane : made) ExrAddSlice(fb, level, plane);
    return fb;
}

void WriteFilteredPart(Imf::MultiPartOutputFile& out, const ExrKept& kept, const ExrColourPlanes& colour) {
    const int part = static_cast<int>(kept.part);
    if (!kept.headers[kept.part].hasTileDescription()) {
        Imf::OutputPart output(out, part);
        output.setFrameBuffer(LevelBuffer(kept, colour, 0));
        output.writePixels(kept.levels[0].maxY - kept.levels[0].minY + 1);
        return;
    }
    Imf::TiledOutputPart output(out, part);
    for (size_t l = 0; l < kept.levels.size(); ++l) {
        const int lx = kept.levels[l].levelX, ly = kept.levels[l].levelY;
        output.setFrameBuffer(LevelBuffer(kept, colour, l));
        output.writeTiles(0, output.numXTiles(lx) - 1, 0, output.numYTiles(ly) - 1, lx, ly);
    }
}

// Parts of the file, chunk for chunk as stored: the others, and the filtered one too when asked.
void CopyParts(Imf::MultiPartOutputFile& out, const ExrKept& kept, bool filteredToo, int threads) {
    const std::unique_ptr<ByteSource> source = MemorySource(kept.fileBytes.data(), kept.fileBytes.size());
    ExrSourceStream stream(*source);
    Imf::MultiPartInputFile in(stream, threads, false);
    for (int p = 0; p < in.parts(); ++p) {
        if (p == static_cast<int>(kept.part) && !filteredToo) continue;
        if (kept.headers[p].hasTileDescription()) {
            Imf::TiledInputPart input(in, p);
            Imf::TiledOutputPart(out, p).copyPixels(input);
        } else {
            Imf::InputPart input(in, p);
            Imf::OutputPart(out, p).copyPixels(input);
        }
    }
}

bool AnyTransparent(const BMM_Color_64* pixels, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (pixels[i].a != 65535) return true;
    return false;
}

// The colour channels' types as written; whether an alpha channel is added.
bool ChooseTypes(const ExrKept& kept, const WriteJob& job, const WriteOptions& options, Imf::PixelType (&types)[4]) {
    const std::vector<ExrPlane>& planes = kept.levels[0].planes;
    for (int k = 0; k < 4; ++k)
        types[k] = options.exrPixelForced ? LibraryType(options.exrPixel)
                                          : planes[kept.rgba[k] >= 0 ? kept.rgba[k] : kept.rgba[0]].type;
    return kept.rgba[3] < 0 && AnyTransparent(job.pixels, size_t{job.width} * job.height);
}

// Chunk by chunk when the part's channels stay as they are: every type kept, no alpha added.
bool ChunksFit(const ExrKept& kept, const WriteJob& job, const WriteOptions& options) {
    if (!kept.chunked || kept.levels.empty() || kept.levels[0].planes.empty()) return false;
    Imf::PixelType types[4];
    if (ChooseTypes(kept, job, options, types)) return false;
    for (int k = 0; k < 4; ++k)
        if (kept.rgba[k] >= 0 && kept.levels[0].planes[kept.rgba[k]].type != types[k]) return false;
    return true;
}

bool WriteKept(ExrSinkStream& stream, const WriteJob& job, const WriteOptions& options, ExrKept& kept) {
    if (kept.levels.empty() || kept.levels[0].planes.empty()) return false;
    ExrReadKeptHeaders(kept);
    std::vector<Imf::Header> headers = kept.headers;
    Imf::Header& h = headers[kept.part];
    ChooseZipLevel(h);
    const std::vector<ExrPlane>& planes = kept.levels[0].planes;
    Imf::PixelType types[4];
    const bool addAlpha = ChooseTypes(kept, job, options, types);
    if (addAlpha) {
        h.channels().insert(kept.prefix + "A", Imf::Channel(types[3]));
        if (job.notes) job.notes->push_back("alpha added: a filter made some pixels less than opaque");
    }
    const char* suffix[4] = {"R", "G", "B", "A"};
    for (int k = 0; k < 4; ++k)
        if (Imf::Channel* c = h.channels().findChannel(kept.prefix + suffix[k])) c->type = types[k];
    const int threads = ExrThreads(options.threads);
    if (kept.streamed) {
        size_t rowBytes = 0;
        for (auto c = h.channels().begin(); c != h.channels().end(); ++c)
            rowBytes += ExrSampleBytes(c.channel().type) * job.width;
        const int writers = ExrLibraryThreads(rowBytes, static_cast<ExrCompression>(h.compression()), threads);
        Imf::MultiPartOutputFile out(stream, headers.data(), 1, false, writers);
        ExrWriteStrips(out, kept, job.pixels, types, kept.rgba[3] >= 0 || addAlpha, threads);
        return true;
    }
    const ExrColourPlanes colour = ExrMakeColour(kept, job.pixels, types, kept.rgba[3] >= 0 || addAlpha, threads);
    bool typesKept = true;
    for (int k = 0; k < 4; ++k) typesKept &= kept.rgba[k] < 0 || planes[kept.rgba[k]].type == types[k];
    const bool asStored = !colour.changed && typesKept && !addAlpha && !kept.fileBytes.empty();
    Imf::MultiPartOutputFile out(stream, headers.data(), static_cast<int>(headers.size()), false, threads);
    if (!asStored) WriteFilteredPart(out, kept, colour);
    if (!kept.fileBytes.empty()) CopyParts(out, kept, asStored, threads);
    return true;
}

// A frame from another format: RGBA in the pixel type and compression asked for, in strips.
bool WriteFresh(ExrSinkStream& stream, const WriteJob& job, const WriteOptions& options) {
    const int width = static_cast<int>(job.width), height = static_cast<int>(job.height);
    Imf::Header h(width, height);
    h.setType(Imf::SCANLINEIMAGE);
    h.compression() = LibraryCompression(options.exrCompression);
    ChooseZipLevel(h);
    const Imf::PixelType type = LibraryType(options.exrPixel);
    for (const char* name : {"R", "G", "B", "A"}) h.channels().insert(name, Imf::Channel(type));
    Imf::MultiPartOutputFile out(stream, &h, 1, false, ExrThreads(options.threads));
    Imf::OutputPart output(out, 0);
    constexpr int kStrip = 256;
    // The library stores slices of the file's own type: samples made in it, four a pixel, interleaved.
    const size_t bytes = ExrSampleBytes(type), pixelBytes = 4 * bytes;
    std::vector<uint8_t> strip(size_t{job.width} * kStrip * pixelBytes);
    for (int y0 = 0; y0 < height; y0 += kStrip) {
        const int rows = std::min(kStrip, height - y0);
        for (size_t i = 0, n = size_t{job.width} * rows; i < n; ++i) {
            const BMM_Color_64& p = job.pixels[size_t{job.width} * y0 + i];
            float v[4] = {p.r / 65535.0f, p.g / 65535.0f, p.b / 65535.0f, p.a / 65535.0f};
            for (int k = 0; k < 3; ++k) {
                if (job.transfer == Transfer::DecodeSrgb) v[k] = SrgbToLinear(v[k]);
                if (job.alpha == AlphaChange::Premultiply) v[k] *= v[3];
            }
            for (int k = 0; k < 4; ++k) ExrStoreSample(type, v[k], &strip[i * pixelBytes + k * bytes]);
        }
        Imf::FrameBuffer fb;
        const Imath::Box2i window(Imath::V2i(0, y0), Imath::V2i(width - 1, y0 + rows - 1));
        for (int k = 0; k < 4; ++k)
            fb.insert(std::string(1, "RGBA"[k]),
                      Imf::Slice::Make(type, strip.data() + k * bytes, window, pixelBytes, pixelBytes * job.width));
        output.setFrameBuffer(fb);
        output.writePixels(rows);
    }
    return true;
}

}  // namespace

bool ExrWriteModule(ByteSink& sink, const WriteJob& job, const WriteOptions& options, std::string& error) {
    if (job.width == 0 || job.height == 0 || job.width > kMaxImageSide || job.height > kMaxImageSide) {
        error = "cannot write a frame of " + SizeText(job.width, job.height) + " pixels";
        return false;
    }
    auto* kept = dynamic_cast<ExrKept*>(job.kept);
    if (kept &&
        (kept->levels.empty() || kept->levels[0].maxX - kept->levels[0].minX + 1 != static_cast<int>(job.width) ||
         kept->levels[0].maxY - kept->levels[0].minY + 1 != static_cast<int>(job.height)))
        kept = nullptr;  // not this frame's file: a new one
    ExrSinkStream stream(sink);
    try {
        if (kept && ChunksFit(*kept, job, options)) {
            bool attempted = false;
            if (ExrWriteChunks(sink, *kept, job.pixels, ExrThreads(options.threads), kZipLevel, attempted, error))
                return true;
            if (attempted) return false;
            // A header the core cannot write: the library's writer takes the file as it takes others.
            error.clear();
        }
        // The output file's destructor writes its offset tables: the stream says whether that worked.
        const bool ok = kept ? WriteKept(stream, job, options, *kept) : WriteFresh(stream, job, options);
        if (ok && !stream.failed()) return true;
        error = kCannotWriteText;
    } catch (const std::bad_alloc&) {
        error = NoMemoryFor(job.width, job.height);
    } catch (const std::exception& e) {
        error = stream.failed() ? kCannotWriteText : "cannot write OpenEXR: " + ExrLibraryText(e.what());
    }
    return false;
}
