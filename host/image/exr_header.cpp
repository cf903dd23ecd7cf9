// OpenEXR header and offset table: read, checked whole, and written.
#include "exr_header.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint8_t kMagic[4] = {0x76, 0x2F, 0x31, 0x01};
constexpr uint32_t kTiledFlag = 0x200, kLongNamesFlag = 0x400, kDeepFlag = 0x800, kMultiPartFlag = 0x1000;

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }
// Multiples of step in [first, first + count).
uint32_t Multiples(int64_t first, int64_t count, int32_t step) {
    return static_cast<uint32_t>(FloorDiv(first + count - 1, step) - FloorDiv(first - 1, step));
}

uint32_t Log2(uint32_t v, bool roundUp) {
    uint32_t floor = 0;
    while ((v >> (floor + 1)) != 0) ++floor;
    return roundUp && (v & (v - 1)) != 0 ? floor + 1 : floor;
}

uint32_t LevelCount(uint32_t size, const ExrHeader& header) { return Log2(size, header.roundingMode == 1) + 1; }

uint32_t LevelSize(uint32_t size, uint32_t level, const ExrHeader& header) {
    const uint64_t s = header.roundingMode == 1 ? (uint64_t{size} + (uint64_t{1} << level) - 1) >> level
                                                : uint64_t{size} >> level;
    return static_cast<uint32_t>(std::max<uint64_t>(s, 1));
}

// The levels a tiled file stores, in the offset table's order: (0,0) first.
std::vector<std::pair<uint32_t, uint32_t>> Levels(const ExrHeader& header) {
    std::vector<std::pair<uint32_t, uint32_t>> levels;
    if (header.levelMode == ExrLevelMode::One) {
        levels.emplace_back(0, 0);
    } else if (header.levelMode == ExrLevelMode::Mipmap) {
        const uint32_t n = LevelCount(std::max(header.Width(), header.Height()), header);
        for (uint32_t l = 0; l < n; ++l) levels.emplace_back(l, l);
    } else {
        const uint32_t nx = LevelCount(header.Width(), header), ny = LevelCount(header.Height(), header);
        for (uint32_t ly = 0; ly < ny; ++ly)
            for (uint32_t lx = 0; lx < nx; ++lx) levels.emplace_back(lx, ly);
    }
    return levels;
}

uint64_t Tiles(uint32_t size, uint32_t tile) { return (uint64_t{size} + tile - 1) / tile; }

int32_t Int32At(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A cursor over an attribute's value that never passes its end.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t At() const { return at_; }
    size_t Left() const { return size_ - at_; }
    const uint8_t* Here() const { return data_ + at_; }
    bool Has(size_t n) const { return n <= Left(); }
    bool Skip(size_t n) {
        if (!Has(n)) return false;
        at_ += n;
        return true;
    }
    bool Int(int32_t& v) {
        if (!Has(4)) return false;
        v = Int32At(Here());
        at_ += 4;
        return true;
    }
    bool Byte(uint8_t& v) {
        if (!Has(1)) return false;
        v = data_[at_++];
        return true;
    }
    // A zero-terminated name of 1 to maxLength characters.
    bool Name(std::string& name, size_t maxLength) {
        const void* end = std::memchr(Here(), 0, std::min(Left(), maxLength + 1));
        if (!end) return false;
        const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - Here());
        name.assign(reinterpret_cast<const char*>(Here()), n);
        at_ += n + 1;
        return n > 0;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The header read from the file as it is walked: a window of bytes around the position, refilled when a
// read needs more. Values the reader does not use are skipped, never read.
class FileCursor {
public:
    explicit FileCursor(const ByteSource& source) : source_(source), size_(source.Size()) {}
    uint64_t At() const { return at_; }
    bool Failed() const { return failed_; }  // a read error or no memory, rather than what the bytes hold
    // n bytes at the position, or null when the file ends first (or they cannot be read).
    const uint8_t* Look(size_t n) {
        if (n > size_ - at_) return nullptr;
        if (at_ < start_ || at_ + n > start_ + window_.size()) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(size_ - at_, std::max<size_t>(n, 1 << 16)));
            try {
                window_.resize(want);
            } catch (const std::bad_alloc&) {
                failed_ = true;
                return nullptr;
            }
            start_ = at_;
            if (!source_.ReadAt(at_, window_.data(), want)) {
                window_.clear();
                failed_ = true;
                return nullptr;
            }
        }
        return window_.data() + (at_ - start_);
    }
    bool Skip(uint64_t n) {
        if (n > size_ - at_) return false;
        at_ += n;
        return true;
    }
    bool Int(int32_t& v) {
        const uint8_t* p = Look(4);
        if (!p) return false;
        v = Int32At(p);
        at_ += 4;
        return true;
    }
    // A zero-terminated name of 1 to maxLength characters.
    bool Name(std::string& name, size_t maxLength) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size_ - at_, maxLength + 1));
        const uint8_t* p = Look(n);
        const void* end = p ? std::memchr(p, 0, n) : nullptr;
        if (!end) return false;
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - p);
        name.assign(reinterpret_cast<const char*>(p), length);
        at_ += length + 1;
        return length > 0;
    }

