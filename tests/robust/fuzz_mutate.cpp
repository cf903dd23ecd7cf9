// Mutations. Blind ones change any bytes; the PNG and EXR ones change a field of the format and
// repair what a reader checks first (chunk CRCs, the zlib stream, the offset table), so that a
// case reaches the code behind those checks.
#include "exr_maker.h"
#include "fuzz.h"
#include "png_maker.h"

#include "../../ambient/ambient_settings.h"
#include "../../crunch/crunch_settings.h"
#include "../../lossy/lossy_settings.h"
#include "../../outline/outline_settings.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace fuzz {

// SplitMix64: the state moves on by an odd constant, so it passes through all 2^64 values before
// repeating, and the shifts and multiplications then scramble a copy of it. Unsigned wrap-around
// is part of the method. A case is replayed by making the same draws again, so a draw added,
// removed or reordered in a mutation changes what later draws of that case give.
uint64_t Random::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// For n of 0 the answer is 0 and no number is drawn, so the state stays where it was.
uint32_t Random::Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }

namespace {

// Values next to the edges of 8, 16, 32 and 64-bit integers. PutAt keeps just the low bytes that
// fit its width, so 0x100000000 put into a 4-byte field becomes 0.
constexpr uint64_t kInteresting[] = {0,
                                     1,
                                     2,
                                     3,
                                     4,
                                     7,
                                     8,
                                     15,
                                     16,
                                     17,
                                     31,
                                     32,
                                     63,
                                     64,
                                     127,
                                     128,
                                     255,
                                     256,
                                     1000,
                                     4095,
                                     4096,
                                     32767,
                                     32768,
                                     65535,
                                     65536,
                                     65537,
                                     0x7FFFFFFF,
                                     0x80000000,
                                     0xFFFFFFFE,
                                     0xFFFFFFFF,
                                     0x100000000,
                                     0x7FFFFFFFFFFFFFFF,
                                     0x8000000000000000,
                                     0xFFFFFFFFFFFFFFFF};

// Half of the draws stay within three of the present value, a quarter double it, and a quarter
// take a table entry, lowered by one in a fifth of those. From 100 this gives 101 to 103, 97 to
// 99, 200 or 201, or an entry. Arithmetic wraps on purpose: 0 lowered by 1 is all ones, which
// PutAt cuts to the field's width.
uint64_t Interesting(Random& r, uint64_t current) {
    switch (r.Below(4)) {
        case 0: return current + 1 + r.Below(3);
        case 1: return current - 1 - r.Below(3);
        case 2: return current * 2 + r.Below(2);
        default: return r.Pick(kInteresting) - (r.Percent(20) ? 1 : 0);
    }
}

// Bytes that would fall past the end are dropped and b never grows, so callers may aim at a field
// that the file cuts short. Big-endian puts the highest byte first: 0x01020304 with width 4
// becomes 01 02 03 04, the first byte being the value shifted right by 24.
void PutAt(Bytes& b, size_t at, uint64_t value, int width, bool bigEndian) {
    for (int i = 0; i < width && at + i < b.size(); ++i)
        b[at + i] = static_cast<uint8_t>(value >> (8 * (bigEndian ? width - 1 - i : i)));
}

// Bytes past the end count as zero: with only 01 02 left, a big-endian read of width 4 gives
// 0x01020000. Callers that must tell a short field from a real value check the size first.
uint64_t GetAt(const Bytes& b, size_t at, int width, bool bigEndian) {
    uint64_t v = 0;
    for (int i = 0; i < width && at + i < b.size(); ++i)
        v |= uint64_t{b[at + i]} << (8 * (bigEndian ? width - 1 - i : i));
    return v;
}

void Note(std::string& how, const std::string& what) { how.append(how.empty() ? "" : ", ").append(what); }

// Returns whatever came out before the stream ended or broke, so a damaged stream yields a prefix,
// perhaps an empty one, and no error. The limit is tested between buffers, so the result can
// exceed it by less than one buffer of 16384 bytes.
Bytes Inflate(const uint8_t* data, size_t size, size_t limit) {
    Bytes out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return out;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    uint8_t buffer[16384];
    int status = Z_OK;
    while (status == Z_OK && out.size() < limit) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        // The output buffer was empty on entry, so a call that succeeds without writing a byte has
        // run out of input; there is nothing more to gain by calling again.
        if (z.avail_out == sizeof buffer && status == Z_OK) break;
    }
    inflateEnd(&z);
    return out;
}

Bytes Deflate(const Bytes& raw) {
    // compressBound gives the worst case, compress2 overwrites size with the length really used,
    // and the resize cuts the slack off. Empty input still makes a complete zlib stream with
    // header and checksum.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
    packed.resize(size);
    return packed;
}

// ---- PNG

struct PngChunk {
    size_t at;  // of the length field
    uint32_t length;
    std::string type;
    // The 12 bytes around the data are length, type and CRC, 4 each. An IHDR at 8 with 13 bytes of
    // data ends at 33, where the next chunk starts.
    size_t end() const { return at + 12 + size_t{length}; }
};

