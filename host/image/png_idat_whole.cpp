// One read of the IDAT run, its chunks' data joined in place, one call of libdeflate into the rows.
#include "png_idat_whole.h"

#include "task_pool.h"

#include <libdeflate.h>

#include <cstring>
#include <new>

namespace {

// The data of every IDAT chunk of the run moved to its front, in order, each chunk's CRC checked;
// false on any fault (the file may have changed since its layout was checked).
bool JoinChunks(uint8_t* run, uint64_t size, uint64_t& joined) {
    static constexpr uint8_t kType[4] = {'I', 'D', 'A', 'T'};
    joined = 0;
    for (uint64_t at = 0; at < size;) {
        if (size - at < 12) return false;
        const uint32_t length = BigEndian32(run + at);
        if (std::memcmp(run + at + 4, kType, 4) != 0 || length > size - at - 12) return false;
        const uint8_t* typed = run + at + 4;
        if (libdeflate_crc32(0, typed, size_t{length} + 4) != BigEndian32(typed + 4 + length)) return false;
        std::memmove(run + joined, typed + 4, length);
        joined += length;
        at += uint64_t{length} + 12;
    }
    return true;
}

struct Decompressor {
    Decompressor() : d(libdeflate_alloc_decompressor()) {}
    ~Decompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    libdeflate_decompressor* d;
};

}  // namespace

void TouchPages(uint8_t* first, size_t firstBytes, uint8_t* second, size_t secondBytes) {
    constexpr size_t kPage = 4096, kPiece = size_t{1} << 20;
    const size_t firstPieces = (firstBytes + kPiece - 1) / kPiece;
    const size_t pieces = firstPieces + (secondBytes + kPiece - 1) / kPiece;
    TaskPool::Shared().ForEach(pieces, 0, [&](size_t k) {
        uint8_t* base = k < firstPieces ? first : second;
        const size_t bytes = k < firstPieces ? firstBytes : secondBytes;
        const size_t start = (k < firstPieces ? k : k - firstPieces) * kPiece;
        const size_t end = std::min(bytes, start + kPiece);
        for (size_t at = start; at < end; at += kPage) base[at] = 0;
    });
}

bool InflateWhole(const ByteSource& source, const PngLayout& layout, uint8_t* scratch, size_t spareBytes,
                  WholeImageData& out) {
    const uint64_t needed = PngImageDataBytes(layout.header);
    if (layout.afterIdat <= layout.firstIdat) return false;
    const uint64_t run = layout.afterIdat - layout.firstIdat;
    const bool inScratch = run <= spareBytes;
    if (needed > kWholeInflateBudget || (!inScratch && run > kWholeInflateBudget - needed)) return false;
    std::unique_ptr<uint8_t[]> own;
    if (!inScratch) own.reset(new (std::nothrow) uint8_t[static_cast<size_t>(run)]);
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[static_cast<size_t>(needed)]);
    Decompressor decompressor;
    uint8_t* data = inScratch ? scratch : own.get();
    if (!data || !rows || !decompressor.d) return false;
    TouchPages(data, static_cast<size_t>(run), rows.get(), static_cast<size_t>(needed));
    if (!source.ReadAt(layout.firstIdat, data, static_cast<size_t>(run))) return false;
    uint64_t joined = 0;
    if (!JoinChunks(data, run, joined)) return false;
    // libdeflate takes every window as 32 KiB, where zlib holds a stream to the smaller one it names.
    if (joined < 2 || data[0] != 0x78) return false;
    // No count of bytes out asked for: anything but exactly `needed` bytes is a failure.
    size_t used = 0;
    if (libdeflate_zlib_decompress_ex(decompressor.d, data, static_cast<size_t>(joined), rows.get(),
                                      static_cast<size_t>(needed), &used, nullptr) != LIBDEFLATE_SUCCESS)
        return false;
    out.rows = std::move(rows);
    out.size = needed;
    return true;
}