private:
    const ByteSource& source_;
    uint64_t size_, at_ = 0, start_ = 0;
    std::vector<uint8_t> window_;
    bool failed_ = false;
};

bool Damaged(std::string& error, const std::string& what) {
    error = "damaged OpenEXR header: " + what;
    return false;
}

bool ParseChannels(const uint8_t* value, size_t size, ExrHeader& header, std::string& error) {
    Cursor c(value, size);
    while (true) {
        if (c.Left() == 0) return Damaged(error, "the channel list has no end");
        if (*c.Here() == 0) break;
        ExrChannel channel;
        if (!c.Name(channel.name, 255)) return Damaged(error, "a channel name has no end");
        int32_t type;
        if (!c.Int(type) || !c.Byte(channel.linear) || !c.Skip(3) || !c.Int(channel.xSampling) ||
            !c.Int(channel.ySampling))
            return Damaged(error, "the channel list ends inside channel " + channel.name);
        if (type < 0 || type > 2) return Damaged(error, "channel " + channel.name + " has an unknown pixel type");
        if (channel.xSampling < 1 || channel.ySampling < 1)
            return Damaged(error, "channel " + channel.name + " has a sampling below 1");
        channel.type = static_cast<ExrType>(type);
        for (const ExrChannel& other : header.channels)
            if (other.name == channel.name) return Damaged(error, "channel " + channel.name + " is listed twice");
        header.channels.push_back(channel);
    }
    if (header.channels.empty()) return Damaged(error, "no channels");
    return true;
}

ExrBox BoxAt(const uint8_t* p) { return {Int32At(p), Int32At(p + 4), Int32At(p + 8), Int32At(p + 12)}; }