// Walks from behind the 8-byte signature and stops at the first chunk that does not fit. Neither
// signature nor CRCs are checked, so a damaged file still gives the chunks before the damage;
// bytes after the last whole chunk are not listed.
std::vector<PngChunk> PngChunks(const Bytes& b) {
    std::vector<PngChunk> chunks;
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t length = BigEndian32(&b[at]);
        // The loop condition has made sure of 12 bytes from at, so this subtraction cannot go
        // below zero. Adding length to at instead would need care about overflow.
        if (length > b.size() - at - 12) break;
        chunks.push_back({at, length, std::string(reinterpret_cast<const char*>(&b[at + 4]), 4)});
        at += 12 + size_t{length};
    }
    return chunks;
}

// The CRC covers type and data but not the length field: for an IHDR at 8 with 13 data bytes it
// runs over 17 bytes from 12 and is stored at 29. The length comes from c, not from the file, so c
// must describe the chunk as it now stands.
void FixCrc(Bytes& b, const PngChunk& c) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &b[c.at + 4], c.length + 4));
    PutAt(b, c.at + 8 + c.length, crc, 4, true);
}

Bytes MakeChunk(const char* type, const Bytes& data) { return ChunkBytes(type, data); }

// Every IDAT's data as one zlib stream, and the chunks it came from.
Bytes IdatStream(const Bytes& b, const std::vector<PngChunk>& chunks, std::vector<size_t>& idats) {
    Bytes stream;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == "IDAT") {
            // The indices are appended in file order, so idats has to be empty on entry. They
            // refer to chunks, and stay meaningful only while chunks and b belong together.
            idats.push_back(i);
            stream.insert(stream.end(), b.begin() + chunks[i].at + 8, b.begin() + chunks[i].at + 8 + chunks[i].length);
        }
    return stream;
}

// Replaces every IDAT with the stream cut into chunks of piece bytes, where the first IDAT was.
void ReplaceIdats(Bytes& b, const std::vector<PngChunk>& chunks, const std::vector<size_t>& idats, const Bytes& stream,
                  size_t piece) {
    // At least one IDAT must be listed. The offsets in chunks belong to the old bytes, so the new
    // file is built apart and replaces b only at the end.
    Bytes out(b.begin(), b.begin() + chunks[idats[0]].at);
    // A stream of 100 bytes with a piece of 40 becomes chunks of 40, 40 and 20. The test for at of
    // 0 lets an empty stream still produce one empty IDAT, and a piece of SIZE_MAX puts everything
    // into a single chunk.
    for (size_t at = 0; at < stream.size() || at == 0; at += piece) {
        const size_t n = std::min(piece, stream.size() - std::min(at, stream.size()));
        const Bytes c = MakeChunk("IDAT", Bytes(stream.begin() + at, stream.begin() + at + n));
        out.insert(out.end(), c.begin(), c.end());
        if (n == 0) break;
    }
    // Other chunks keep their order, but those that stood between two IDATs now follow the whole
    // run. Bytes behind the last listed chunk are carried over as well, so a damaged tail
    // survives.
    for (size_t i = idats[0]; i < chunks.size(); ++i)
        if (chunks[i].type != "IDAT") out.insert(out.end(), b.begin() + chunks[i].at, b.begin() + chunks[i].end());
    if (!chunks.empty()) out.insert(out.end(), b.begin() + chunks.back().end(), b.end());
    b = std::move(out);
}

void MutateIhdr(Bytes& b, const PngChunk& ihdr, Random& r, std::string& how) {
    const size_t d = ihdr.at + 8;
    // The fields reach up to offset 12 of the data: width at 0, height at 4, depth 8, colour type
    // 9, compression 10, filter 11, interlace 12. A shorter IHDR is left alone, since the writes
    // below index without a check.
    if (ihdr.length < 13) return;
    switch (r.Below(6)) {
        case 0:
        case 1: {
            const size_t at = d + 4 * r.Below(2);
            PutAt(b, at, Interesting(r, GetAt(b, at, 4, true)), 4, true);
            Note(how, at == d ? "IHDR width" : "IHDR height");
            break;
        }
        case 2:
            b[d + 8] = r.Pick<uint8_t>({0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 32, 255});
            Note(how, "IHDR depth");
            break;
        case 3:
            b[d + 9] = r.Pick<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 255});
            Note(how, "IHDR colour type");
            break;
        case 4:
            b[d + 10 + r.Below(2)] = r.Pick<uint8_t>({0, 1, 255});
            Note(how, "IHDR compression or filter");
            break;
        default:
            b[d + 12] = r.Pick<uint8_t>({0, 1, 2, 255});
            Note(how, "IHDR interlace");
            break;
    }
    // Every branch above changes data but not its length, so one repair here serves them all and
    // the reader gets past the CRC to the changed field. A pick may equal the old value, which
    // leaves the file as it was.
    FixCrc(b, ihdr);
}

