// OpenEXR frames and id maps: the checked file decoded chunk by chunk on every core, each chunk's
// needed channels converted straight into the caller's frame.
#include "exr_codec.h"

#include "exr_chunk.h"
#include "exr_half.h"
#include "exr_header.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

namespace {

constexpr uint8_t kMagic[4] = {0x76, 0x2F, 0x31, 0x01};

std::string SizeText(uint64_t width, uint64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

bool NoMemory(uint32_t width, uint32_t height, std::string& error) {
    error = "not enough memory for " + SizeText(width, height);
    return false;
}

// ---- which channels a frame takes

bool EndsWith(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "IndexOB" matches IndexOB, ViewLayer.IndexOB and ViewLayer.IndexOB.X, not MyIndexOB.
bool NamesPass(const std::string& name, const std::string& pass) {
    for (const std::string& tail : {pass, pass + ".X"})
        if (name == tail || EndsWith(name, "." + tail)) return true;
    return false;
}

int FindChannel(const ExrHeader& h, const std::string& name) {
    for (size_t c = 0; c < h.channels.size(); ++c)
        if (h.channels[c].name == name) return static_cast<int>(c);
    return -1;
}

std::string ChannelList(const ExrHeader& h) {
    std::string list;
    for (const ExrChannel& c : h.channels) list += (list.empty() ? "" : ", ") + c.name;
    return list;
}

// The named channel, else the first whose name ends in the pass; -1 when there is none. A name the
// file does not have is an error.
bool FindPass(const ExrHeader& h, const char* pass, const std::string& named, int& channel, std::string& error) {
    channel = -1;
    if (!named.empty()) {
        channel = FindChannel(h, named);
        if (channel < 0) {
            error = "no channel " + named + " in the file (it has " + ChannelList(h) + ")";
            return false;
        }
        return true;
    }
    for (size_t c = 0; c < h.channels.size() && channel < 0; ++c)
        if (NamesPass(h.channels[c].name, pass)) channel = static_cast<int>(c);
    return true;
}

// The colour channels: plain R, G, B (and A), or those of the first layer named Combined.
bool FindColour(const ExrHeader& h, int (&rgba)[4], std::string& error) {
    const char* names[4] = {"R", "G", "B", "A"};
    std::string prefix;
    bool found = FindChannel(h, "R") >= 0;
    for (size_t c = 0; c < h.channels.size() && !found; ++c) {
        const std::string& name = h.channels[c].name;
        if (name == "Combined.R" || EndsWith(name, ".Combined.R")) {
            prefix = name.substr(0, name.size() - 1);
            found = true;
        }
    }
    if (!found) {
        error = "no colour channels (R, G, B, or a layer's Combined.R, Combined.G, Combined.B)";
        return false;
    }
    for (int i = 0; i < 4; ++i) rgba[i] = FindChannel(h, prefix + names[i]);
    for (int i = 0; i < 3; ++i)
        if (rgba[i] < 0) {
            error = "channel " + prefix + names[i] + " is missing";
            return false;
        }
    return true;
}

struct Selection {
    int rgba[4] = {-1, -1, -1, -1};
    int objectIds = -1, materialIds = -1;
};

bool Select(const ExrHeader& h, const ReadRequest& request, Selection& s, std::string& error) {
    return FindColour(h, s.rgba, error) && FindPass(h, "IndexOB", request.objectIdChannel, s.objectIds, error) &&
           FindPass(h, "IndexMA", request.materialIdChannel, s.materialIds, error);
}

bool FullResolution(const ExrHeader& h, std::initializer_list<int> used, std::string& error) {
    for (int c : used)
        if (c >= 0 && (h.channels[c].xSampling != 1 || h.channels[c].ySampling != 1)) {
            error = "channel " + h.channels[c].name + " is subsampled; only full-resolution channels are supported";
            return false;
        }
    return true;
}

// ---- sample conversion, as the frame has always had it: clamped to 0..1, scaled, rounded half up

uint16_t SampleFromValue(double v) {
    if (!(v > 0.0)) return 0;  // NaN too
    if (v >= 1.0) return 65535;
    return static_cast<uint16_t>(v * 65535.0 + 0.5);
}

uint32_t IdFromValue(double v, uint32_t highest) {
    if (!(v > 0.0)) return 0;
    if (v >= highest) return highest;
    return static_cast<uint32_t>(v + 0.5);
}

// Every half's result, made once.
struct HalfTables {
    uint16_t sample[65536], objectId[65536];
    uint8_t materialId[65536];
    HalfTables() {
        for (uint32_t h = 0; h < 65536; ++h) {
            const double v = HalfToFloat(static_cast<uint16_t>(h));
            sample[h] = SampleFromValue(v);
            objectId[h] = static_cast<uint16_t>(IdFromValue(v, 65535));
            materialId[h] = static_cast<uint8_t>(IdFromValue(v, 255));
        }
    }
};

const HalfTables& Tables() {
    static const HalfTables* tables = new HalfTables;
    return *tables;
}

enum class Into { Sample, ObjectId, MaterialId };

double ValueAt(ExrType type, const uint8_t* p) {
    if (type == ExrType::Float) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}

// n samples of one type into destination values dst[0], dst[stride], ...
template <typename T>
void Convert(ExrType type, Into into, const uint8_t* src, size_t n, T* dst, size_t stride) {
    if (type == ExrType::Half) {
        const HalfTables& t = Tables();
        for (size_t i = 0; i < n; ++i) {
            uint16_t h;
            std::memcpy(&h, src + 2 * i, 2);
            dst[i * stride] = static_cast<T>(into == Into::Sample     ? t.sample[h]
                                             : into == Into::ObjectId ? t.objectId[h]
                                                                      : t.materialId[h]);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const double v = ValueAt(type, src + 4 * i);
        dst[i * stride] = static_cast<T>(into == Into::Sample     ? SampleFromValue(v)
                                         : into == Into::ObjectId ? IdFromValue(v, 65535)
                                                                  : IdFromValue(v, 255));
    }
}

// Where each channel of the file goes (nowhere for most of them).
struct Destinations {
    uint32_t width = 0;  // of the frame
    BMM_Color_64* pixels = nullptr;
    int rgba[4] = {-1, -1, -1, -1};
    uint16_t* objectIds = nullptr;
    int objectChannel = -1;
    uint8_t* materialIds = nullptr;
    int materialChannel = -1;
};

void ConvertChunk(const ExrHeader& h, const ExrSlot& s, const uint8_t* raw, const Destinations& d) {
    size_t at = 0;
    for (uint32_t row = 0; row < s.height; ++row) {
        const size_t first = size_t{s.y + row} * d.width + s.x;
        for (size_t c = 0; c < h.channels.size(); ++c) {
            const ExrChannel& channel = h.channels[c];
            if (!ExrLineSampled(h, channel, s, row)) continue;
            const size_t n = ExrSamplesPerLine(h, channel, s);
            const uint8_t* src = raw + at;
            at += n * ExrTypeBytes(channel.type);
            const int ci = static_cast<int>(c);
            for (int k = 0; k < 4; ++k)
                if (d.pixels && ci == d.rgba[k])
                    Convert(channel.type, Into::Sample, src, n, &d.pixels[first].r + k, 4);
            if (d.objectIds && ci == d.objectChannel) Convert(channel.type, Into::ObjectId, src, n, d.objectIds + first, 1);
            if (d.materialIds && ci == d.materialChannel)
                Convert(channel.type, Into::MaterialId, src, n, d.materialIds + first, 1);
        }
        if (d.pixels && d.rgba[3] < 0)
            for (size_t i = 0; i < s.width; ++i) d.pixels[first + i].a = 65535;
    }
}

// ---- the chunks of level 0, decoded on several threads

// Consecutive chunks are claimed together, and read with one call when their bytes lie together: a file
// of many small chunks (small tiles) costs few reads.
constexpr uint64_t kBlockBytes = uint64_t{1} << 20;

size_t BatchSize(const ExrFile& file) {
    uint64_t stored = 0;
    for (size_t i = 0; i < file.levelZeroChunks; ++i) stored += file.chunks[i].dataSize;
    const uint64_t average = std::max<uint64_t>(1, stored / std::max<size_t>(1, file.levelZeroChunks));
    return static_cast<size_t>(std::clamp<uint64_t>(kBlockBytes / average, 1, 4096));
}

unsigned ThreadCount(const ExrFile& file, const ExrSlots& slots, size_t batch, unsigned asked) {
    unsigned threads = asked ? asked : std::max(1u, std::thread::hardware_concurrency());
    uint64_t perThread = 1;
    for (size_t i = 0; i < file.levelZeroChunks; ++i)
        perThread = std::max(perThread, ExrChunkWork(file.chunks[i].dataSize, ExrRawSize(file.header, slots.At(i))));
    perThread += 2 * kBlockBytes;
    const uint64_t budget = ExrWorkBudget(file.header);
    threads = static_cast<unsigned>(std::min<uint64_t>(threads, std::max<uint64_t>(1, budget / perThread)));
    const size_t batches = (file.levelZeroChunks + batch - 1) / batch;
    return static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, batches)));
}

bool DecodeChunks(const ByteSource& source, const ExrFile& file, unsigned asked, const Destinations& d,
                  std::string& error) {
    const ExrHeader& h = file.header;
    const ExrSlots slots(h);
    const size_t count = file.levelZeroChunks, batch = BatchSize(file);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex guard;
    size_t failedChunk = SIZE_MAX;
    auto fail = [&](size_t chunk, const std::string& what) {
        std::lock_guard<std::mutex> lock(guard);
        if (chunk < failedChunk) {
            failedChunk = chunk;
            error = what;
        }
        failed = true;
    };
    auto work = [&] {
        ExrScratch scratch;
        std::vector<uint8_t> block, packed, raw;
        for (size_t first; !failed && (first = next.fetch_add(batch)) < count;) {
            const size_t last = std::min(count, first + batch);
            uint64_t low = UINT64_MAX, high = 0;
            for (size_t i = first; i < last; ++i) {
                low = std::min(low, file.chunks[i].dataOffset);
                high = std::max(high, file.chunks[i].dataOffset + file.chunks[i].dataSize);
            }
            const bool together = high - low <= 2 * kBlockBytes;
            try {
                block.resize(together ? static_cast<size_t>(high - low) : 0);
            } catch (const std::bad_alloc&) {
                fail(first, "not enough memory for " + SizeText(h.Width(), h.Height()));
                return;
            }
            if (together && !source.ReadAt(low, block.data(), block.size())) {
                fail(first, "cannot read the file");
                return;
            }
            for (size_t i = first; i < last && !failed; ++i) {
                const ExrChunk& chunk = file.chunks[i];
                const ExrSlot slot = slots.At(i);
                const uint64_t rawSize = ExrRawSize(h, slot);
                try {
                    if (!together) packed.resize(chunk.dataSize);
                    raw.resize(static_cast<size_t>(rawSize));
                } catch (const std::bad_alloc&) {
                    fail(i, "not enough memory for " + SizeText(h.Width(), h.Height()));
                    return;
                }
                const uint8_t* stored = together ? block.data() + (chunk.dataOffset - low) : packed.data();
                if (!together && !source.ReadAt(chunk.dataOffset, packed.data(), packed.size())) {
                    fail(i, "cannot read the file");
                    return;
                }
                if (!ExrDecompress(h, slot, stored, chunk.dataSize, raw.data(), raw.size(), scratch)) {
                    fail(i, "damaged OpenEXR file: chunk " + std::to_string(i) + " does not decode to its " +
                                std::to_string(rawSize) + " bytes");
                    return;
                }
                ConvertChunk(h, slot, raw.data(), d);
            }
        }
    };
    const unsigned threads = ThreadCount(file, slots, batch, asked);
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::exception&) {
            break;  // fewer threads do the same work
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
    return !failed;
}

bool Parse(const ByteSource& source, ExrFile& file, std::string& error) {
    try {
        return ExrParse(source, file, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to check the OpenEXR header";
        return false;
    }
}

void Describe(const ExrFile& file, const Selection& s, ImageInfo& info) {
    const ExrHeader& h = file.header;
    info = ImageInfo{};
    info.format = ImageFormat::Exr;
    info.width = h.Width();
    info.height = h.Height();
    info.pixel = ExrPixel::Half;
    for (int c : s.rgba)
        if (c >= 0 && h.channels[c].type != ExrType::Half) info.pixel = ExrPixel::Float;
    info.compression = h.compression;
    for (const ExrChannel& c : h.channels) info.channels.push_back(c.name);
    info.hasObjectIds = s.objectIds >= 0;
    info.hasMaterialIds = s.materialIds >= 0;
}

// Names from the file or the user may hold anything: errors stay one line of printable text.
bool Printable(bool ok, std::string& error) {
    if (ok) return true;
    std::string text;
    for (const char c : error) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            const char* digits = "0123456789abcdef";
            text += std::string("\\x") + digits[u >> 4] + digits[u & 15];
        } else {
            text += c;
        }
    }
    error = text;
    return false;
}