float FloatAt(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

struct Known {
    const char* name;
    const char* type;
    size_t size;  // 0: any
};
constexpr Known kKnown[] = {
    {"channels", "chlist", 0},         {"compression", "compression", 1}, {"dataWindow", "box2i", 16},
    {"displayWindow", "box2i", 16},    {"lineOrder", "lineOrder", 1},     {"pixelAspectRatio", "float", 4},
    {"screenWindowCenter", "v2f", 8},  {"screenWindowWidth", "float", 4}, {"tiles", "tiledesc", 9},
};
constexpr size_t kRequired = 8;  // all but tiles; tiles only for tiled files

// The attributes up to the header's end (the cursor then stands at the offset table).
bool ParseAttributes(FileCursor& c, bool tiled, size_t maxName, ExrHeader& header, std::string& error) {
    bool seen[std::size(kKnown)] = {};
    uint8_t compression = 0, tileMode = 0;
    while (true) {
        const uint8_t* first = c.Look(1);
        if (!first) return Damaged(error, "the header has no end");
        if (*first == 0) {
            c.Skip(1);
            break;
        }
        std::string name, type;
        int32_t size;
        if (!c.Name(name, maxName) || !c.Name(type, maxName) || !c.Int(size))
            return Damaged(error, "an attribute's name or type is cut or too long");
        size_t k = 0;
        while (k < std::size(kKnown) && name != kKnown[k].name) ++k;
        if (k == std::size(kKnown) || (k == kRequired && !tiled)) {  // not ours to read
            if (size < 0 || !c.Skip(static_cast<uint64_t>(size)))
                return Damaged(error, "attribute " + name + " runs past the end of the file");
            continue;
        }
        const uint8_t* value = size < 0 ? nullptr : c.Look(static_cast<size_t>(size));
        if (!value) return Damaged(error, "attribute " + name + " runs past the end of the file");
        c.Skip(static_cast<uint64_t>(size));
        if (seen[k]) return Damaged(error, "attribute " + name + " appears twice");
        if (type != kKnown[k].type || (kKnown[k].size && static_cast<size_t>(size) != kKnown[k].size))
            return Damaged(error, "attribute " + name + " has the wrong type or size");
        seen[k] = true;
        switch (k) {
            case 0:
                if (!ParseChannels(value, static_cast<size_t>(size), header, error)) return false;
                break;
            case 1: compression = value[0]; break;
            case 2: header.dataWindow = BoxAt(value); break;
            case 3: header.displayWindow = BoxAt(value); break;
            case 4: header.lineOrder = value[0]; break;
            case 5: header.pixelAspectRatio = FloatAt(value); break;
            case 6:
                header.screenWindowCenter[0] = FloatAt(value);
                header.screenWindowCenter[1] = FloatAt(value + 4);
                break;
            case 7: header.screenWindowWidth = FloatAt(value); break;
            default:
                header.tileWidth = static_cast<uint32_t>(Int32At(value));
                header.tileHeight = static_cast<uint32_t>(Int32At(value + 4));
                tileMode = value[8];
                break;
        }
    }
    for (size_t k = 0; k < std::size(kKnown); ++k)
        if (!seen[k] && (k < kRequired || tiled)) return Damaged(error, std::string("no ") + kKnown[k].name + " attribute");

    if (compression > static_cast<uint8_t>(ExrCompression::Dwab))
        return Damaged(error, "unknown compression (code " + std::to_string(compression) + ")");
    header.compression = static_cast<ExrCompression>(compression);
    header.tiled = tiled;
    if (tiled) {
        const uint8_t level = tileMode & 0x0F, rounding = tileMode >> 4;
        if (level > 2) return Damaged(error, "unknown tile level mode " + std::to_string(level));
        if (rounding > 1) return Damaged(error, "unknown tile rounding mode " + std::to_string(rounding));
        header.levelMode = static_cast<ExrLevelMode>(level);
        header.roundingMode = rounding;
    }
    return true;
}

std::string SizeText(uint64_t width, uint64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

bool CheckGeometry(const ExrHeader& h, std::string& error) {
    const ExrBox& d = h.dataWindow;
    const int64_t w = int64_t{d.maxX} - d.minX + 1, ht = int64_t{d.maxY} - d.minY + 1;
    if (w <= 0 || ht <= 0) return Damaged(error, "empty data window");
    if (w > kMaxImageSide || ht > kMaxImageSide) {
        error = "the image is " + SizeText(static_cast<uint64_t>(w), static_cast<uint64_t>(ht)) +
                " pixels; a frame is at most " + SizeText(kMaxImageSide, kMaxImageSide);
        return false;
    }
    if (h.displayWindow.maxX < h.displayWindow.minX || h.displayWindow.maxY < h.displayWindow.minY)
        return Damaged(error, "empty display window");
    if (h.lineOrder > 2 || (h.lineOrder == 2 && !h.tiled))
        return Damaged(error, "unknown line order " + std::to_string(h.lineOrder));
    for (const ExrChannel& c : h.channels) {
        if (h.tiled && (c.xSampling != 1 || c.ySampling != 1))
            return Damaged(error, "channel " + c.name + " of a tiled file is subsampled");
        if (FloorMod(d.minX, c.xSampling) != 0 || w % c.xSampling != 0 || FloorMod(d.minY, c.ySampling) != 0 ||
            ht % c.ySampling != 0)
            return Damaged(error, "the sampling of channel " + c.name + " does not fit the data window");
    }
    if (h.tiled && (h.tileWidth < 1 || h.tileHeight < 1 || h.tileWidth > kMaxImageSide || h.tileHeight > kMaxImageSide))
        return Damaged(error, "tile size " + SizeText(h.tileWidth, h.tileHeight) + " (each side must be 1 to " +
                                  std::to_string(kMaxImageSide) + ")");
    return true;
}

// The version field and the header's attributes; end is where the offset table begins.
bool ReadHeader(const ByteSource& source, ExrHeader& header, uint64_t& end, std::string& error) {
    FileCursor c(source);
    const uint8_t* start = c.Look(8);
    if (!start || std::memcmp(start, kMagic, 4) != 0) {
        error = c.Failed() ? "cannot read the file" : "damaged OpenEXR file: bad version field";
        return false;
    }
    const uint32_t version = static_cast<uint32_t>(Int32At(start + 4));
    if ((version & 0xFF) != 2 || (version & ~0x1EFFu) != 0) {
        error = "damaged OpenEXR file: bad version field";
        return false;
    }
    if (version & (kMultiPartFlag | kDeepFlag)) {
        error = "multi-part and deep OpenEXR files are not supported; write a single-part scanline or tiled file";
        return false;
    }
    c.Skip(8);
    header = ExrHeader{};
    if (!ParseAttributes(c, (version & kTiledFlag) != 0, (version & kLongNamesFlag) ? 255 : 31, header, error)) {
        if (c.Failed()) error = "cannot read the OpenEXR header (a read error, or not enough memory)";
        return false;
    }
    end = c.At();
    return true;
}

bool Truncated(std::string& error, const std::string& what) {
    error = "damaged or truncated OpenEXR file: " + what;
    return false;
}

// Reads the chunks' own headers in file order through a window, so that many small chunks cost few reads.
class HeaderWindow {
public:
    explicit HeaderWindow(const ByteSource& source) : source_(source) {}
    bool Read(uint64_t at, void* out, size_t n) {
        if (at < start_ || at + n > start_ + bytes_.size()) {
            const uint64_t size = std::min<uint64_t>(source_.Size() - at, 1 << 16);
            bytes_.resize(static_cast<size_t>(size));
            start_ = at;
            if (size < n || !source_.ReadAt(at, bytes_.data(), bytes_.size())) {
                bytes_.clear();
                return false;
            }
        }
        std::memcpy(out, bytes_.data() + (at - start_), n);
        return true;
    }

private:
    const ByteSource& source_;
    std::vector<uint8_t> bytes_;
    uint64_t start_ = 0;
};

// Every chunk's own header must name its slot, and its data must fit the file and its raw size.
bool CheckChunks(const ByteSource& source, ExrFile& file, const ExrSlots& slots, const std::vector<uint64_t>& offsets,
                 uint64_t tableEnd, std::string& error) {
    const ExrHeader& h = file.header;
    const size_t headerInts = h.tiled ? 4 : 1;
    const uint64_t fileSize = source.Size();
    const size_t count = offsets.size();
    std::vector<uint32_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return offsets[a] < offsets[b]; });
    file.chunks.resize(count);
    HeaderWindow window(source);
    for (const uint32_t i : order) {
        const std::string which = "chunk " + std::to_string(i);
        const uint64_t at = offsets[i];
        if (at == 0) return Truncated(error, which + " is missing");
        if (at < tableEnd || at > fileSize || fileSize - at < 4 * (headerInts + 1))
            return Truncated(error, which + " lies outside the file's pixel data");
        int32_t ints[5];
        if (!window.Read(at, ints, 4 * (headerInts + 1))) return Truncated(error, "cannot read " + which);
        const ExrSlot slot = slots.At(i);
        for (size_t k = 0; k < headerInts; ++k)
            if (ints[k] != slot.stored[k])
                return Truncated(error, "the offset table's entry " + std::to_string(i) + " points at another chunk");
        ExrChunk& chunk = file.chunks[i];
        chunk.dataOffset = at + 4 * (headerInts + 1);
        const uint64_t raw = ExrRawSize(h, slot);
        const int32_t size = ints[headerInts];
        if (size < 0 || static_cast<uint64_t>(size) > fileSize - chunk.dataOffset)
            return Truncated(error, which + " runs past the end of the file");
        chunk.dataSize = static_cast<uint32_t>(size);
        // Stored data is never larger than raw; and no codec shrinks more than deflate's 1032 : 1 (RLE 64 : 1).
        const uint64_t packed = chunk.dataSize;
        const bool impossible =
            packed > raw || (packed == 0 && raw > 0) || (h.compression == ExrCompression::None && packed != raw) ||
            ((h.compression == ExrCompression::Zip || h.compression == ExrCompression::Zips) &&
             raw > packed * 1032 + 1024) ||
            (h.compression == ExrCompression::Rle && raw > packed * 64);
        if (impossible)
            return Truncated(error, which + " holds " + std::to_string(packed) + " bytes for " + std::to_string(raw) +
                                        " bytes of pixels");
    }
    for (size_t k = 1; k < count; ++k) {
        const ExrChunk& before = file.chunks[order[k - 1]];
        if (before.dataOffset + before.dataSize > offsets[order[k]])
            return Truncated(error, "chunks " + std::to_string(std::min(order[k - 1], order[k])) + " and " +
                                        std::to_string(std::max(order[k - 1], order[k])) + " overlap");
    }
    return true;
}