// The scanlines themselves: filter bytes, samples, too few or too many, recompressed whole.
void MutateRows(Bytes& b, const std::vector<PngChunk>& chunks, Random& r, std::string& how) {
    std::vector<size_t> idats;
    const Bytes stream = IdatStream(b, chunks, idats);
    if (idats.empty()) return;
    // At most about 4 MiB of rows are kept; a bigger image is cut there and written back short.
    // The rows may also be empty when the stream is damaged, which is why the loops below test for
    // it before indexing.
    Bytes rows = Inflate(stream.data(), stream.size(), 1 << 22);
    switch (r.Below(5)) {
        case 0:
            // Any position may be hit, a sample as well as the filter byte that opens a row. The
            // values include the five filter types PNG defines, 0 to 4, and some beyond them.
            for (int i = 0, n = 1 + r.Below(4); i < n && !rows.empty(); ++i)
                rows[r.Below(static_cast<uint32_t>(rows.size()))] = r.Pick<uint8_t>({0, 1, 2, 3, 4, 5, 127, 255});
            Note(how, "row filter bytes");
            break;
        case 1:
            rows.resize(r.Below(static_cast<uint32_t>(rows.size()) + 1));
            Note(how, "rows cut");
            break;
        case 2:
            rows.resize(rows.size() + 1 + r.Below(200), static_cast<uint8_t>(r.Below(256)));
            Note(how, "rows extended");
            break;
        case 3:
            rows.clear();
            Note(how, "no rows");
            break;
        default:
            for (int i = 0, n = 1 + r.Below(8); i < n && !rows.empty(); ++i)
                rows[r.Below(static_cast<uint32_t>(rows.size()))] ^= static_cast<uint8_t>(1 + r.Below(255));
            Note(how, "row bytes");
            break;
    }
    // In three of ten cases the stream is spread over IDATs of 1 to 64 bytes, so that a reader has
    // to carry its inflate state across many chunks; otherwise one IDAT holds it all. Compressing
    // anew makes the Adler-32 fit the changed rows.
    ReplaceIdats(b, chunks, idats, Deflate(rows), r.Percent(30) ? 1 + r.Below(64) : SIZE_MAX);
}

// Chunks must not be empty. The copy and the target position are both taken before b changes,
// because the offsets in chunks describe the bytes as they came in.
void MutatePngChunks(Bytes& b, std::vector<PngChunk>& chunks, Random& r, std::string& how) {
    const PngChunk& c = chunks[r.Below(static_cast<uint32_t>(chunks.size()))];
    const Bytes copy(b.begin() + c.at, b.begin() + c.end());
    const size_t where = r.Percent(50) ? chunks[r.Below(static_cast<uint32_t>(chunks.size()))].at : c.end();
    switch (r.Below(5)) {
        case 0:
            b.insert(b.begin() + where, copy.begin(), copy.end());
            Note(how, "second " + c.type);
            break;
        case 1:
            b.erase(b.begin() + c.at, b.begin() + c.end());
            Note(how, "no " + c.type);
            break;
        case 2: {
            b.erase(b.begin() + c.at, b.begin() + c.end());
            // Erasing the chunk moves everything behind it forward by its size, so a later target
            // has to move too. A chunk of 20 bytes at 33 with target 100 goes in at 80; with
            // target 53, its own end, it returns to 33. The bounds keep the insertion inside the
            // file and behind the signature.
            const size_t to = std::min(b.size(), where > c.at ? where - copy.size() : where);
            b.insert(b.begin() + std::max<size_t>(8, to), copy.begin(), copy.end());
            Note(how, c.type + " moved");
            break;
        }
        case 3: {
            // In PNG a capital first letter marks a chunk as critical, so ABCD is an unknown chunk
            // that a reader may not skip, while abCd may be skipped. Others are not made of
            // letters at all. The last name is split into two literals because the d would
            // otherwise be read as a further digit of the hex escape.
            const char* types[] = {"PLTE",
                                   "tRNS",
                                   "IDAT",
                                   "IEND",
                                   "IHDR",
                                   "gAMA",
                                   "abCd",
                                   "ABCD",
                                   "ab\nd",
                                   "\x01\x02\x03\x04",
                                   "aB\x7f"
                                   "d"};
            const char* type = r.Pick(types);
            // Half of the lengths are multiples of three, as a palette needs, up to 897 bytes and
            // so beyond the 768 that 256 entries take.
            Bytes data(r.Percent(50) ? 3 * r.Below(300) : r.Below(800));
            for (uint8_t& v : data) v = static_cast<uint8_t>(r.Below(256));
            const Bytes chunk = MakeChunk(type, data);
            b.insert(b.begin() + where, chunk.begin(), chunk.end());
            Note(how, std::string("a new chunk ") + type);
            break;
        }
        default: {
            const size_t at = c.at + 8 + r.Below(c.length + 1);
            // A chunk without data, such as IEND, has no byte to change, so it gains one and its
            // length field is set to 1.
            if (c.length) {
                for (int i = 0, n = 1 + r.Below(4); i < n; ++i)
                    b[c.at + 8 + r.Below(c.length)] ^= static_cast<uint8_t>(1 + r.Below(255));
            } else {
                b.insert(b.begin() + at, static_cast<uint8_t>(r.Below(256)));
                PutAt(b, c.at, 1, 4, true);
            }
            // c still holds the length from before the insertion. Reading it back makes FixCrc
            // cover the new byte and find the CRC, which has moved on by one.
            PngChunk changed = c;
            changed.length = static_cast<uint32_t>(GetAt(b, c.at, 4, true));
            FixCrc(b, changed);
            Note(how, c.type + " data with its CRC");
            break;
        }
    }
}

