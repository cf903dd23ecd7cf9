// OpenEXR offset tables: the chunks each part must have, and every chunk of the file checked against
// its slot and the file before the library reads a byte of pixels.
#include "exr_header.h"

#include "bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// v & (v - 1) is zero only for powers of two (and zero), so rounding up adds one for other values:
// 5 gives 2 rounded down and 3 rounded up, while 8 gives 3 either way.
uint32_t Log2(uint32_t v, bool roundUp) {
    uint32_t floor = 0;
    while ((v >> (floor + 1)) != 0) ++floor;
    return roundUp && (v & (v - 1)) != 0 ? floor + 1 : floor;
}

// Counts the halvings down to 1, plus the full size. A side of 5 has three levels rounded down (5,
// 2, 1) and four rounded up (5, 3, 2, 1).
uint32_t LevelCount(uint32_t size, const ExrHeader& header) { return Log2(size, header.roundingMode == 1) + 1; }

uint32_t LevelSize(uint32_t size, uint32_t level, const ExrHeader& header) {
    const uint64_t s =
        header.roundingMode == 1 ? (uint64_t{size} + (uint64_t{1} << level) - 1) >> level : uint64_t{size} >> level;
    // The shorter side reaches 1 before the longer one: at level 2 of an 8 by 2 image, 2 >> 2 is 0
    // and is raised to 1.
    return static_cast<uint32_t>(std::max<uint64_t>(s, 1));
}

// The levels a tiled file stores, in the offset table's order: (0,0) first.
std::vector<std::pair<uint32_t, uint32_t>> Levels(const ExrHeader& header) {
    std::vector<std::pair<uint32_t, uint32_t>> levels;
    if (header.levelMode == ExrLevelMode::One) {
        levels.emplace_back(0, 0);
    } else if (header.levelMode == ExrLevelMode::Mipmap) {
        // The longer side sets the number of levels, and both sides shrink together.
        const uint32_t n = LevelCount(std::max(header.Width(), header.Height()), header);
        for (uint32_t l = 0; l < n; ++l) levels.emplace_back(l, l);
    } else {
        // Each side shrinks by itself, with the x level running fastest: (0,0), (1,0) and so on,
        // then (0,1).
        const uint32_t nx = LevelCount(header.Width(), header), ny = LevelCount(header.Height(), header);
        for (uint32_t ly = 0; ly < ny; ++ly)
            for (uint32_t lx = 0; lx < nx; ++lx) levels.emplace_back(lx, ly);
    }
    return levels;
}

// Rounds up, so a partly filled tile at the edge counts as one; tile must not be zero.
uint64_t Tiles(uint32_t size, uint32_t tile) { return (uint64_t{size} + tile - 1) / tile; }

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Multiples of step in [first, first + count).
uint32_t Multiples(int64_t first, int64_t count, int32_t step) {
    // Counts the multiples up to the last position and takes away those before the first. For
    // first -3, count 5 and step 2 the range is -3 to 1, and 0 - (-2) = 2 counts -2 and 0.
    return static_cast<uint32_t>(FloorDiv(first + count - 1, step) - FloorDiv(first - 1, step));
}

bool Truncated(std::string& error, const std::string& what) {
    error = "damaged or truncated OpenEXR file: " + what;
    return false;
}

// The most raw bytes a codec makes of one stored byte, generously: deflate's 1032 : 1, PXR24's 24-bit
// floats deflated, PIZ's Huffman runs of 255 in 9 bits, B44A's flat blocks of 3 bytes, DWA's flat DC
// deflated for 64 pixels. A chunk claiming more is damaged, so no chunk decodes to more than the file
// could hold.
uint64_t MaxRatio(ExrCompression c) {
    switch (c) {
        case ExrCompression::None: return 1;
        case ExrCompression::Rle: return 64;
        case ExrCompression::Zips:
        case ExrCompression::Zip: return kMaxDeflateRatio;
        case ExrCompression::Pxr24: return 1376;
        case ExrCompression::Piz: return 512;
        case ExrCompression::B44:
        case ExrCompression::B44a: return 12;
        // Reached by Dwaa and Dwab.
        default: return uint64_t{1} << 17;
    }
}