// Out of line: GCC 12 mistakes the inlined growth of a fresh vector for an overflow.
[[gnu::noinline]] void PutBytes(std::vector<uint8_t>& out, const void* data, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, data, n);
}

void PutInt(std::vector<uint8_t>& out, int32_t v) { PutBytes(out, &v, 4); }

void PutAttribute(std::vector<uint8_t>& out, const char* name, const char* type, const std::vector<uint8_t>& value) {
    PutBytes(out, name, std::strlen(name) + 1);
    PutBytes(out, type, std::strlen(type) + 1);
    PutInt(out, static_cast<int32_t>(value.size()));
    PutBytes(out, value.data(), value.size());
}

std::vector<uint8_t> BoxBytes(const ExrBox& b) {
    std::vector<uint8_t> v;
    for (int32_t x : {b.minX, b.minY, b.maxX, b.maxY}) PutInt(v, x);
    return v;
}

std::vector<uint8_t> FloatBytes(std::initializer_list<float> values) {
    std::vector<uint8_t> v;
    for (float f : values) {
        int32_t bits;
        std::memcpy(&bits, &f, 4);
        PutInt(v, bits);
    }
    return v;
}

}  // namespace

const char* CompressionName(ExrCompression compression) {
    static const char* const names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
    return names[static_cast<size_t>(compression)];
}