// ---- EXR

struct ExrFile {
    Bytes header;               // up to and with the zero that ends the attributes
    std::vector<Bytes> chunks;  // in the order of the table
    Bytes tail;                 // after the last chunk (none when the table was usable)
};

int32_t Signed(const Bytes& b, size_t at) { return static_cast<int32_t>(GetAt(b, at, 4, false)); }

// The number of chunks the header asks for; false when it cannot be worked out or is absurd.
bool ChunkCount(const Bytes& b, uint64_t& count) {
    const size_t window = exrmaker::AttributeValue(b, "dataWindow"),
                 compression = exrmaker::AttributeValue(b, "compression");
    // The window is four signed 32-bit numbers, xMin, yMin, xMax, yMax, with both ends included: 0
    // to 63 is 64 wide. The differences are taken in 64 bits since mutated corners can lie further
    // apart than an int32 holds.
    if (window == std::string::npos || window + 16 > b.size()) return false;
    const int64_t w = int64_t{Signed(b, window + 8)} - Signed(b, window) + 1,
                  h = int64_t{Signed(b, window + 12)} - Signed(b, window + 4) + 1;
    if (w <= 0 || h <= 0 || w > 1 << 20 || h > 1 << 20) return false;
    const size_t tiles = exrmaker::AttributeValue(b, "tiles");
    // Without a compression attribute the method counts as 0, and without a whole tile description
    // the file counts as scanlines. The count is then still worked out instead of giving up.
    const uint8_t method = compression == std::string::npos ? 0 : b[compression];
    if (tiles == std::string::npos || tiles + 9 > b.size()) {
        count = exrmaker::ChunkCount(w, h, method, false, 0, 0, 0, false);
        return true;
    }
    const uint64_t tx = GetAt(b, tiles, 4, false), ty = GetAt(b, tiles + 4, 4, false);
    // The last byte of the tile description holds the level mode in its low four bits and the
    // rounding in the high ones: 0x11 is mode 1, rounded up. Modes above 2 are not defined, so no
    // count follows from them.
    const int mode = b[tiles + 8] & 0xF;
    if (!tx || !ty || mode > 2) return false;
    count = exrmaker::ChunkCount(w, h, method, true, static_cast<int64_t>(tx), static_cast<int64_t>(ty), mode,
                                 b[tiles + 8] >> 4 & 1);
    return true;
}

bool SplitExr(const Bytes& b, ExrFile& f) {
    std::vector<exrmaker::Attribute> attributes;
    size_t end = 0;
    uint64_t count = 0;
    // The tests run in this order for a reason: the count is held to 4096 before it is multiplied,
    // so the size of the table cannot overflow. On any failure the caller has to go on with b, as
    // f may be partly filled.
    if (!exrmaker::ReadHeader(b, attributes, end) || !ChunkCount(b, count) || count > 4096 ||
        end + 8 * count > b.size())
        return false;
    f.header.assign(b.begin(), b.begin() + end);
    std::vector<uint64_t> offsets;
    for (uint64_t i = 0; i < count; ++i) offsets.push_back(GetAt(b, end + 8 * i, 8, false));
    std::vector<uint64_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const size_t data = end + 8 * count;
    if (!sorted.empty() && (sorted.front() < data || sorted.back() >= b.size())) return false;
    for (uint64_t o : offsets) {
        // A chunk is taken to reach up to the next higher offset, or to the end of the file; its
        // own size field is not consulted. With offsets 500, 300, 400 in a file of 600 bytes the
        // chunks are 500-600, 300-400 and 400-500, in table order. Entries with equal offsets get
        // the same bytes.
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), o);
        const size_t stop = next == sorted.end() ? b.size() : static_cast<size_t>(*next);
        f.chunks.emplace_back(b.begin() + o, b.begin() + stop);
    }
    return true;
}

// Header, a table for exactly the chunks the header asks for, then the chunks: missing ones are
// copies of the last (scanline ones moved to their rows), extra ones dropped.
Bytes JoinExr(const ExrFile& f) {
    Bytes b = f.header;
    uint64_t count = 0;
    // A header that no longer tells its chunk count gets no table: the old chunks follow it
    // directly. This happens, for example, when the mutation removed dataWindow.
    if (!ChunkCount(b, count) || count > 4096 || f.chunks.empty()) {
        for (const Bytes& c : f.chunks) b.insert(b.end(), c.begin(), c.end());
        return b;
    }
    std::vector<Bytes> chunks = f.chunks;
    chunks.resize(count, f.chunks.back());
    const size_t window = exrmaker::AttributeValue(b, "dataWindow"),
                 compression = exrmaker::AttributeValue(b, "compression");
    // Each scanline chunk begins with its first row, and the table goes by rising rows, so the row
    // follows from the index: with yMin of -10 and 16 lines per chunk, the third chunk gets 22.
    // Tiled chunks keep the coordinates they came with, copies included.
    if (exrmaker::AttributeValue(b, "tiles") == std::string::npos && window != std::string::npos) {
        const int lines = exrmaker::LinesPerChunk(compression == std::string::npos ? 0 : b[compression]);
        for (size_t i = 0; i < chunks.size(); ++i)
            if (chunks[i].size() >= 4)  // 64-bit: a mutated window may start near the end of int32's range
                PutAt(chunks[i], 0,
                      static_cast<uint32_t>(int64_t{Signed(b, window + 4)} + static_cast<int64_t>(i) * lines), 4,
                      false);
    }
    // The first chunk starts right behind the table. This has to be worked out before the loop,
    // which makes b grow with each entry. A header of 300 bytes and three chunks of 100 give the
    // offsets 324, 424 and 524.
    uint64_t at = b.size() + 8 * count;
    for (const Bytes& c : chunks) {
        const size_t slot = b.size();
        b.resize(slot + 8);
        PutAt(b, slot, at, 8, false);
        at += c.size();
    }
    for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}

