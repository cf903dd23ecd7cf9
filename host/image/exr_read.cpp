// OpenEXR frames and id maps through the library, once our checks have passed the whole file: the
// filtered part's every channel and level kept in its own pixel type, the frame made from its layer.
#include "exr_chunks.h"
#include "exr_kept.h"
#include "exr_layers.h"
#include "exr_stream.h"
#include "exr_strips.h"
#include "texts.h"

#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfTiledInputPart.h>

#include <new>

namespace {

// Each index in used points into this header's own channels, so a channel must be checked against
// the header of the part it was found in. A negative index stands for a channel that is absent and
// is skipped, which lets callers pass all four of rgba without testing them first.
bool FullResolution(const ExrHeader& h, std::initializer_list<int> used, std::string& error) {
    for (int c : used)
        if (c >= 0 && (h.channels[c].xSampling != 1 || h.channels[c].ySampling != 1)) {
            error = "channel " + h.channels[c].name + " is subsampled; only full-resolution channels are supported";
            return false;
        }
    return true;
}

ExrPlane MakePlane(const ExrChannel& c, const ExrLevel& level, bool withSamples) {
    ExrPlane plane;
    plane.name = c.name;
    plane.type = static_cast<Imf::PixelType>(c.type);
    plane.xSampling = c.xSampling;
    plane.ySampling = c.ySampling;
    // The window's bounds are inclusive, hence the + 1: minX -2 and maxX 5 make 8 samples, or 4
    // when xSampling is 2.
    plane.width = static_cast<size_t>(level.maxX - level.minX + 1) / static_cast<size_t>(c.xSampling);
    plane.height = static_cast<size_t>(level.maxY - level.minY + 1) / static_cast<size_t>(c.ySampling);
    // Without samples the plane only describes its channel: name, type and size are set and the
    // buffer stays empty. That is what the streamed routes put in the kept level.
    if (withSamples) plane.samples.resize(plane.width * plane.height * ExrSampleBytes(plane.type));
    return plane;
}

ExrLevel MakeLevel(const ExrHeader& h, int lx, int ly, const Imath::Box2i& window, int only, bool withSamples = true) {
    ExrLevel level;
    level.levelX = lx;
    level.levelY = ly;
    level.minX = window.min.x;
    level.minY = window.min.y;
    level.maxX = window.max.x;
    level.maxY = window.max.y;
    // With only negative, planes follow the header's channels one for one, and the rest of the
    // code counts on it by using a channel index as a plane index. With a single channel asked
    // for, its plane is at index 0 whatever its number in the header.
    for (size_t c = 0; c < h.channels.size(); ++c)
        if (only < 0 || static_cast<int>(c) == only)
            level.planes.push_back(MakePlane(h.channels[c], level, withSamples));
    return level;
}

// Every level of a part (only: one channel of level 0), decoded by the library into planes.
void DecodePart(Imf::MultiPartInputFile& in, const ExrHeader& h, int part, int only, std::vector<ExrLevel>& levels) {
    if (!h.tiled) {
        Imf::InputPart input(in, part);
        // The level goes into the result before the slices are made, so that the library writes
        // into the planes the caller gets and nothing is copied afterwards.
        levels.push_back(MakeLevel(h, 0, 0, input.header().dataWindow(), only));
        Imf::FrameBuffer fb;
        for (ExrPlane& plane : levels.back().planes) ExrAddSlice(fb, levels.back(), plane);
        input.setFrameBuffer(fb);
        input.readPixels(levels.back().minY, levels.back().maxY);
        return;
    }
    Imf::TiledInputPart input(in, part);
    for (int ly = 0; ly < input.numYLevels(); ++ly)
        for (int lx = 0; lx < input.numXLevels(); ++lx) {
            // Not every pair of level numbers exists: a mipmapped part has only those with lx
            // equal to ly, a ripmapped one has them all. Level 0, 0 comes first in these loops, so
            // levels[0] is the full-resolution one that the frame and the ids are taken from.
            if (!input.isValidLevel(lx, ly) || (only >= 0 && (lx || ly))) continue;
            levels.push_back(MakeLevel(h, lx, ly, input.dataWindowForLevel(lx, ly), only));
            Imf::FrameBuffer fb;
            for (ExrPlane& plane : levels.back().planes) ExrAddSlice(fb, levels.back(), plane);
            input.setFrameBuffer(fb);
            // The library takes the last tile's index, not a count, hence the - 1 on both axes.
            input.readTiles(0, input.numXTiles(lx) - 1, 0, input.numYTiles(ly) - 1, lx, ly);
        }
}

// Samples [from, from + n) of a plane into every stride-th of out.
template <typename T>
void ConvertRange(const ExrPlane& plane, T* out, size_t stride, uint32_t highest, size_t from, size_t n) {
    // The same index i serves both sides: sample i is read and out[i * stride] is written. A
    // caller whose plane starts at another row than its target has to shift out to make up for it.
    const size_t bytes = ExrSampleBytes(plane.type);
    for (size_t i = from; i < from + n; ++i) {
        const uint8_t* sample = plane.samples.data() + i * bytes;
        // Stride 4 with the full 16-bit range marks a colour channel of the frame, whose value is
        // scaled by ExrFrameSample. Id passes come with stride 1 and go on below, where the number
        // itself is kept.
        if (highest == 65535 && stride == 4) {
            out[i * stride] = static_cast<T>(ExrFrameSample(plane.type, sample));
            continue;
        }
        const float v = ExrSampleValue(plane.type, sample);
        // Written as !(v > 0) so that NaN gives 0 along with negatives. Both ends are settled
        // before the cast, since casting a float outside the integer's range is undefined. The
        // rest is rounded to the nearest: 6.7 gives 7, and 300 with highest 255 gives 255.
        out[i * stride] = static_cast<T>(!(v > 0)                           ? 0
                                         : v >= static_cast<float>(highest) ? highest
                                                                            : static_cast<uint32_t>(v + 0.5f));
    }
}

// Pieces cover separate index ranges and so write separate elements of out, which needs no lock.
// highest must fit T, or the last cast in ConvertRange would drop the upper bits.
template <typename T>
void Convert(const ExrPlane& plane, T* out, size_t stride, uint32_t highest, int threads) {
    ExrInPieces(plane.width * plane.height, threads,
                [&](size_t begin, size_t end) { ConvertRange(plane, out, stride, highest, begin, end - begin); });
}

// Where the id passes come from: the colour part's channel, else a channel of another part of the same window.
struct PassSource {
    // Both stay -1 until a pass is found; part < 0 is the test for "no pass" everywhere. channel
    // counts within that part's header, not the colour part's.
    int part = -1, channel = -1;
};

// True with source left as it was means that no pass was found, which is not an error here; the
// caller decides what that means. False comes only from a failed lookup in the colour part.
bool FindIds(const ExrFile& file, size_t colourPart, const char* pass, const std::string& named, PassSource& source,
             std::string& error) {
    int c = -1;
    if (!ExrFindPass(file.parts[colourPart].header, pass, named, c, error)) return false;
    if (c >= 0) {
        source = {static_cast<int>(colourPart), c};
        return true;
    }
    const ExrHeader& h = file.parts[colourPart].header;
    // A channel asked for by name is looked for in the colour part alone; the other parts are
    // searched only when no name was given, and the first match in file order wins.
    for (size_t p = 0; p < file.parts.size() && named.empty(); ++p) {
        const ExrHeader& other = file.parts[p].header;
        // Ids are written index for index beside the frame's pixels, so a part of another width or
        // height cannot serve.
        if (p == colourPart || other.Width() != h.Width() || other.Height() != h.Height()) continue;
        // A failed lookup in some other part only rules that part out, so its message is dropped
        // and the search goes on.
        std::string ignored;
        if (ExrFindPass(other, pass, "", c, ignored) && c >= 0) {
            source = {static_cast<int>(p), c};
            return true;
        }
    }
    return true;
}

// All that is decided from the headers, before any sample is decoded. The layer's rgba indexes the
// channels of part layer.part, while each id pass carries its own part.
struct Plan {
    ExrFile file;
    ExrLayerChoice layer;
    PassSource objectIds, materialIds;
};

// The order matters: parsing fills the file, the layer is chosen from it, and the id passes are
// looked for starting from the layer's part.
bool PlanFrame(const ByteSource& source, const ReadRequest& request, Plan& plan, std::string& error) {
    if (!ExrParse(source, plan.file, error) || !ExrChooseLayer(plan.file, request.layer, plan.layer, error))
        return false;
    // A channel given by name is looked up even if its pass is not requested, so a lookup that
    // fails still stops the read.
    if ((request.objectIds || !request.objectIdChannel.empty()) &&
        !FindIds(plan.file, plan.layer.part, "IndexOB", request.objectIdChannel, plan.objectIds, error))
        return false;
    if ((request.materialIds || !request.materialIdChannel.empty()) &&
        !FindIds(plan.file, plan.layer.part, "IndexMA", request.materialIdChannel, plan.materialIds, error))
        return false;
    // Cleared only after the lookup. From here on part < 0 covers both "not wanted" and "not
    // found", and the later steps need just that one test.
    if (!request.objectIds) plan.objectIds = {};
    if (!request.materialIds) plan.materialIds = {};
    const ExrHeader& h = plan.file.parts[plan.layer.part].header;
    const int* c = plan.layer.rgba;
    // With no pass the colour part's header stands in. It is only there to have something to refer
    // to: the channel is then -1, and FullResolution skips it.
    const ExrHeader& oh = plan.objectIds.part >= 0 ? plan.file.parts[plan.objectIds.part].header : h;
    const ExrHeader& mh = plan.materialIds.part >= 0 ? plan.file.parts[plan.materialIds.part].header : h;
    return FullResolution(h, {c[0], c[1], c[2], c[3]}, error) && FullResolution(oh, {plan.objectIds.channel}, error) &&
           FullResolution(mh, {plan.materialIds.channel}, error);
}

// Works from the plan alone, so info is already filled in when the decoding that follows fails.
void Describe(const Plan& plan, ImageInfo& info) {
    const ExrHeader& h = plan.file.parts[plan.layer.part].header;
    info = ImageInfo{};
    info.format = ImageFormat::Exr;
    info.width = h.Width();
    info.height = h.Height();
    info.pixel = ExrPixel::Half;
    // Only the channels the frame is made from count. Half colour with a float alpha is reported
    // as Float and 32 bits, while a float depth channel outside the layer changes nothing.
    for (int c : plan.layer.rgba)
        if (c >= 0 && h.channels[c].type != ExrType::Half) info.pixel = ExrPixel::Float;
    info.compression = h.compression;
    for (const ExrChannel& c : h.channels) info.channels.push_back(c.name);
    info.hasObjectIds = plan.objectIds.part >= 0;
    info.hasMaterialIds = plan.materialIds.part >= 0;
    info.layer = plan.layer.name;
    info.sceneLinear = true;
    info.bitsPerSample = info.pixel == ExrPixel::Half ? 16 : 32;
}

// One pass into the target's channel: from the kept planes, or decoded alone from another part.
template <typename T>
void Ids(Imf::MultiPartInputFile& in, const Plan& plan, const ExrKept& kept, const PassSource& pass, T* ids,
         uint32_t highest, int threads) {
    // The kept level has a plane for every channel, so the pass's channel number is its plane
    // number. Its samples must be there, which is why only DecodeWhole comes this way.
    if (pass.part == static_cast<int>(kept.part))
        return Convert(kept.levels[0].planes[pass.channel], ids, 1, highest, threads);
    std::vector<ExrLevel> levels;
    // Only the pass's channel is decoded, so its plane is the first and only one of the level.
    DecodePart(in, plan.file.parts[pass.part].header, pass.part, pass.channel, levels);
    Convert(levels[0].planes[0], ids, 1, highest, threads);
}

// An id pointer left null means that the pass is not to be written. Null pixels tell Decode that
// the targets have not been asked for yet.
struct Targets {
    BMM_Color_64* pixels = nullptr;
    uint16_t* objectIds = nullptr;
    uint8_t* materialIds = nullptr;
};

// The frame and its id passes straight from strips of the file: none of its samples are kept.
void DecodeStrips(Imf::MultiPartInputFile& in, const Plan& plan, ExrKept& kept, const Targets& to, int threads) {
    // Takes part 0 and reads the id channels from its strips, so it fits only files whose layer
    // and passes all lie in that part.
    const ExrHeader& h = plan.file.parts[0].header;
    Imf::InputPart input(in, 0);
    kept.levels.push_back(MakeLevel(h, 0, 0, input.header().dataWindow(), -1, false));
    // One flag per channel in header order. A channel used both for colour and for ids is simply
    // flagged twice, and the unflagged ones are never touched by the conversion below.
    std::vector<bool> wanted(h.channels.size());
    for (int c : kept.rgba)
        if (c >= 0) wanted[c] = true;
    if (to.objectIds) wanted[plan.objectIds.channel] = true;
    if (to.materialIds) wanted[plan.materialIds.channel] = true;
    const size_t width = h.Width();
    // Each strip converted on this thread while the library decodes the next one: threads started for
    // every strip (of a file this large, hundreds) would cost more than they save.
    ExrEachStrip(input, kept.levels[0], input.header().compression(), threads, wanted, false, nullptr,
                 [&](std::vector<ExrPlane>& strip, size_t first, size_t rows) {
                     // The strip's planes begin at its own first row, so reading starts at 0 and
                     // only the target is moved. With width 100, first 32 and 16 rows, 1600
                     // samples go to the target from index 3200.
                     const size_t at = first * width, n = rows * width;
                     for (int k = 0; k < 4; ++k)
                         if (kept.rgba[k] >= 0)
                             ConvertRange(strip[kept.rgba[k]], &to.pixels[at].r + k, 4, 65535, size_t{0}, n);
                     if (to.objectIds)
                         ConvertRange(strip[plan.objectIds.channel], to.objectIds + at, 1, 65535, size_t{0}, n);
                     // Material ids have 8 bits in the target, so larger ones are held at 255; an
                     // object id of 300 still fits its 16 bits.
                     if (to.materialIds)
                         ConvertRange(strip[plan.materialIds.channel], to.materialIds + at, 1, 255, size_t{0}, n);
                 });
}

// The frame and its id passes from the chunks of the file, each converted on the thread that decoded
// it while its rows are in the cache; the planes kept when they hold samples.
bool DecodeChunks(const Plan& plan, ExrKept& kept, const Targets& to, int threads, std::string& error) {
    const size_t width = plan.file.parts[0].header.Width();
    // Sized from the kept level, which therefore has to be in place, with or without samples,
    // before this is called.
    std::vector<bool> wanted(kept.levels[0].planes.size());
    for (int c : kept.rgba)
        if (c >= 0) wanted[c] = true;
    if (to.objectIds) wanted[plan.objectIds.channel] = true;
    if (to.materialIds) wanted[plan.materialIds.channel] = true;
    return ExrReadChunks(
        kept, threads, wanted,
        [&](const std::vector<ExrPlane>& planes, size_t at, size_t first, size_t rows) {
            // Pointers such that sample `at` of a plane lands on row `first` of the target.
                    const size_t base = first * width - at, n = rows * width;
            // ConvertRange adds at on both sides, so base + at comes to first * width. For width
            // 100 and first 32, a buffer holding just the chunk has at 0 and base 3200; a whole
            // plane has at 3200 and base 0. Adding k picks the colour component, and the stride of
            // 4 steps to the next pixel.
            for (int k = 0; k < 4; ++k)
                if (kept.rgba[k] >= 0) ConvertRange(planes[kept.rgba[k]], &to.pixels[base].r + k, 4, 65535, at, n);
            if (to.objectIds) ConvertRange(planes[plan.objectIds.channel], to.objectIds + base, 1, 65535, at, n);
            if (to.materialIds) ConvertRange(planes[plan.materialIds.channel], to.materialIds + base, 1, 255, at, n);
        },
        error);
}

// The frame from the planes of the whole part, which are kept.
void DecodeWhole(Imf::MultiPartInputFile& in, const Plan& plan, ExrKept& kept, const Targets& to, int threads) {
    const std::vector<ExrPlane>& planes = kept.levels[0].planes;
    // The four channels block by block: each block of the frame is written while it is in the cache.
    constexpr size_t kBlock = 16384;
    // The size comes from the first colour channel, so kept.rgba[0] must be a real index here; the
    // other three may be -1.
    ExrInPieces(planes[kept.rgba[0]].width * planes[kept.rgba[0]].height, threads, [&](size_t begin, size_t end) {
        // The last block is cut to what is left: a piece of 40000 samples is done as 16384, 16384
        // and 7232.
        for (size_t at = begin; at < end; at += kBlock)
            for (int k = 0; k < 4; ++k)
                if (kept.rgba[k] >= 0)
                    ConvertRange(planes[kept.rgba[k]], &to.pixels[0].r + k, 4, 65535, at, std::min(kBlock, end - at));
    });
    if (to.objectIds) Ids(in, plan, kept, plan.objectIds, to.objectIds, 65535, threads);
    if (to.materialIds) Ids(in, plan, kept, plan.materialIds, to.materialIds, 255, threads);
}

// The pixels are asked for first, with the frame's size; an id buffer is asked for only when the
// plan has that pass. A null from any of them is reported as lack of memory for the frame.
bool MakeTargets(const Plan& plan, FrameTarget& target, Targets& to, std::string& error) {
    const ExrHeader& h = plan.file.parts[plan.layer.part].header;
    const std::string noMemory = NoMemoryFor(h.Width(), h.Height());
    to.pixels = target.Pixels(h.Width(), h.Height());
    if (!to.pixels) return (error = noMemory, false);
    if (plan.objectIds.part >= 0 && !(to.objectIds = target.ObjectIds())) return (error = noMemory, false);
    if (plan.materialIds.part >= 0 && !(to.materialIds = target.MaterialIds())) return (error = noMemory, false);
    return true;
}

// The frame through the library's core, chunk by chunk; false, with nothing of it kept, where the
// core refuses the file.
bool ReadChunked(const ByteSource& source, const Plan& plan, ExrKept& kept, const Targets& to, int threads) {
    const ExrHeader& h = plan.file.parts[0].header;
    kept.fileBytes.resize(static_cast<size_t>(source.Size()));
    if (!source.ReadAt(0, kept.fileBytes.data(), kept.fileBytes.size())) return false;
    // No library file is open on this route, so the window comes from the parsed header.
    const Imath::Box2i window(Imath::V2i(h.dataWindow.minX, h.dataWindow.minY),
                              Imath::V2i(h.dataWindow.maxX, h.dataWindow.maxY));
    // A streamed frame keeps planes without samples, its rows going to the target only; otherwise
    // the planes are filled for keeping.
    kept.levels.push_back(MakeLevel(h, 0, 0, window, -1, !kept.streamed));
    // The refusal's text goes no further: Decode then turns to the library's own reader, whose
    // error is the one reported.
    std::string refused;
    if (DecodeChunks(plan, kept, to, threads, refused)) return true;
    // The level must go, because the route that follows adds its own and everything reads
    // levels[0].
    kept.levels.clear();
    return false;
}

// A layer with no alpha channel becomes fully opaque. The pixels must have been obtained by then,
// and this is the only writer of their alpha in that case.
void FillAlpha(const ExrKept& kept, const ExrHeader& h, const Targets& to) {
    if (kept.rgba[3] < 0)
        for (size_t i = 0, n = size_t{h.Width()} * h.Height(); i < n; ++i) to.pixels[i].a = 65535;
}

bool Decode(const ByteSource& source, const ReadRequest& request, const Plan& plan, FrameTarget& target, ExrKept& kept,
            std::string& error) {
    const ExrHeader& h = plan.file.parts[plan.layer.part].header;
    kept.multiPart = plan.file.multiPart;
    kept.part = plan.layer.part;
    kept.prefix = plan.layer.prefix;
    // The decoding functions read these choices from kept rather than from the plan, so they are
    // copied before any route is taken.
    std::copy(std::begin(plan.layer.rgba), std::end(plan.layer.rgba), kept.rgba);
    kept.streamed = ExrStreamable(plan.file, plan.layer.part);
    kept.chunked = ExrChunkable(plan.file, plan.layer.part);
    if (kept.chunked) kept.chunks = plan.file.parts[0].chunks;
    const int threads = ExrThreads(request.threads);
    Targets to;
    if (kept.chunked) {
        // This route converts while it decodes, so the frame must exist beforehand. If the core
        // then refuses the file, the same targets are written again by the library's route.
        if (!MakeTargets(plan, target, to, error)) return false;
        if (ReadChunked(source, plan, kept, to, threads)) return FillAlpha(kept, h, to), true;
    }
    // What the core refuses, the library's own reader judges, as it does every other file.
    kept.chunked = false;
    // Undoes what the first attempt left. The bytes have to be emptied too, since the choice of
    // stream below goes by whether there are any.
    kept.chunks.clear();
    kept.fileBytes = ExrBytes();
    // Files written again from their own bytes keep them, and are decoded from them.
    if (kept.streamed || plan.file.multiPart || ExrLossy(h.compression)) {
        kept.fileBytes.resize(static_cast<size_t>(source.Size()));
        if (!source.ReadAt(0, kept.fileBytes.data(), kept.fileBytes.size())) return (error = kCannotReadText, false);
    }
    const std::unique_ptr<ByteSource> bytes = MemorySource(kept.fileBytes.data(), kept.fileBytes.size());
    // The stream reads from the kept bytes if there are any, else from the source. The file reads
    // through the stream, and the stream through bytes, so the three must be declared in this
    // order to be destroyed in reverse. kept.fileBytes must not change size while they live.
    ExrSourceStream stream(kept.fileBytes.empty() ? source : *bytes);
    Imf::MultiPartInputFile in(stream, threads, false);
    for (int p = 0; p < in.parts(); ++p) kept.headers.push_back(in.header(p));
    // The part decoded before the frame is asked for: a file the library refuses costs no frame.
    if (!kept.streamed) DecodePart(in, h, static_cast<int>(kept.part), -1, kept.levels);
    // Skipped when the chunked attempt has already obtained the targets, so they are not asked for
    // twice.
    if (!to.pixels && !MakeTargets(plan, target, to, error)) return false;
    if (kept.streamed) DecodeStrips(in, plan, kept, to, threads);
    else DecodeWhole(in, plan, kept, to, threads);
    FillAlpha(kept, h, to);
    return true;
}

// The library's faults as our lines: memory, a read error, or a file its decoders refused.
template <typename Work>
bool Guarded(const ExrHeader* h, Work work, std::string& error) {
    try {
        // A plain false from the work passes through with the message it set itself; only
        // exceptions are turned into text here.
        return work();
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler has to stand before the general
        // one. h is null while planning, when no size is known yet to put in the message.
        error = h ? NoMemoryFor(h->Width(), h->Height()) : "not enough memory";
    } catch (const std::exception& e) {
        error = "damaged OpenEXR file: " + ExrLibraryText(e.what());
    }
    return false;
}

}  // namespace