uint32_t ExrLinesPerChunk(ExrCompression compression) {
    switch (compression) {
        case ExrCompression::None:
        case ExrCompression::Rle:
        case ExrCompression::Zips: return 1;
        case ExrCompression::Zip:
        case ExrCompression::Pxr24: return 16;
        case ExrCompression::Dwab: return 256;
        default: return 32;
    }
}

ExrSlots::ExrSlots(const ExrHeader& h) : header_(h) {
    if (!h.tiled) {
        const uint32_t lines = ExrLinesPerChunk(h.compression);
        count_ = (uint64_t{h.Height()} + lines - 1) / lines;
        return;
    }
    for (const auto& [lx, ly] : Levels(h)) {
        const uint32_t w = LevelSize(h.Width(), lx, h), ht = LevelSize(h.Height(), ly, h);
        const uint64_t tilesX = Tiles(w, h.tileWidth), tilesY = Tiles(ht, h.tileHeight);
        levels_.push_back({count_, lx, ly, w, ht, static_cast<uint32_t>(tilesX)});
        count_ += tilesX * tilesY;
    }
}

ExrSlot ExrSlots::At(uint64_t index) const {
    const ExrHeader& h = header_;
    ExrSlot s;
    if (!h.tiled) {
        const uint32_t lines = ExrLinesPerChunk(h.compression);
        s.y = static_cast<uint32_t>(index * lines);
        s.width = h.Width();
        s.height = std::min(lines, h.Height() - s.y);
        s.stored[0] = static_cast<int32_t>(int64_t{h.dataWindow.minY} + s.y);
        return s;
    }
    size_t l = levels_.size() - 1;
    while (levels_[l].first > index) --l;
    const Level& level = levels_[l];
    const uint64_t tx = (index - level.first) % level.tilesX, ty = (index - level.first) / level.tilesX;
    s.x = static_cast<uint32_t>(tx * h.tileWidth);
    s.y = static_cast<uint32_t>(ty * h.tileHeight);
    s.width = std::min(h.tileWidth, level.width - s.x);
    s.height = std::min(h.tileHeight, level.height - s.y);
    s.levelX = level.levelX;
    s.levelY = level.levelY;
    s.stored[0] = static_cast<int32_t>(tx);
    s.stored[1] = static_cast<int32_t>(ty);
    s.stored[2] = static_cast<int32_t>(level.levelX);
    s.stored[3] = static_cast<int32_t>(level.levelY);
    return s;
}

uint32_t ExrSamplesPerLine(const ExrHeader& h, const ExrChannel& c, const ExrSlot& s) {
    return Multiples(int64_t{h.dataWindow.minX} + s.x, s.width, c.xSampling);
}

bool ExrLineSampled(const ExrHeader& h, const ExrChannel& c, const ExrSlot& s, uint32_t row) {
    return FloorMod(int64_t{h.dataWindow.minY} + s.y + row, c.ySampling) == 0;
}

