// OpenEXR's chunk codecs: NONE, RLE, ZIPS and ZIP here (zlib inflates and deflates), PIZ through tinyexr.
#include "exr_chunk.h"

#include "exr_piz.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace {

// ZIP and RLE store the bytes split into even and odd halves, then as differences.
void Unpredict(uint8_t* t, size_t n) {
    // Runs forward in place, since each byte needs its restored neighbour, and wraps modulo 256:
    // 10, 130, 127 becomes 10, 12, 11.
    for (size_t i = 1; i < n; ++i) t[i] = static_cast<uint8_t>(t[i - 1] + t[i] - 128);
}

// For odd n the even half is one byte longer: with n = 5, bytes 0 to 2 of t are the even ones and
// the odd ones start at 3.
void Interleave(const uint8_t* t, size_t n, uint8_t* out) {
    const uint8_t* even = t;
    const uint8_t* odd = t + (n + 1) / 2;
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        out[i] = *even++;
        out[i + 1] = *odd++;
    }
    if (i < n) out[i] = *even;
}

void Deinterleave(const uint8_t* raw, size_t n, uint8_t* t) {
    uint8_t* even = t;
    uint8_t* odd = t + (n + 1) / 2;
    for (size_t i = 0; i < n; ++i) (i & 1 ? *odd++ : *even++) = raw[i];
}

// The inverse of Unpredict. The original of each byte is held in previous because t[i - 1] is
// already a difference by then: 10, 12, 11 becomes 10, 130, 127.
void Predict(uint8_t* t, size_t n) {
    if (n == 0) return;
    uint8_t previous = t[0];
    for (size_t i = 1; i < n; ++i) {
        const uint8_t here = t[i];
        t[i] = static_cast<uint8_t>(here - previous + 128);
        previous = here;
    }
}

// A negative count copies that many bytes as they are; any other repeats the next byte count + 1
// times. Lengths are compared with what is left, and neither at nor made passes its end, so the
// subtractions cannot wrap.
bool RleDecode(const uint8_t* in, size_t n, uint8_t* out, size_t outSize) {
    size_t at = 0, made = 0;
    while (at < n) {
        const int8_t count = static_cast<int8_t>(in[at++]);
        if (count < 0) {
            const size_t run = static_cast<size_t>(-count);
            if (run > n - at || run > outSize - made) return false;
            std::memcpy(out + made, in + at, run);
            at += run;
            made += run;
        } else {
            const size_t run = static_cast<size_t>(count) + 1;
            // The count may have been the last byte of the input, leaving no value to repeat.
            if (at >= n || run > outSize - made) return false;
            std::memset(out + made, in[at++], run);
            made += run;
        }
    }
    // Input that ends early is refused too, so out is full whenever this returns true.
    return made == outSize;
}

// OpenEXR's run-length code: runs of 3 to 128 equal bytes, else up to 127 bytes as they are.
void RleEncode(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    out.clear();
    const uint8_t* end = in + n;
    const uint8_t* run = in;
    while (run < end) {
        const uint8_t* runEnd = run + 1;
        while (runEnd < end && *runEnd == *run && runEnd - run < 128) ++runEnd;
        if (runEnd - run >= 3) {
            // Stored one less than the length, which RleDecode adds back: five equal bytes become
            // 4 and the value, and 128 become 127, the most a signed byte holds.
            out.push_back(static_cast<uint8_t>(runEnd - run - 1));
            out.push_back(*run);
            run = runEnd;
            continue;
        }
        // Literals until a run of three begins.
        runEnd = run;
        // At least one byte is always taken: three equal bytes at run would have been caught
        // above. The test of runEnd + 2 keeps the look ahead inside the input.
        while (runEnd < end && runEnd - run < 127 &&
               !(runEnd + 2 < end && runEnd[0] == runEnd[1] && runEnd[1] == runEnd[2]))
            ++runEnd;
        // The negative count marks literals: three of them are stored as 253, which reads back as
        // -3.
        out.push_back(static_cast<uint8_t>(-(runEnd - run)));
        out.insert(out.end(), run, runEnd);
        run = runEnd;
    }
}

// Describes the raw chunk to the PIZ codec: planes has one entry per channel, sized in 16-bit
// words a sample, and order names the channel of each stored line, top row first. With two
// channels over two rows, the second sampled only on the first row, order is 0, 1, 0.
void PizShape(const ExrHeader& h, const ExrSlot& s, std::vector<ExrPizPlane>& planes, std::vector<uint32_t>& order) {
    planes.clear();
    order.clear();
    for (const ExrChannel& c : h.channels) {
        ExrPizPlane p;
        p.width = ExrSamplesPerLine(h, c, s);
        p.words = ExrTypeBytes(c.type) / 2;
        p.height = 0;
        for (uint32_t row = 0; row < s.height; ++row) p.height += ExrLineSampled(h, c, s, row);
        planes.push_back(p);
    }
    for (uint32_t row = 0; row < s.height; ++row)
        for (uint32_t c = 0; c < h.channels.size(); ++c)
            if (ExrLineSampled(h, h.channels[c], s, row)) order.push_back(c);
}