// Planning and decoding are guarded apart, because only the second knows the frame's size for its
// message. The caller's kept is set last, so a failed read leaves it as it was.
bool ExrReadModule(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
                   std::unique_ptr<KeptFile>& kept, std::string& error) {
    Plan plan;
    if (!Guarded(
            nullptr, [&] { return PlanFrame(source, request, plan, error); }, error))
        return false;
    Describe(plan, info);
    auto exr = std::make_unique<ExrKept>();
    const ExrHeader& h = plan.file.parts[plan.layer.part].header;
    if (!Guarded(
            &h, [&] { return Decode(source, request, plan, target, *exr, error); }, error))
        return false;
    kept = std::move(exr);
    return true;
}

void ExrReadKeptHeaders(ExrKept& kept) {
    // Headers are filled by the library's route in Decode; after the chunked route they are still
    // empty and are read here on first need, from the file bytes that route kept. Calling again
    // does nothing.
    if (!kept.headers.empty()) return;
    const std::unique_ptr<ByteSource> bytes = MemorySource(kept.fileBytes.data(), kept.fileBytes.size());
    ExrSourceStream stream(*bytes);
    Imf::MultiPartInputFile in(stream, 1, false);
    for (int p = 0; p < in.parts(); ++p) kept.headers.push_back(in.header(p));
}

