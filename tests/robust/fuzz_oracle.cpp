// What any careful reader must do with a file, worked out here from the formats' rules alone.
// A PNG is checked whole (chunks, their CRCs and order, IHDR, the zlib stream with its checksum,
// every row's filter byte and the amount of data), so the verdict goes both ways: a valid PNG must be
// read, any other refused. Where good readers differ (a PLTE in a grey image, a doubtful tRNS, more
// image data than the image takes, palette indices that may pass the palette) it gives no verdict. An OpenEXR is
// checked as far as its header and offset table: a file that breaks one of their rules must be refused; one that does
// not may still be damaged in its data.
#include "exr_maker.h"
#include "fuzz.h"
#include "png_maker.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace fuzz {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxSide = 65535;

bool DepthAllowed(uint8_t type, uint8_t depth) {
    switch (type) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

bool Letters(const uint8_t* type) {
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    return true;
}

// Bytes of the rows (with their filter bytes) of a width x height image, and where each row starts.
void RowLayout(uint32_t width, uint32_t height, uint8_t type, uint8_t depth, bool adam7,
               std::vector<uint64_t>* rowStarts, uint64_t& total) {
    static const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const uint64_t bitsPerPixel = uint64_t{depth} * png_maker::Channels(type);
    total = 0;
    for (int p = 0; p < (adam7 ? 7 : 1); ++p) {
        const uint32_t x0 = adam7 ? passes[p][0] : 0, y0 = adam7 ? passes[p][1] : 0, dx = adam7 ? passes[p][2] : 1,
                       dy = adam7 ? passes[p][3] : 1;
        if (width <= x0 || height <= y0) continue;
        const uint64_t columns = (width - x0 + dx - 1) / dx, rows = (height - y0 + dy - 1) / dy;
        const uint64_t rowBytes = 1 + (columns * bitsPerPixel + 7) / 8;
        for (uint64_t r = 0; rowStarts && r < rows; ++r) rowStarts->push_back(total + r * rowBytes);
        total += rows * rowBytes;
    }
}

// Inflates a zlib stream to its end, keeping its first keep bytes in out; produced counts them all.
std::string Inflated(const Bytes& stream, uint64_t keep, uint8_t* out, uint64_t& produced) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t spill[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        const uint64_t done = z.total_out;
        const bool keeping = done < keep;
        z.next_out = keeping ? out + done : spill;
        z.avail_out = static_cast<uInt>(keeping ? std::min<uint64_t>(keep - done, 1u << 30) : sizeof spill);
        status = inflate(&z, Z_NO_FLUSH);
    }
    produced = z.total_out;
    inflateEnd(&z);
    if (status == Z_STREAM_END) return {};
    return status == Z_DATA_ERROR ? "a damaged zlib stream or checksum" : "a zlib stream that does not end";
}

}  // namespace