bool DecodeExrFrame(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
               std::string& error) {
    ExrFile file;
    Selection s;
    if (!Parse(source, file, error) || !Select(file.header, request, s, error)) return false;
    const ExrHeader& h = file.header;
    if (!request.objectIds) s.objectIds = -1;
    if (!request.materialIds) s.materialIds = -1;
    if (!FullResolution(h, {s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3], s.objectIds, s.materialIds}, error))
        return false;
    Describe(file, s, info);
    Destinations d;
    d.width = h.Width();
    std::copy(std::begin(s.rgba), std::end(s.rgba), d.rgba);
    d.pixels = target.Pixels(h.Width(), h.Height());
    if (!d.pixels) return NoMemory(h.Width(), h.Height(), error);
    if (s.objectIds >= 0 && !(d.objectIds = target.ObjectIds())) return NoMemory(h.Width(), h.Height(), error);
    if (s.materialIds >= 0 && !(d.materialIds = target.MaterialIds())) return NoMemory(h.Width(), h.Height(), error);
    d.objectChannel = s.objectIds;
    d.materialChannel = s.materialIds;
    return DecodeChunks(source, file, request.threads, d, error);
}

bool DecodeExrIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
               void* ids, std::string& error) {
    ExrFile file;
    if (!Parse(source, file, error)) return false;
    const ExrHeader& h = file.header;
    const char* name = pass == IdPass::Object ? "IndexOB" : "IndexMA";
    int c = -1;
    if (!FindPass(h, name, channel, c, error)) return false;
    if (c < 0 && h.channels.size() == 1) c = 0;
    if (c < 0) {
        error = std::string("no ") + name + " pass, and more than one channel to choose from";
        return false;
    }
    if (h.Width() != width || h.Height() != height) {
        error = "the id map is " + SizeText(h.Width(), h.Height()) + " pixels; the frame is " + SizeText(width, height);
        return false;
    }
    if (!FullResolution(h, {c}, error)) return false;
    Destinations d;
    d.width = width;
    if (pass == IdPass::Object) {
        d.objectIds = static_cast<uint16_t*>(ids);
        d.objectChannel = c;
    } else {
        d.materialIds = static_cast<uint8_t*>(ids);
        d.materialChannel = c;
    }
    return DecodeChunks(source, file, 0, d, error);
}

}  // namespace

bool IsExr(const uint8_t* start, size_t size) { return size >= 4 && std::memcmp(start, kMagic, 4) == 0; }

bool ExrReadInfo(const ByteSource& source, const ReadRequest& request, ImageInfo& info, std::string& error) {
    ExrFile file;
    Selection s;
    if (!Parse(source, file, error) || !Select(file.header, request, s, error)) return Printable(false, error);
    Describe(file, s, info);
    return true;
}

bool ExrReadFrame(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
                  std::string& error) {
    return Printable(DecodeExrFrame(source, request, target, info, error), error);
}

bool ExrReadIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
                  void* ids, std::string& error) {
    return Printable(DecodeExrIdMap(source, pass, channel, width, height, ids, error), error);
}