// ids must have room for width * height elements: 16-bit ones for the object pass, 8-bit ones for
// the material pass.
bool ExrReadIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
                  void* ids, std::string& error) {
    ExrFile file;
    if (!ExrParse(source, file, error)) return false;
    const char* name = pass == IdPass::Object ? "IndexOB" : "IndexMA";
    PassSource found;
    if (!FindIds(file, 0, name, channel, found, error)) return false;
    // A file with a single channel leaves no doubt about which one is meant, so it is taken
    // whatever its name.
    if (found.part < 0 && file.parts.size() == 1 && file.parts[0].header.channels.size() == 1) found = {0, 0};
    if (found.part < 0) {
        error = std::string("no ") + name + " pass, and more than one channel to choose from";
        return false;
    }
    const ExrHeader& h = file.parts[found.part].header;
    // Checked before decoding, because the conversion writes as many ids as the file has pixels
    // into a buffer sized for the frame.
    if (h.Width() != width || h.Height() != height) {
        error = "the id map is " + SizeText(h.Width(), h.Height()) + " pixels; the frame is " + SizeText(width, height);
        return false;
    }
    if (!FullResolution(h, {found.channel}, error)) return false;
    return Guarded(
        &h,
        [&] {
            ExrSourceStream stream(source);
            Imf::MultiPartInputFile in(stream, ExrThreads(0), false);
            std::vector<ExrLevel> levels;
            DecodePart(in, h, found.part, found.channel, levels);
            // The element type and the highest value go together: the clamp at 255 is what keeps a
            // material id from wrapping in its byte.
            if (pass == IdPass::Object)
                Convert(levels[0].planes[0], static_cast<uint16_t*>(ids), 1, 65535, ExrThreads(0));
            else Convert(levels[0].planes[0], static_cast<uint8_t*>(ids), 1, 255, ExrThreads(0));
            return true;
        },
        error);
}