struct ChannelEntry {
    std::string name;
    Bytes fields;  // pixel type, linear flag and reserved bytes, x and y sampling
};

void MutateChannels(Bytes& header, const exrmaker::Attribute& a, Random& r, std::string& how) {
    std::vector<ChannelEntry> entries;
    // The list is a row of entries, each a name, a zero and 16 bytes, and an empty name ends it.
    // An entry that does not fit into the attribute ends the reading, and what follows it is lost
    // when the list is rebuilt.
    for (size_t at = a.value; at < a.value + a.size && header[at];) {
        const auto zero = std::find(header.begin() + at, header.begin() + a.value + a.size, 0);
        const size_t fields = static_cast<size_t>(zero - header.begin()) + 1;
        if (fields + 16 > a.value + a.size) break;
        entries.push_back(
            {std::string(header.begin() + at, zero), Bytes(header.begin() + fields, header.begin() + fields + 16)});
        at = fields + 16;
    }
    if (entries.empty()) return;
    ChannelEntry& e = entries[r.Below(static_cast<uint32_t>(entries.size()))];
    switch (r.Below(6)) {
        case 0:
            PutAt(e.fields, 0, r.Pick<uint32_t>({0, 1, 2, 3, 0xFFFFFFFF, 0x7FFFFFFF}), 4, false);
            Note(how, "channel type");
            break;
        case 1:
            PutAt(e.fields, 8 + 4 * r.Below(2), r.Pick<uint32_t>({0, 2, 3, 0xFFFFFFFF, 65536}), 4, false);
            Note(how, "channel sampling");
            break;
        case 2: {
            const char* names[] = {"",        "R",   "A", "IndexOB", "IndexMA", "X.IndexOB", "ViewLayer.IndexMA.X",
                                   "R.G.B.A", "a\nb"};
            e.name = r.Percent(10) ? std::string(200 + r.Below(100), 'n') : r.Pick(names);
            Note(how, "channel name");
            break;
        }
        case 3:
            // A vector may be given its own element here, but growing can move the entries, so e
            // must not be used after this.
            entries.push_back(e);
            Note(how, "channel twice");
            break;
        case 4:
            entries.erase(entries.begin() + r.Below(static_cast<uint32_t>(entries.size())));
            Note(how, "channel dropped");
            break;
        default:
            // OpenEXR wants the channels sorted by name. With a single channel the swap changes
            // nothing.
            std::swap(entries.front(), entries.back());
            Note(how, "channels out of order");
            break;
    }
    Bytes list;
    for (const ChannelEntry& c : entries) {
        list.insert(list.end(), c.name.begin(), c.name.end());
        list.push_back(0);
        list.insert(list.end(), c.fields.begin(), c.fields.end());
    }
    list.push_back(0);
    // The 4 bytes before the value are the attribute's size, which must match the new list or all
    // later attributes would be misread. A list with only the channel R takes 19 bytes: name and
    // zero 2, fields 16, closing zero 1.
    Bytes out(header.begin(), header.begin() + a.value - 4);
    const size_t slot = out.size();
    out.resize(slot + 4);
    PutAt(out, slot, list.size(), 4, false);
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), header.begin() + a.value + a.size, header.end());
    header = std::move(out);
}