std::string PngFault(const Bytes& b) {
    if (b.size() < 8 || std::memcmp(b.data(), kPngSignature, 8) != 0) return "no PNG signature";
    size_t at = 8;
    int headers = 0, palettes = 0, ends = 0, transparencies = 0;
    uint32_t paletteEntries = 0;
    std::string doubt;  // kept until a fault is found, which wins
    bool idatSeen = false, idatEnded = false;
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, type = 0, interlace = 0;
    Bytes stream;
    while (!ends) {
        if (b.size() - at < 12) return "ends inside a chunk";
        const uint32_t length = BigEndian32(&b[at]);
        if (length > b.size() - at - 12) return "a chunk runs past the end";
        const uint8_t* type4 = &b[at + 4];
        const std::string name(reinterpret_cast<const char*>(type4), 4);
        if (static_cast<uint32_t>(crc32(0, type4, length + 4)) != BigEndian32(type4 + 4 + length)) return "a wrong CRC";
        if (!Letters(type4)) return "a chunk type that is not four letters";
        const uint8_t* data = type4 + 4;
        if (headers == 0 && name != "IHDR") return "no IHDR first";
        if (name == "IHDR") {
            if (++headers > 1) return "a second IHDR";
            if (length != 13) return "an IHDR of the wrong length";
            width = BigEndian32(data), height = BigEndian32(data + 4);
            depth = data[8], type = data[9], interlace = data[12];
            if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
                return "a size PNG does not allow";
            if (!DepthAllowed(type, depth)) return "a colour type and depth PNG does not allow";
            if (data[10] != 0 || data[11] != 0 || interlace > 1)
                return "an unknown compression, filter or interlace method";
        } else if (name == "PLTE") {
            if (++palettes > 1) return "a second PLTE";
            if (idatSeen) return "a PLTE after IDAT";
            if (length == 0 || length % 3 || length / 3 > 256) return "a PLTE of a length PNG does not allow";
            if (type == 0 || type == 4) doubt = "a PLTE in a grey image";
            paletteEntries = length / 3;
        } else if (name == "IDAT") {
            if (idatEnded) return "IDAT chunks that are not consecutive";
            if (type == 3 && !palettes) return "palette indices without a PLTE";
            idatSeen = true;
            stream.insert(stream.end(), data, data + length);
        } else if (name == "tRNS") {
            ++transparencies;
            if (transparencies > 1 || idatSeen || type == 4 || type == 6 ||
                (type == 3 && (!palettes || length > paletteEntries)) || (type == 0 && length != 2) ||
                (type == 2 && length != 6))
                doubt = "a tRNS out of place or of a doubtful length";
        } else if (name == "IEND") {
            ++ends;
        } else if (!(type4[0] & 0x20)) {
            return "an unknown critical chunk";
        }
        if (name != "IDAT" && idatSeen) idatEnded = true;
        at += 12 + size_t{length};
    }
    if (!idatSeen) return "no IDAT";
    if (width > kMaxSide || height > kMaxSide) return "larger than a frame";
    uint64_t expected = 0;
    RowLayout(width, height, type, depth, interlace == 1, nullptr, expected);
    // The whole stream must inflate and end with its checksum; the rows it holds must be enough.
    uint64_t produced = 0;
    std::string fault = Inflated(stream, 0, nullptr, produced);
    if (!fault.empty()) return fault;
    if (produced < expected) return "fewer rows than the header says";
    if (produced > expected && doubt.empty()) doubt = "more image data than the image takes";
    if (type == 3 && paletteEntries < (1u << depth) && doubt.empty())
        doubt = "palette indices that may pass the palette";
    Bytes rows(static_cast<size_t>(expected));
    Inflated(stream, expected, rows.data(), produced);
    std::vector<uint64_t> rowStarts;
    RowLayout(width, height, type, depth, interlace == 1, &rowStarts, expected);
    for (uint64_t start : rowStarts)
        if (rows[start] > 4) return "a row filter PNG does not have";
    return doubt.empty() ? doubt : kDoubt + doubt;
}

