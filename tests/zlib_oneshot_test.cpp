// zlib's one-call functions as the image library links them: libdeflate's streams, with zlib's results.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The seed is fixed, so the same n gives the same bytes on every run. Smooth data is runs of 64
// equal bytes with values 0 to 6, repeating after 448 bytes; noisy data takes the top byte of a
// 32-bit state that wraps on overflow.
Bytes Sample(size_t n, bool noisy) {
    Bytes data(n);
    uint32_t state = 12345;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        data[i] = noisy ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>((i / 64) % 7);
    }
    return data;
}

// The bytes libdeflate itself makes at a level: what the functions of the link must give.
Bytes Libdeflate(const Bytes& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // The bound is the worst case for this size, so the stream fits and the resize below only cuts
    // the buffer to the length written.
    Bytes out(libdeflate_zlib_compress_bound(c, in.size()));
    out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

TEST(ZlibOneShot, CompressIsLibdeflatesAndRoundTrips) {
    for (bool noisy : {false, true}) {
        for (size_t n : {size_t{0}, size_t{1}, size_t{100000}}) {
            for (int level : {Z_DEFAULT_COMPRESSION, 0, 1, 4, 9}) {
                SCOPED_TRACE(std::to_string(n) + (noisy ? " noisy" : " smooth") + ", level " + std::to_string(level));
                const Bytes in = Sample(n, noisy);
                Bytes packed(compressBound(static_cast<uLong>(n)));
                // In and out: the room in packed before the call, the length of the stream after
                // it.
                uLongf packedSize = static_cast<uLongf>(packed.size());
                ASSERT_EQ(Z_OK, compress2(packed.data(), &packedSize, in.data(), static_cast<uLong>(n), level));
                packed.resize(packedSize);
                if (!noisy) {
                    // Z_DEFAULT_COMPRESSION is -1, which libdeflate is asked for as level 6. Only
                    // smooth input is held to the exact bytes; noisy input just has to round trip.
                    EXPECT_EQ(Libdeflate(in, level < 0 ? 6 : level), packed);
                }
                // The spare byte keeps the buffer non-empty at n = 0, and makes the comparison
                // depend on the outSize reported.
                Bytes out(n + 1);
                uLongf outSize = static_cast<uLongf>(out.size());
                ASSERT_EQ(Z_OK, uncompress(out.data(), &outSize, packed.data(), packedSize));
                out.resize(outSize);
                EXPECT_EQ(in, out);
            }
        }
    }
}

TEST(ZlibOneShot, FaultsAreZlibs) {
    const Bytes in = Sample(50000, false);
    Bytes packed(compressBound(static_cast<uLong>(in.size())));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    // Level 10 is one past zlib's highest. packedSize is not set again before the compress call
    // below, so that call's room is whatever this one leaves.
    EXPECT_EQ(Z_STREAM_ERROR, compress2(packed.data(), &packedSize, in.data(), static_cast<uLong>(in.size()), 10));
    uLongf tooSmall = 10;
    EXPECT_EQ(Z_BUF_ERROR, compress2(packed.data(), &tooSmall, in.data(), static_cast<uLong>(in.size()), 1));
    ASSERT_EQ(Z_OK, compress(packed.data(), &packedSize, in.data(), static_cast<uLong>(in.size())));
    Bytes out(in.size());
    // One byte short: 49999 is claimed although out holds 50000.
    uLongf outSize = static_cast<uLongf>(in.size() - 1);
    EXPECT_EQ(Z_BUF_ERROR, uncompress(out.data(), &outSize, packed.data(), packedSize));
    outSize = static_cast<uLongf>(in.size());
    EXPECT_NE(Z_OK, uncompress(out.data(), &outSize, packed.data(), packedSize - 1));  // no whole checksum
    Bytes damaged(packed.begin(), packed.begin() + packedSize);
    // The stream ends with its Adler-32, so this flip leaves the compressed data whole and only
    // the check fails.
    damaged[packedSize - 1] ^= 1;
    outSize = static_cast<uLongf>(in.size());
    EXPECT_EQ(Z_DATA_ERROR, uncompress(out.data(), &outSize, damaged.data(), packedSize));
    // Bytes after the stream are left, as zlib leaves them, and counted out.
    Bytes trailing(damaged);
    // The same flip again restores the checksum, so the extra byte is the only difference from a
    // good stream.
    trailing[packedSize - 1] ^= 1;
    trailing.push_back(0x55);
    // Goes in as packedSize + 1, the bytes on offer, and must come back as packedSize, the bytes
    // consumed.
    uLong used = static_cast<uLong>(trailing.size());
    outSize = static_cast<uLongf>(in.size());
    ASSERT_EQ(Z_OK, uncompress2(out.data(), &outSize, trailing.data(), &used));
    EXPECT_EQ(packedSize, used);
    EXPECT_EQ(in, out);
}

}  // namespace