// Reads the chunks' own headers in file order through a window, so that many small chunks cost few reads.
class HeaderWindow {
public:
    explicit HeaderWindow(const ByteSource& source) : source_(source) {}
    // The caller must make sure that at is not beyond the end of the source, or the subtraction
    // below would wrap around.
    bool Read(uint64_t at, void* out, size_t n) {
        // The window starts empty, so the first read loads it. Later reads reload only when they
        // leave it, which is why the caller goes through the chunks by rising offset.
        if (at < start_ || at + n > start_ + bytes_.size()) {
            const uint64_t size = std::min<uint64_t>(source_.Size() - at, 1 << 16);
            bytes_.resize(static_cast<size_t>(size));
            start_ = at;
            if (size < n || !source_.ReadAt(at, bytes_.data(), bytes_.size())) {
                // Without this, a later read could be answered with bytes that were never filled
                // in.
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

// One offset table entry: the offset it states, and the part and place in that part's table it
// came from.
struct Entry {
    uint64_t offset;
    uint32_t part, index;
};

std::string ChunkName(const ExrFile& file, const Entry& e) {
    return (file.multiPart ? "part " + std::to_string(e.part) + " chunk " : "chunk ") + std::to_string(e.index);
}

std::string Entryname(const ExrFile& file, const Entry& e) {
    return (file.multiPart ? "of part " + std::to_string(e.part) + " " : "") + std::to_string(e.index);
}

// "chunks 3 and 7" (of one part), in index order.
std::string Pair(const ExrFile& file, const Entry& a, const Entry& b) {
    if (a.part != b.part) return ChunkName(file, a) + " and " + ChunkName(file, b);
    const std::string of = file.multiPart ? " of part " + std::to_string(a.part) : "";
    return "chunks " + std::to_string(std::min(a.index, b.index)) + " and " +
           std::to_string(std::max(a.index, b.index)) + of;
}

// Stored data may not exceed the raw size, and uncompressed data must equal it. The 1024 bytes of
// slack spare very small chunks: 100 bytes of B44 may claim up to 100 * 12 + 1024 = 2224 raw
// bytes.
bool Impossible(ExrCompression c, uint64_t packed, uint64_t raw) {
    return packed > raw || (packed == 0 && raw > 0) || (c == ExrCompression::None && packed != raw) ||
           raw > packed * MaxRatio(c) + 1024;
}

// One chunk's own header must name its slot, and its data must fit the file and its raw size.
bool CheckChunk(const ExrFile& file, const ExrSlots& slots, HeaderWindow& window, uint64_t fileSize, uint64_t tableEnd,
                const Entry& e, ExrChunk& chunk, std::string& error) {
    const ExrHeader& h = file.parts[e.part].header;
    // The integers before the size: a part number in multi-part files, then four tile coordinates
    // or one line number. With the size that is at most six, the length of fields.
    const size_t ints = (file.multiPart ? 1 : 0) + (h.tiled ? 4 : 1);
    const std::string which = ChunkName(file, e);
    if (e.offset == 0) return Truncated(error, which + " is missing");
    // The comparison with fileSize comes before the subtraction, which would otherwise wrap
    // around. Once this has passed, the chunk's own header lies whole inside the file.
    if (e.offset < tableEnd || e.offset > fileSize || fileSize - e.offset < 4 * (ints + 1))
        return Truncated(error, which + " lies outside the file's pixel data");
    int32_t fields[6];
    if (!window.Read(e.offset, fields, 4 * (ints + 1))) return Truncated(error, "cannot read " + which);
    const int32_t* coordinates = fields;
    // Stepping past the part number leaves coordinates at the first tile or line value in both
    // kinds of file.
    if (file.multiPart && *coordinates++ != static_cast<int32_t>(e.part))
        return Truncated(error, "the offset table's entry " + Entryname(file, e) + " points at another part's chunk");
    const ExrSlot slot = slots.At(e.index);
    // A table entry is accepted only if the chunk it points at states the coordinates its index
    // implies, so swapped entries are found.
    for (size_t k = 0; k < (h.tiled ? 4u : 1u); ++k)
        if (coordinates[k] != slot.stored[k])
            return Truncated(error, "the offset table's entry " + Entryname(file, e) + " points at another chunk");
    chunk.dataOffset = e.offset + 4 * (ints + 1);
    const int32_t size = fields[ints];
    // The size is the integer after the coordinates. The subtraction cannot wrap, because the
    // header was found to fit above.
    if (size < 0 || static_cast<uint64_t>(size) > fileSize - chunk.dataOffset)
        return Truncated(error, which + " runs past the end of the file");
    chunk.dataSize = static_cast<uint32_t>(size);
    const uint64_t raw = ExrRawSize(h, slot);
    if (Impossible(h.compression, chunk.dataSize, raw))
        return Truncated(error, which + " holds " + std::to_string(chunk.dataSize) + " bytes for " +
                                    std::to_string(raw) + " bytes of pixels");
    return true;
}

bool CheckChunks(const ByteSource& source, ExrFile& file, const std::vector<Entry>& entries, uint64_t tableEnd,
                 std::string& error) {
    // Sorts indices and leaves entries as they are; 32 bits are enough because ReadTables refuses
    // larger totals.
    std::vector<uint32_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return entries[a].offset < entries[b].offset; });
    HeaderWindow window(source);
    // Each ExrSlots keeps a reference to its part's header, so file.parts must not be resized
    // while these are in use.
    std::vector<ExrSlots> slots;
    slots.reserve(file.parts.size());
    for (const ExrPart& part : file.parts) slots.emplace_back(part.header);
    const ExrChunk* before = nullptr;
    const Entry* beforeEntry = nullptr;
    for (const uint32_t k : order) {
        const Entry& e = entries[k];
        // Stored by place in the table, although the chunks are visited in file order.
        ExrChunk& chunk = file.parts[e.part].chunks[e.index];
        if (!CheckChunk(file, slots[e.part], window, source.Size(), tableEnd, e, chunk, error)) return false;
        // Looking at the previous chunk alone is enough: the offsets are sorted and each earlier
        // pair has passed. Two entries with the same offset fail too, since the data of the first
        // begins beyond that offset.
        if (before && before->dataOffset + before->dataSize > e.offset)
            return Truncated(error, Pair(file, *beforeEntry, e) + " overlap");
        before = &chunk;
        beforeEntry = &e;
    }
    return true;
}

// Every part's table, read whole; a multi-part header's chunk count must be the one its layout gives.
bool ReadTables(const ByteSource& source, ExrFile& file, std::vector<Entry>& entries, uint64_t& end,
                std::string& error) {
    uint64_t total = 0;
    for (const ExrPart& part : file.parts) {
        const uint64_t count = ExrSlots(part.header).Count();
        // A negative count becomes a huge unsigned one and does not match. A single-part header
        // may state any count or none, as it is not compared.
        if (file.multiPart && static_cast<uint64_t>(part.header.chunkCount) != count)
            return Truncated(error, "part " + part.header.name + " states " + std::to_string(part.header.chunkCount) +
                                        " chunks; its layout has " + std::to_string(count));
        total += count;
    }
    if (total > UINT32_MAX) {  // chunks are numbered in 32 bits; only a file of over 68 GB could hold more
        error = "an OpenEXR file of more than 4294967295 chunks is not supported";
        return false;
    }
    const uint64_t fileSize = source.Size();
    // Each chunk takes its table entry, its own header and at least a byte of data.
    if (total > (fileSize - file.headersEnd) / (8 + 8 + 1))
        return Truncated(error,
                         std::string(file.multiPart ? "the offset tables and their " : "the offset table and its ") +
                             std::to_string(total) + " chunks cannot fit the file");
    // The tables follow one another without a gap, in the order of the parts; after the loop, end
    // is where chunks may begin.
    end = file.headersEnd;
    entries.reserve(static_cast<size_t>(total));
    std::vector<uint64_t> offsets;
    for (uint32_t p = 0; p < file.parts.size(); ++p) {
        ExrPart& part = file.parts[p];
        offsets.resize(static_cast<size_t>(ExrSlots(part.header).Count()));
        if (!source.ReadAt(end, offsets.data(), offsets.size() * 8))
            return Truncated(error, "cannot read the offset table");
        end += offsets.size() * 8;
        // Only sized here; CheckChunks fills in the offsets and sizes.
        part.chunks.resize(offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) entries.push_back({offsets[i], p, static_cast<uint32_t>(i)});
    }
    return true;
}

}  // namespace

uint32_t ExrLinesPerChunk(ExrCompression compression) {
    switch (compression) {
        case ExrCompression::None:
        case ExrCompression::Rle:
        case ExrCompression::Zips: return 1;
        case ExrCompression::Zip:
        case ExrCompression::Pxr24: return 16;
        case ExrCompression::Dwab: return 256;
        // Piz, B44, B44a and Dwaa end up here.
        default: return 32;
    }
}

// Keeps a reference to h, which must outlive this object. A scanline part needs only the count:
// 100 lines in Zip chunks of 16 give (100 + 15) / 16 = 7.
ExrSlots::ExrSlots(const ExrHeader& h) : header_(h) {
    if (!h.tiled) {
        const uint32_t lines = ExrLinesPerChunk(h.compression);
        count_ = (uint64_t{h.Height()} + lines - 1) / lines;
        return;
    }
    for (const auto& [lx, ly] : Levels(h)) {
        const uint32_t w = LevelSize(h.Width(), lx, h), ht = LevelSize(h.Height(), ly, h);
        const uint64_t tilesX = Tiles(w, h.tileWidth), tilesY = Tiles(ht, h.tileHeight);
        // count_ still holds the total of the levels before this one, which is the index of this
        // level's first tile.
        levels_.push_back({count_, lx, ly, w, ht, static_cast<uint32_t>(tilesX)});
        count_ += tilesX * tilesY;
    }
}

// index must be below Count(). Nothing is looked up per chunk, so a part with many chunks costs no
// memory for its slots.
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
    // Finds the last level that starts at or before index. The search ends at level 0 at the
    // latest, since that one starts at 0.
    size_t l = levels_.size() - 1;
    while (levels_[l].first > index) --l;
    const Level& level = levels_[l];
    // Tiles run row by row: with 3 tiles across, the eighth tile of a level (7 after its first)
    // has tx 1 and ty 2.
    const uint64_t tx = (index - level.first) % level.tilesX, ty = (index - level.first) / level.tilesX;
    s.x = static_cast<uint32_t>(tx * h.tileWidth);
    s.y = static_cast<uint32_t>(ty * h.tileHeight);
    // Tiles at the right and bottom edges are cut to the level.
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

// Counts samples by absolute position, since subsampled channels have them only at multiples of
// the sampling. A chunk of 16 lines holds 8 lines of a channel with ySampling 2.
uint64_t ExrRawSize(const ExrHeader& h, const ExrSlot& s) {
    uint64_t size = 0;
    for (const ExrChannel& c : h.channels)
        size += uint64_t{Multiples(int64_t{h.dataWindow.minY} + s.y, s.height, c.ySampling)} *
                Multiples(int64_t{h.dataWindow.minX} + s.x, s.width, c.xSampling) * ExrTypeBytes(c.type);
    return size;
}

bool ExrParse(const ByteSource& source, ExrFile& file, std::string& error) {
    // Tables and lists grow with the file's contents, so running out of memory is reported as an
    // ordinary failure. ReadTables has to finish first, because it supplies the entries and
    // tableEnd that CheckChunks works from.
    try {
        if (!ExrReadHeaders(source, file, error)) return false;
        std::vector<Entry> entries;
        uint64_t tableEnd = 0;
        return ReadTables(source, file, entries, tableEnd, error) &&
               CheckChunks(source, file, entries, tableEnd, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to check the OpenEXR header";
        return false;
    }
}

const char* CompressionName(ExrCompression compression) {
    // Indexed by the enum's value, so the names must stay in its order; Complete lets no code
    // above Dwab into a header.
    static const char* const names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
    return names[static_cast<size_t>(compression)];
}