void MutateExrHeader(ExrFile& f, Random& r, std::string& how) {
    std::vector<exrmaker::Attribute> attributes;
    size_t end = 0;
    // The offsets read here hold for the header as it is now. A change that inserts or removes
    // bytes makes them stale, so each call carries out a single mutation.
    if (!exrmaker::ReadHeader(f.header, attributes, end) || attributes.empty()) return;
    Bytes& h = f.header;
    auto find = [&](const char* name) -> const exrmaker::Attribute* {
        for (const exrmaker::Attribute& a : attributes)
            if (a.name == name) return &a;
        return nullptr;
    };
    switch (r.Below(8)) {
        case 0:
        case 1: {
            const exrmaker::Attribute* w = find(r.Percent(80) ? "dataWindow" : "displayWindow");
            if (!w || w->size < 16) return;
            const size_t at = w->value + 4 * r.Below(4);
            // More than half of the changes shift a corner by at most four, so the window stays
            // plausible and JoinExr can build a table to fit it. The others may make it huge,
            // empty or reversed.
            PutAt(h, at,
                  r.Percent(60) ? static_cast<uint32_t>(int64_t{Signed(h, at)} + r.Below(9) - 4)
                                : Interesting(r, GetAt(h, at, 4, false)),
                  4, false);
            Note(how, w->name + " field");
            break;
        }
        case 2:
            if (const exrmaker::Attribute* c = find("compression"))
                h[c->value] = r.Pick<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 128, 255});
            Note(how, "compression");
            break;
        case 3: {
            const exrmaker::Attribute* t = find("tiles");
            if (!t || t->size < 9) {
                h[5] ^= 2;  // the tiled flag without a tile description
                Note(how, "tiled flag");
                return;
            }
            if (r.Percent(35)) h[t->value + 8] = r.Pick<uint8_t>({0, 1, 2, 3, 4, 0x10, 0x11, 0x12, 0x13, 0x20, 0xFF});
            else
                PutAt(h, t->value + 4 * r.Below(2),
                      r.Percent(50) ? 1 + r.Below(20) : Interesting(r, GetAt(h, t->value, 4, false)), 4, false);
            Note(how, "tile description");
            break;
        }
        case 4:
            if (const exrmaker::Attribute* c = find("channels")) MutateChannels(h, *c, r, how);
            break;
        case 5:
            if (const exrmaker::Attribute* l = find("lineOrder")) h[l->value] = r.Pick<uint8_t>({0, 1, 2, 3, 255});
            Note(how, "line order");
            break;
        case 6:
            // Byte 4 is the format's version number, and byte 5 holds the flags from bit 9 up: 2
            // is tiled, 4 long names, 8 deep data, 16 multipart.
            if (r.Percent(50)) h[4] = r.Pick<uint8_t>({1, 2, 3, 255});
            else h[5] ^= r.Pick<uint8_t>({2, 4, 8, 16});
            Note(how, "version field");
            break;
        default: {
            const exrmaker::Attribute& a = attributes[r.Below(static_cast<uint32_t>(attributes.size()))];
            // An attribute is stored as name, zero, type, zero, 4 bytes of size, then the value,
            // so its start is found by counting back from the value. For compression, whose type
            // has the same name, that is 4 + 12 + 12 = 28 bytes.
            const size_t start = a.value - 4 - a.type.size() - 1 - a.name.size() - 1;
            if (r.Percent(50)) {
                h.erase(h.begin() + start, h.begin() + a.value + a.size);
                Note(how, "no " + a.name);
            } else {
                const Bytes copy(h.begin() + start, h.begin() + a.value + a.size);
                h.insert(h.begin() + start, copy.begin(), copy.end());
                Note(how, a.name + " twice");
            }
            break;
        }
    }
}

void MutateExrChunk(ExrFile& f, Random& r, std::string& how) {
    Bytes& c = f.chunks[r.Below(static_cast<uint32_t>(f.chunks.size()))];
    const bool tiled = exrmaker::AttributeValue(f.header, "tiles") != std::string::npos;
    // A tile's data size comes after four integers, tile x and y and level x and y; a scanline
    // chunk's comes after its row alone.
    const size_t sizeField = tiled ? 16 : 4;
    // At least one data byte must follow the size field, since the changes below pick a position
    // among them.
    if (c.size() <= sizeField + 4) return;
    const size_t compression = exrmaker::AttributeValue(f.header, "compression");
    const uint8_t kind = compression == std::string::npos ? 0 : f.header[compression];
    switch (r.Below(4)) {
        case 0: {
            const size_t at = 4 * r.Below(static_cast<uint32_t>(sizeField / 4));
            PutAt(c, at,
                  r.Percent(50) ? GetAt(c, at, 4, false) + r.Below(5) - 2 : Interesting(r, GetAt(c, at, 4, false)), 4,
                  false);
            Note(how, tiled ? "tile coordinates" : "chunk row");
            break;
        }
        case 1:
            PutAt(c, sizeField, Interesting(r, GetAt(c, sizeField, 4, false)), 4, false);
            Note(how, "chunk size field");
            break;
        case 2:
            if ((kind == static_cast<uint8_t>(ExrCompression::Zip) ||
                 kind == static_cast<uint8_t>(ExrCompression::Zips)) &&
                c.size() > sizeField + 6) {
                Bytes raw = Inflate(&c[sizeField + 4], c.size() - sizeField - 4, 1 << 22);
                // Half of the time the data becomes shorter, a quarter of the time longer by 1 to
                // 64 bytes, and otherwise up to four bytes change in place. The decompressor then
                // succeeds and the code behind it meets the wrong amount or content.
                if (r.Percent(50) && !raw.empty()) raw.resize(r.Below(static_cast<uint32_t>(raw.size())));
                else if (r.Percent(50)) raw.resize(raw.size() + 1 + r.Below(64));
                else
                    for (int i = 0; i < 4 && !raw.empty(); ++i) raw[r.Below(static_cast<uint32_t>(raw.size()))] ^= 0x5A;
                const Bytes packed = Deflate(raw);
                c.resize(sizeField + 4);
                // The size field has to match the new stream, or the reader would stop there. The
                // offsets of later chunks need no care here, as JoinExr works them out afterwards.
                PutAt(c, sizeField, packed.size(), 4, false);
                c.insert(c.end(), packed.begin(), packed.end());
                Note(how, "chunk inflated, changed and deflated again");
                break;
            }
            [[fallthrough]];
        default:
            for (int i = 0, n = 1 + r.Below(6); i < n; ++i)
                c[sizeField + 4 + r.Below(static_cast<uint32_t>(c.size() - sizeField - 4))] ^=
                    static_cast<uint8_t>(1 + r.Below(255));
            Note(how, "chunk data");
            break;
    }
}