int ZipLevel() { return 4; }  // as OpenEXR's own default: most of level 6's gain at half its time

}  // namespace

uint64_t ExrWorkBudget(const ExrHeader& header) {
    return (uint64_t{64} << 20) + uint64_t{header.Width()} * header.Height() * 2;
}

// For 1 MiB stored and 2 MiB raw this is 2 + 6 MiB and 256 KiB more.
uint64_t ExrChunkWork(uint64_t storedSize, uint64_t rawSize) { return 2 * storedSize + 3 * rawSize + (1 << 18); }

bool ExrDecompress(const ExrHeader& header, const ExrSlot& slot, const uint8_t* packed, size_t packedSize,
                   uint8_t* raw, size_t rawSize, ExrScratch& scratch) {
    if (rawSize == 0 || packedSize == 0) return packedSize == rawSize;  // no bytes to copy (nor pointers)
    // Has to come before any codec is tried: equal sizes mean raw bytes whatever the header's
    // compression, and ExrCompress keeps to the same rule.
    if (packedSize == rawSize) {
        std::memcpy(raw, packed, rawSize);
        return true;
    }
    if (packedSize > rawSize || header.compression == ExrCompression::None) return false;
    if (header.compression == ExrCompression::Piz) {
        std::vector<ExrPizPlane> planes;
        std::vector<uint32_t> order;
        PizShape(header, slot, planes, order);
        return ExrPizDecompress(packed, packedSize, planes, order, raw, rawSize);
    }
    try {
        // The bytes cannot be interleaved in place, so they are decoded here first; the vector
        // keeps its capacity for the thread's next chunk.
        scratch.a.resize(rawSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (header.compression == ExrCompression::Rle) {
        if (!RleDecode(packed, packedSize, scratch.a.data(), rawSize)) return false;
    } else {
        // zlib's uLong has only 32 bits on some platforms, where the casts below would cut a
        // larger size short.
        if (packedSize > UINT32_MAX || rawSize > UINT32_MAX) return false;
        uLongf made = static_cast<uLongf>(rawSize);
        uLong used = static_cast<uLong>(packedSize);
        // made goes in as the room available and comes back as the bytes inflated; a valid stream
        // that is too short returns Z_OK, hence the second test.
        if (uncompress2(scratch.a.data(), &made, packed, &used) != Z_OK || made != rawSize) return false;
    }
    Unpredict(scratch.a.data(), rawSize);
    Interleave(scratch.a.data(), rawSize, raw);
    return true;
}

bool ExrCompress(const ExrHeader& header, const ExrSlot& slot, const uint8_t* raw, size_t rawSize,
                 std::vector<uint8_t>& packed, ExrScratch& scratch) {
    try {
        const ExrCompression compression = header.compression;
        if (compression == ExrCompression::Piz) {
            std::vector<ExrPizPlane> planes;
            std::vector<uint32_t> order;
            PizShape(header, slot, planes, order);
            if (!ExrPizCompress(raw, rawSize, planes, order, packed)) return false;
        } else if (compression != ExrCompression::None) {
            scratch.a.resize(rawSize);
            // Split first, then take differences; ExrDecompress undoes the two in the opposite
            // order.
            Deinterleave(raw, rawSize, scratch.a.data());
            Predict(scratch.a.data(), rawSize);
            if (compression == ExrCompression::Rle) {
                RleEncode(scratch.a.data(), rawSize, packed);
            } else {
                if (rawSize > UINT32_MAX) return false;
                // The worst case for this size, so deflate cannot run out of room; size then
                // becomes the real length and the second resize trims to it.
                uLongf size = compressBound(static_cast<uLong>(rawSize));
                packed.resize(size);
                if (compress2(packed.data(), &size, scratch.a.data(), static_cast<uLong>(rawSize), ZipLevel()) != Z_OK)
                    return false;
                packed.resize(size);
            }
        }
        // An equal size must go out raw as well, because ExrDecompress would copy it without
        // decoding.
        if (compression == ExrCompression::None || packed.size() >= rawSize) {
            packed.resize(rawSize);
            if (rawSize) std::memcpy(packed.data(), raw, rawSize);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
