// What the OpenEXR module keeps of a file between reading it and writing the filtered frame: every
// part's header, the filtered part's samples at every level in their own pixel types, and, for a
// multi-part file, the file itself, whose other parts are written again as stored.
#pragma once

#include "block_cache.h"
#include "exr_header.h"
#include "image_format.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPixelType.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Bytes left as they are when a vector grows: every byte of a plane (and of a file's copy) is written,
// by the library's decoder, a read or a patch, before it is read. Zeroing them first would cost one
// more pass over memory, on one thread. The memory comes from the block cache: a sequence's next
// frame takes its planes' memory from the last one's.
template <typename T>
struct ExrUnfilled : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = ExrUnfilled<U>;
    };
    ExrUnfilled() = default;
    template <typename U>
    ExrUnfilled(const ExrUnfilled<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = CacheAllocate(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { CacheFree(p); }
};
using ExrBytes = std::vector<uint8_t, ExrUnfilled<uint8_t>>;

// One channel of one level, row-major, one sample per (xSampling, ySampling) of the level's window.
struct ExrPlane {
    std::string name;
    Imf::PixelType type = Imf::HALF;
    int xSampling = 1, ySampling = 1;
    size_t width = 0, height = 0;  // in samples
    ExrBytes samples;
};

struct ExrLevel {
    int levelX = 0, levelY = 0;
    int minX = 0, minY = 0, maxX = 0, maxY = 0;  // the level's data window
    std::vector<ExrPlane> planes;                // in the header's channel order
};

class ExrKept final : public KeptFile {
public:
    ImageFormat format() const override { return ImageFormat::Exr; }

    std::vector<Imf::Header> headers;  // every part's, as the library read them (see ExrReadKeptHeaders)
    bool multiPart = false;
    // Multi-part or lossy: the whole file, for the parts written again as stored (the other parts,
    // and the filtered one when nothing in it changed: a lossy codec would change it).
    ExrBytes fileBytes;
    size_t part = 0;                 // the part the frame came from
    std::string prefix;              // its colour layer's channel names before R, G, B, A
    int rgba[4] = {-1, -1, -1, -1};  // the layer's planes (A: -1 when it has none)
    std::vector<ExrLevel> levels;    // level 0 first; tiled files in the library's level order
    // A single-part scanline file of full-resolution channels: levels[0]'s planes give the channels'
    // shapes without samples, and fileBytes is the file, decoded again strip by strip when written.
    bool streamed = false;
    // Read and written chunk by chunk through the library's core (see exr_chunks.h); chunks: the
    // filtered part's offset table, for the chunks written again as stored.
    bool chunked = false;
    std::vector<ExrChunk> chunks;
};

inline bool ExrLossy(ExrCompression c) {
    return c == ExrCompression::Pxr24 || c == ExrCompression::B44 || c == ExrCompression::B44a ||
           c == ExrCompression::Dwaa || c == ExrCompression::Dwab;
}

// Every half's frame sample, by its bits (made before main runs).
extern const uint16_t* const kExrHalfFrameSamples;
// Every 16-bit frame value's half: the half of value / 65535 (made before main runs).
extern const uint16_t* const kExrFrameHalves;
// A float or uint sample as the 16-bit frame has it.
uint16_t ExrWideFrameSample(Imf::PixelType type, const uint8_t* sample);
// A sample of any pixel type as the 16-bit frame has it: clamped to 0..1, scaled, rounded half up.
// Inline: it is asked once for every sample of the colour layer, on reading and on writing.
inline uint16_t ExrFrameSample(Imf::PixelType type, const uint8_t* sample) {
    if (type != Imf::HALF) return ExrWideFrameSample(type, sample);
    uint16_t bits;
    std::memcpy(&bits, sample, 2);
    return kExrHalfFrameSamples[bits];
}
// The value a sample stands for, as a float.
float ExrSampleValue(Imf::PixelType type, const uint8_t* sample);
// A value stored in a pixel type (uint: rounded and clamped to its range).
void ExrStoreSample(Imf::PixelType type, float value, uint8_t* out);
inline size_t ExrSampleBytes(Imf::PixelType type) { return type == Imf::HALF ? 2 : 4; }

// The library's thread pool sized once for the whole process; the threads a frame may use.
int ExrThreads(unsigned asked);
// work(begin, end) over the pieces of [0, n), on up to threads threads at once, each piece at least
// least long (a thread costs more than it saves below 64 Ki samples); returns when all are done.
void ExrInPieces(size_t n, int threads, const std::function<void(size_t, size_t)>& work,
                 size_t least = size_t{1} << 16);
// A library exception's text as one short printable line.
std::string ExrLibraryText(const char* what);

// kept.headers from kept.fileBytes, as the library reads them, when they are not there yet (a file read
// chunk by chunk does without them until the library writes it).
void ExrReadKeptHeaders(ExrKept& kept);

bool ExrReadModule(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
                   std::unique_ptr<KeptFile>& kept, std::string& error);
bool ExrWriteModule(ByteSink& sink, const WriteJob& job, const WriteOptions& options, std::string& error);