// The table itself, after everything else: entries that point anywhere.
void MutateExrTable(Bytes& b, Random& r, std::string& how) {
    std::vector<exrmaker::Attribute> attributes;
    size_t end = 0;
    uint64_t count = 0;
    if (!exrmaker::ReadHeader(b, attributes, end) || !ChunkCount(b, count) || count == 0 || end + 8 * count > b.size())
        return;
    // The entry is overwritten in place, so nothing else in the file moves and only this pointer
    // is wrong.
    const size_t entry = end + 8 * r.Below(static_cast<uint32_t>(std::min<uint64_t>(count, 4096)));
    const uint64_t other =
        GetAt(b, end + 8 * r.Below(static_cast<uint32_t>(std::min<uint64_t>(count, 4096))), 8, false);
    // The targets include the header's last byte, another entry's chunk, places just inside that
    // chunk, and the last byte of the file and the one past it. The whole array is filled before
    // one is picked, so Interesting draws its numbers whichever target wins.
    const uint64_t choices[] = {0,
                                1,
                                end - 1,
                                other,
                                other + 1,
                                other + 8,
                                b.size(),
                                b.size() - 1,
                                GetAt(b, entry, 8, false) + 3,
                                Interesting(r, GetAt(b, entry, 8, false))};
    PutAt(b, entry, r.Pick(choices), 8, false);
    Note(how, "offset table entry");
}

}  // namespace

uint32_t BigEndian32(const uint8_t* p) { return static_cast<uint32_t>(GetAt(Bytes(p, p + 4), 0, 4, true)); }

Bytes ChunkBytes(const std::string& type, const Bytes& data) {
    Bytes chunk = png_maker::File({{type, data, false}});
    chunk.erase(chunk.begin(), chunk.begin() + 8);  // the signature
    return chunk;
}

void MutateBlindly(Bytes& b, Random& r, std::string& how) {
    const uint32_t size = static_cast<uint32_t>(b.size());
    // Empty input can only have bytes inserted, because the other changes need a byte to work on.
    // Otherwise the splice has two chances in nine and the rest one each.
    switch (r.Below(b.empty() ? 1 : 9)) {
        case 0: {
            Bytes more(1 + r.Below(r.Percent(80) ? 16 : 4096));
            for (uint8_t& v : more) v = r.Percent(50) ? 0 : static_cast<uint8_t>(r.Below(256));
            b.insert(b.begin() + r.Below(size + 1), more.begin(), more.end());
            Note(how, "bytes inserted");
            break;
        }
        case 1:
            for (int i = 0, n = 1 + r.Below(8); i < n; ++i) b[r.Below(size)] ^= static_cast<uint8_t>(1u << r.Below(8));
            Note(how, "bits flipped");
            break;
        case 2:
            for (int i = 0, n = 1 + r.Below(4); i < n; ++i) b[r.Below(size)] = static_cast<uint8_t>(r.Below(256));
            Note(how, "bytes set");
            break;
        case 3: {
            const int width = r.Pick<int>({1, 2, 4, 8});
            const size_t at = r.Below(size);
            const bool big = r.Percent(50);
            PutAt(b, at, Interesting(r, GetAt(b, at, width, big)), width, big);
            Note(how, "an interesting integer");
            break;
        }
        case 4:
            b.resize(r.Below(size));
            Note(how, "cut");
            break;
        case 5: {
            // The length is bounded by what is left from at: with 10 bytes and at of 7, 1 to 3 are
            // removed, and never more than 256.
            const size_t at = r.Below(size), n = 1 + r.Below(std::min<uint32_t>(size - static_cast<uint32_t>(at), 256));
            b.erase(b.begin() + at, b.begin() + at + n);
            Note(how, "bytes removed");
            break;
        }
        case 6: {
            const size_t at = r.Below(size), n = 1 + r.Below(std::min<uint32_t>(size - static_cast<uint32_t>(at), 256));
            // The piece is copied first, as a vector may not insert a range of its own elements.
            const Bytes piece(b.begin() + at, b.begin() + at + n);
            b.insert(b.begin() + r.Below(size + 1), piece.begin(), piece.end());
            Note(how, "bytes repeated");
            break;
        }
        default: {
            // A splice: a piece of another seed of any format, over or into this one.
            const Format formats[] = {Format::Png, Format::Exr, Format::IdMap};
            const std::vector<Seed>& seeds = Seeds(r.Pick(formats));
            const Bytes& other = seeds[r.Below(static_cast<uint32_t>(seeds.size()))].bytes;
            if (other.empty()) return;
            const size_t from = r.Below(static_cast<uint32_t>(other.size())),
                         n = 1 + r.Below(std::min<uint32_t>(static_cast<uint32_t>(other.size() - from), 512));
            const size_t at = r.Below(size);
            if (r.Percent(50)) {
                b.insert(b.begin() + at, other.begin() + from, other.begin() + from + n);
            } else {
                // Overwriting may run past the end, so the file grows if it must: 30 bytes at 90
                // in a file of 100 make it 120 long.
                b.resize(std::max(b.size(), at + n));
                std::copy(other.begin() + from, other.begin() + from + n, b.begin() + at);
            }
            Note(how, "spliced");
            break;
        }
    }
}