uint64_t ExrRawSize(const ExrHeader& h, const ExrSlot& s) {
    uint64_t size = 0;
    for (const ExrChannel& c : h.channels)
        size += uint64_t{Multiples(int64_t{h.dataWindow.minY} + s.y, s.height, c.ySampling)} *
                ExrSamplesPerLine(h, c, s) * ExrTypeBytes(c.type);
    return size;
}

bool ExrParse(const ByteSource& source, ExrFile& file, std::string& error) {
    uint64_t end = 0;
    if (!ReadHeader(source, file.header, end, error)) return false;
    ExrHeader& h = file.header;
    if (!CheckGeometry(h, error)) return false;
    if (h.compression > ExrCompression::Piz) {
        error = std::string("OpenEXR compression ") + CompressionName(h.compression) + " is not supported";
        return false;
    }
    const ExrSlots slots(h);
    const uint64_t count = slots.Count();
    const uint64_t fileSize = source.Size();
    // Each chunk takes its table entry, its own header and at least a byte of data.
    if (count > (fileSize - end) / (8 + (h.tiled ? 20 : 8) + 1))
        return Truncated(error, "the offset table and its " + std::to_string(count) + " chunks cannot fit the file");
    if (count > UINT32_MAX) {  // chunks are numbered in 32 bits; only a file of over 68 GB could hold more
        error = "an OpenEXR file of more than 4294967295 chunks is not supported";
        return false;
    }
    std::vector<uint64_t> offsets;
    try {
        offsets.resize(static_cast<size_t>(count));
        if (!source.ReadAt(end, offsets.data(), offsets.size() * 8)) return Truncated(error, "cannot read the offset table");
        if (!CheckChunks(source, file, slots, offsets, end + count * 8, error)) return false;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the offset table of " + std::to_string(count) + " chunks";
        return false;
    }
    file.levelZeroChunks = h.tiled ? static_cast<size_t>(Tiles(h.Width(), h.tileWidth) * Tiles(h.Height(), h.tileHeight))
                                   : file.chunks.size();
    return true;
}

std::vector<uint8_t> ExrHeaderBytes(const ExrHeader& h) {
    std::vector<uint8_t> out;
    PutBytes(out, kMagic, 4);
    bool longNames = false;
    for (const ExrChannel& c : h.channels) longNames |= c.name.size() > 31;
    PutInt(out, 2 | (h.tiled ? kTiledFlag : 0) | (longNames ? kLongNamesFlag : 0));
    std::vector<uint8_t> list;
    for (const ExrChannel& c : h.channels) {
        PutBytes(list, c.name.c_str(), c.name.size() + 1);
        PutInt(list, static_cast<int32_t>(c.type));
        const uint8_t linear[4] = {c.linear, 0, 0, 0};
        PutBytes(list, linear, 4);
        PutInt(list, c.xSampling);
        PutInt(list, c.ySampling);
    }
    PutBytes(list, "", 1);
    PutAttribute(out, "channels", "chlist", list);
    PutAttribute(out, "compression", "compression", {static_cast<uint8_t>(h.compression)});
    PutAttribute(out, "dataWindow", "box2i", BoxBytes(h.dataWindow));
    PutAttribute(out, "displayWindow", "box2i", BoxBytes(h.displayWindow));
    PutAttribute(out, "lineOrder", "lineOrder", {h.lineOrder});
    PutAttribute(out, "pixelAspectRatio", "float", FloatBytes({h.pixelAspectRatio}));
    PutAttribute(out, "screenWindowCenter", "v2f", FloatBytes({h.screenWindowCenter[0], h.screenWindowCenter[1]}));
    PutAttribute(out, "screenWindowWidth", "float", FloatBytes({h.screenWindowWidth}));
    if (h.tiled) {
        std::vector<uint8_t> tiles;
        PutInt(tiles, static_cast<int32_t>(h.tileWidth));
        PutInt(tiles, static_cast<int32_t>(h.tileHeight));
        const uint8_t mode = static_cast<uint8_t>(static_cast<uint8_t>(h.levelMode) | h.roundingMode << 4);
        PutBytes(tiles, &mode, 1);
        PutAttribute(out, "tiles", "tiledesc", tiles);
    }
    PutBytes(out, "", 1);
    return out;
}
