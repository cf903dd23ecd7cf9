// zlib's one-call functions (compress, compress2, uncompress, uncompress2) served by libdeflate, which
// does the same work in about half the time: OpenEXR codes every ZIP, ZIPS, PXR24 and DWA chunk
// through them, so its reader and writer gain without a line of theirs changed. The streams are
// zlib's format, checksum included; the results are zlib's. The link sends every call of those
// functions here (ld's --wrap; see CMakeLists.txt); zlib's streaming functions (inflate, deflate)
// stay in use for everything else.
#include <libdeflate.h>
#include <zlib.h>

#include <mutex>
#include <vector>

namespace {

// Coders kept for the next call (one call at a time each); a never-destroyed object, as threads may
// still code at exit.
template <class Coder>
class Spare {
public:
    Coder* Take() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (coders_.empty()) return nullptr;
        Coder* c = coders_.back();
        coders_.pop_back();
        return c;
    }
    void Give(Coder* c) {
        std::lock_guard<std::mutex> hold(mutex_);
        try {
            coders_.push_back(c);
        } catch (...) {
            Free(c);
        }
    }

private:
    static void Free(libdeflate_compressor* c) { libdeflate_free_compressor(c); }
    static void Free(libdeflate_decompressor* d) { libdeflate_free_decompressor(d); }
    std::mutex mutex_;
    std::vector<Coder*> coders_;
};

constexpr int kLevels = 10;  // zlib's 0 (stored) to 9

Spare<libdeflate_compressor>& Compressors(int level) {
    static auto* spare = new Spare<libdeflate_compressor>[kLevels];
    return spare[level];
}

Spare<libdeflate_decompressor>& Decompressors() {
    static auto* spare = new Spare<libdeflate_decompressor>;
    return *spare;
}

// The stream at `level` into dest; 0 when it does not fit (or there is no memory for the coder).
size_t Compress(int level, const Bytef* source, uLong sourceLen, Bytef* dest, uLong destLen, bool& noMemory) {
    libdeflate_compressor* c = Compressors(level).Take();
    if (!c) c = libdeflate_alloc_compressor(level);
    if (!c) return noMemory = true, 0;
    const size_t n = libdeflate_zlib_compress(c, source, sourceLen, dest, destLen);
    Compressors(level).Give(c);
    return n;
}

}  // namespace

extern "C" {

// Callers size their buffers by zlib's compressBound, which stored blocks fit within.
int ZEXPORT __wrap_compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    if (level < 0 || level >= kLevels) return Z_STREAM_ERROR;
    bool noMemory = false;
    size_t n = Compress(level, source, sourceLen, dest, *destLen, noMemory);
    // Data that does not shrink may still fit stored, as zlib would store it.
    if (n == 0 && !noMemory && level != 0) n = Compress(0, source, sourceLen, dest, *destLen, noMemory);
    if (n == 0) return noMemory ? Z_MEM_ERROR : Z_BUF_ERROR;
    *destLen = static_cast<uLongf>(n);
    return Z_OK;
}

int ZEXPORT __wrap_compress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
    return __wrap_compress2(dest, destLen, source, sourceLen, Z_DEFAULT_COMPRESSION);
}

int ZEXPORT __wrap_uncompress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong* sourceLen) {
    libdeflate_decompressor* d = Decompressors().Take();
    if (!d) d = libdeflate_alloc_decompressor();
    if (!d) return Z_MEM_ERROR;
    size_t in = 0, out = 0;
    const libdeflate_result r = libdeflate_zlib_decompress_ex(d, source, *sourceLen, dest, *destLen, &in, &out);
    Decompressors().Give(d);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return Z_BUF_ERROR;
    if (r != LIBDEFLATE_SUCCESS) return Z_DATA_ERROR;
    *destLen = static_cast<uLongf>(out);
    *sourceLen = static_cast<uLong>(in);
    return Z_OK;
}

int ZEXPORT __wrap_uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
    return __wrap_uncompress2(dest, destLen, source, &sourceLen);
}

}  // extern "C"