void MutatePng(Bytes& b, Random& r, std::string& how) {
    std::vector<PngChunk> chunks = PngChunks(b);
    if (chunks.empty()) return MutateBlindly(b, r, how);
    switch (r.Below(8)) {
        case 0:
        case 1:
            // A file that does not start with IHDR falls through to the row changes, so its draw
            // is not wasted.
            if (chunks[0].type == "IHDR") return MutateIhdr(b, chunks[0], r, how);
            [[fallthrough]];
        case 2:
        case 3: return MutateRows(b, chunks, r, how);
        case 4:
        case 5: return MutatePngChunks(b, chunks, r, how);
        case 6: {
            PngChunk& c = chunks[r.Below(static_cast<uint32_t>(chunks.size()))];
            // The CRC does not cover the length, so it is left alone. A reader that believes the
            // new length looks for the CRC and the next chunk in other places.
            PutAt(b, c.at, Interesting(r, c.length), 4, true);
            Note(how, c.type + " length");
            return;
        }
        default: {
            std::vector<size_t> idats;
            Bytes stream = IdatStream(b, chunks, idats);
            // Six bytes are the 2 of the zlib header and the 4 of the Adler-32, so the two targets
            // cannot overlap. In a stream of 100 bytes the checksum is at 96 to 99.
            if (idats.empty() || stream.size() < 6) return;
            // The stream's own checksum, or its header, with every CRC right.
            const size_t at = r.Percent(70) ? stream.size() - 1 - r.Below(4) : r.Below(2);
            stream[at] ^= static_cast<uint8_t>(1 + r.Below(255));
            ReplaceIdats(b, chunks, idats, stream, SIZE_MAX);
            Note(how, at < 2 ? "zlib header" : "Adler-32");
            return;
        }
    }
}

void MutateExr(Bytes& b, Random& r, std::string& how) {
    ExrFile f;
    // A file whose table cannot be followed is not taken apart; it gets a table entry changed or a
    // blind mutation on the bytes as they are.
    if (!SplitExr(b, f)) {
        if (r.Percent(50)) MutateExrTable(b, r, how);
        else MutateBlindly(b, r, how);
        return;
    }
    if (r.Percent(15)) {
        MutateExrTable(b, r, how);
        return;
    }
    if (r.Percent(55)) MutateExrHeader(f, r, how);
    else MutateExrChunk(f, r, how);
    // JoinExr writes a fresh table, so a change to the table has to come after it or it would be
    // lost. It also lays the chunks out in table order, whatever their order in the file was.
    b = JoinExr(f);
    if (r.Percent(10)) MutateExrTable(b, r, how);
}

void MutateSettings(Bytes& b, Random& r, std::string& how) {
    if (b.size() < 8) return MutateBlindly(b, r, how);
    // Picks a 4-byte word other than the first, which holds the magic: with 22 bytes there are
    // five whole words, so field is 4, 8, 12 or 16. Blocks under 8 bytes have no second word and
    // were sent to MutateBlindly above.
    const size_t field = 4 * (1 + r.Below(static_cast<uint32_t>(b.size() / 4 - 1)));
    float f;
    const float floats[] = {0.0f, -0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 100.0f, 65535.0f, 1e30f, -1e30f, 1e-40f, 3.4e38f};
    uint32_t bits;
    switch (r.Below(5)) {
        case 0:
            f = r.Pick(floats);
            std::memcpy(&bits, &f, 4);
            // NaNs and infinities are kept as bit patterns, because passing a signalling NaN
            // through a float may turn it into a quiet one.
            if (r.Percent(20)) bits = r.Pick<uint32_t>({0x7FC00000, 0xFFC00000, 0x7F800000, 0xFF800000, 0x7F800001});
            PutAt(b, field, bits, 4, false);
            Note(how, "a float field");
            break;
        case 1:
            PutAt(b, field, 1000 + r.Below(30), 4, false);
            Note(how, "a control id");
            break;
        case 2:
            // Another plug-in's magic makes the block look like a foreign one. The block's own
            // magic can also be drawn, which changes nothing.
            PutAt(b, 0,
                  r.Pick<uint32_t>({lossy::kMagic, outline::kMagic, ambient::kMagic, crunch::kMagic, 0, 0xFFFFFFFF}), 4,
                  false);
            Note(how, "magic");
            break;
        default:
            PutAt(b, field, Interesting(r, GetAt(b, field, 4, false)), 4, false);
            Note(how, "an integer field");
            break;
    }
}

}  // namespace fuzz
