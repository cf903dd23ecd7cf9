// One read of the IDAT run, its chunks' data joined in place, one call of libdeflate into the rows.
#include "png_idat_whole.h"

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

bool InflateWhole(const ByteSource& source, const PngLayout& layout, WholeImageData& out) {
    const uint64_t needed = PngImageDataBytes(layout.header);
    if (layout.afterIdat <= layout.firstIdat) return false;
    const uint64_t run = layout.afterIdat - layout.firstIdat;
    if (needed > kWholeInflateBudget || run > kWholeInflateBudget - needed) return false;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(run)]);
    if (!data || !source.ReadAt(layout.firstIdat, data.get(), static_cast<size_t>(run))) return false;
    uint64_t joined = 0;
    if (!JoinChunks(data.get(), run, joined)) return false;
    // libdeflate takes every window as 32 KiB, where zlib holds a stream to the smaller one it names.
    if (joined < 2 || data[0] != 0x78) return false;
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[static_cast<size_t>(needed)]);
    Decompressor decompressor;
    if (!rows || !decompressor.d) return false;
    // No count of bytes out asked for: anything but exactly `needed` bytes is a failure.
    size_t used = 0;
    if (libdeflate_zlib_decompress_ex(decompressor.d, data.get(), static_cast<size_t>(joined), rows.get(),
                                      static_cast<size_t>(needed), &used, nullptr) != LIBDEFLATE_SUCCESS)
        return false;
    out.rows = std::move(rows);
    out.size = needed;
    return true;
}