std::string ExrFault(const Bytes& b) {
    if (b.size() < 8 || b[0] != 0x76 || b[1] != 0x2F || b[2] != 0x31 || b[3] != 0x01) return "no OpenEXR magic";
    if (b[4] != 2) return "a version other than 2";
    const bool tiledFlag = b[5] & 2;
    if ((b[5] & 0xE1) || b[6] || b[7]) return "flags the version field does not have";
    if (b[5] & 0x18) return {};  // deep or multi-part: another layout, not judged here
    // Names (of attributes, their types, channels) are at most 31 bytes, 255 with the long-names flag.
    const size_t maxName = b[5] & 4 ? 255 : 31;
    std::vector<exrmaker::Attribute> attributes;
    size_t end = 0;
    if (!exrmaker::ReadHeader(b, attributes, end)) return "a header that does not end";
    auto find = [&](const char* name) -> const exrmaker::Attribute* {
        for (const exrmaker::Attribute& a : attributes)
            if (a.name == name) return &a;
        return nullptr;
    };
    std::set<std::string> names;
    for (const exrmaker::Attribute& a : attributes)
        if (a.name.size() > maxName || a.type.size() > maxName) return "a name longer than the version field allows";
    for (const exrmaker::Attribute& a : attributes)
        if (!names.insert(a.name).second) return {};  // which one counts is the library's choice
    // The attributes every file has, with their types and sizes (0: any size).
    const struct {
        const char* name;
        const char* type;
        size_t size;
    } required[] = {{"channels", "chlist", 0},        {"compression", "compression", 1},
                    {"dataWindow", "box2i", 16},      {"displayWindow", "box2i", 16},
                    {"lineOrder", "lineOrder", 1},    {"pixelAspectRatio", "float", 4},
                    {"screenWindowCenter", "v2f", 8}, {"screenWindowWidth", "float", 4}};
    for (const auto& r : required) {
        const exrmaker::Attribute* a = find(r.name);
        if (!a) return std::string("no ") + r.name;
        if (a->type != r.type || (r.size && a->size != r.size))
            return std::string("a ") + r.name + " of the wrong type or size";
    }
    const exrmaker::Attribute *window = find("dataWindow"), *display = find("displayWindow"),
                              *compression = find("compression"), *channels = find("channels"), *tiles = find("tiles");
    if (tiles && (tiles->type != "tiledesc" || tiles->size != 9)) return "a tile description of the wrong type or size";
    auto box = [&](const exrmaker::Attribute* a, int i) {
        int32_t v;
        std::memcpy(&v, &b[a->value + 4 * i], 4);
        return int64_t{v};
    };
    for (const exrmaker::Attribute* a : {window, display})
        if (box(a, 2) < box(a, 0) || box(a, 3) < box(a, 1)) return a->name + " with its corners crossed";
    const int64_t width = box(window, 2) - box(window, 0) + 1, height = box(window, 3) - box(window, 1) + 1;
    if (width > kMaxSide || height > kMaxSide) return "larger than a frame";
    const uint8_t method = b[compression->value];
    if (method > 9) return "an unknown compression";
    const exrmaker::Attribute* order = find("lineOrder");
    if (b[order->value] > 2) return "an unknown line order";
    // The channel list: types 0..2, sampling 1 or more, names unique and sorted, at least one.
    std::vector<std::string> list;
    int64_t bytesPerPixel = 0;
    for (size_t at = channels->value; at < channels->value + channels->size && b[at];) {
        const auto zero = std::find(b.begin() + at, b.begin() + channels->value + channels->size, 0);
        const size_t fields = static_cast<size_t>(zero - b.begin()) + 1;
        if (fields - 1 - at > 255) return "a channel name longer than 255 bytes";
        if (fields + 16 > channels->value + channels->size) return "a channel list cut short";
        uint32_t pixel;
        int32_t xs, ys;
        std::memcpy(&pixel, &b[fields], 4);
        std::memcpy(&xs, &b[fields + 8], 4);
        std::memcpy(&ys, &b[fields + 12], 4);
        if (pixel > 2) return "a channel of an unknown type";
        if (xs < 1 || ys < 1) return "a channel sampling below 1";
        list.emplace_back(b.begin() + at, zero);
        if (xs == 1 && ys == 1) bytesPerPixel += pixel == 1 ? 2 : 4;
        else return {};  // subsampled channels: their layout is not judged here
        at = fields + 16;
    }
    if (list.empty()) return "no channels";
    if (std::adjacent_find(list.begin(), list.end(),
                           [](const std::string& x, const std::string& y) { return x >= y; }) != list.end())
        return {};  // out of order or twice: libraries differ
    // The offset table.
    uint64_t count = 0;
    int64_t tileW = 0, tileH = 0;
    if (tiles || tiledFlag) {
        if (!tiledFlag) return {};  // a tile description in a scanline file: libraries differ
        if (!tiles) return "the tiled flag without a tile description";
        if (tiles->size != 9) return "a tile description of the wrong size";
        uint32_t tx, ty;
        std::memcpy(&tx, &b[tiles->value], 4);
        std::memcpy(&ty, &b[tiles->value + 4], 4);
        const uint8_t mode = b[tiles->value + 8];
        if (tx == 0 || ty == 0) return "a tile size of 0";
        if ((mode & 0xF) > 2 || (mode >> 4) > 1) return "an unknown level or rounding mode";
        // A tile larger than the data window is valid: its pixels past the window are not stored.
        tileW = tx, tileH = ty;
        count = exrmaker::ChunkCount(width, height, method, true, tileW, tileH, mode & 0xF, mode >> 4);
    } else {
        count = exrmaker::ChunkCount(width, height, method, false, 0, 0, 0, false);
    }
    if (end + 8 * count > b.size()) return "an offset table cut short";
    std::vector<std::pair<uint64_t, uint64_t>> chunks;  // offset, end
    const size_t headerBytes = tiles ? 20 : 8;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t offset;
        std::memcpy(&offset, &b[end + 8 * i], 8);
        if (offset < end + 8 * count || offset > b.size() || b.size() - offset < headerBytes)
            return "an offset outside the file's data";
        int32_t y;
        uint32_t size;
        std::memcpy(&y, &b[offset], 4);
        std::memcpy(&size, &b[offset + headerBytes - 4], 4);
        if (size > b.size() - offset - headerBytes) return "a chunk that runs past the end";
        if (!tiles) {
            const int lines = exrmaker::LinesPerChunk(method);
            if (int64_t{y} != box(window, 1) + static_cast<int64_t>(i) * lines)
                return "a chunk for rows it is not listed for";
            const int64_t raw =
                std::min<int64_t>(lines, height - static_cast<int64_t>(i) * lines) * width * bytesPerPixel;
            if (size > raw || (method == 0 && size != raw)) return "a chunk of a size its rows cannot have";
        }
        chunks.push_back({offset, offset + headerBytes + size});
    }
    std::sort(chunks.begin(), chunks.end());
    for (size_t i = 1; i < chunks.size(); ++i)
        if (chunks[i].first < chunks[i - 1].second) return "chunks that overlap";
    if (!tiles && b[order->value] == 2) return "random line order in a scanline file";
    return {};
}

}  // namespace fuzz
