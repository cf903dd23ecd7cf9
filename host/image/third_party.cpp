// The implementations of Debian's header-only image libraries, compiled once, without our warnings.
// PNG is the only format stb_image reads here; tinyexr inflates with zlib.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <zlib.h>
// zlib.h is included above because tinyexr, with miniz off, calls zlib's functions but leaves
// including their header to us.
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_USE_THREAD 0
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>

// ---- PIZ through tinyexr's static codec functions, which only this translation unit can reach.
// tinyexr's own PIZ decoder trusts the packed bytes (it reads its tables unchecked and ignores the
// Huffman decoder's verdict); here every step is checked.
#include "exr_piz.h"

#include <climits>
#include <new>

namespace {

// The planes laid out one after the other in 16-bit words, as PIZ codes them.
std::vector<size_t> PlaneStarts(const std::vector<ExrPizPlane>& planes, size_t& total) {
    // Starts and total count 16-bit words, not bytes, and a plane takes width x height x words of
    // them. Two 4 x 2 planes of 1 and 2 words a sample start at 0 and 8, and the total is 24.
    std::vector<size_t> starts;
    total = 0;
    for (const ExrPizPlane& p : planes) {
        starts.push_back(total);
        total += size_t{p.width} * p.height * p.words;
    }
    return starts;
}

// Decodes one Huffman block into out, whose size on entry is the number of words expected. The
// block is a 20-byte header, of which three fields are used (the lowest and highest symbol and the
// count of bits), then the packed table of code lengths, then the bits.
bool HufUncompressChecked(const unsigned char* in, size_t n, std::vector<unsigned short>& out) {
    using namespace tinyexr;
    if (n < 20 || out.size() > INT_MAX) return false;
    const char* c = reinterpret_cast<const char*>(in);
    const unsigned im = readUInt(c), iM = readUInt(c + 4), nBits = readUInt(c + 12);
    // Both symbols index the table of HUF_ENCSIZE entries, so they are checked before the table is
    // unpacked.
    if (im >= HUF_ENCSIZE || iM >= HUF_ENCSIZE) return false;
    const char* ptr = c + 20;
    std::vector<long long> freq(HUF_ENCSIZE);
    std::vector<HufDec> table(HUF_DECSIZE);
    hufClearDecTable(table.data());
    if (!hufUnpackEncTable(&ptr, static_cast<int>(n - 20), static_cast<int>(im), static_cast<int>(iM), freq.data()))
        return false;
    const size_t used = static_cast<size_t>(ptr - c);
    // The order matters: n - used is only meaningful once used <= n holds. With 10 bytes left,
    // nBits may be at most 80. The margin of 8 below INT_MAX leaves room for rounding bits up to
    // bytes in int arithmetic.
    bool ok = used <= n && nBits <= INT_MAX - 8 && uint64_t{nBits} <= 8 * uint64_t{n - used};
    ok = ok && hufBuildDecTable(freq.data(), static_cast<int>(im), static_cast<int>(iM), table.data());
    ok = ok && hufDecode(freq.data(), table.data(), ptr, static_cast<int>(nBits), static_cast<int>(iM),
                         static_cast<int>(out.size()), out.data());
    // Building the decoding table can allocate lists for long codes, so the steps above gather
    // their result in ok instead of returning, and this call is reached whether they worked or
    // not.
    hufFreeDecTable(table.data());
    return ok;
}

}  // namespace

// Undoes PIZ in the reverse order of ExrPizCompress: Huffman, wavelet, value table, then planes
// back to rows. The packed block holds the lowest and highest used bitmap index (2 bytes each),
// the bitmap bytes between them, a 4-byte length and the Huffman data. order names, for each row
// in raw, the plane it comes from.
bool ExrPizDecompress(const uint8_t* packed, size_t packedSize, const std::vector<ExrPizPlane>& planes,
                      const std::vector<uint32_t>& order, uint8_t* raw, size_t rawSize) {
    using namespace tinyexr;
    try {
        size_t words = 0;
        const std::vector<size_t> starts = PlaneStarts(planes, words);
        if (words * 2 != rawSize || packedSize > INT_MAX || packedSize < 4) return false;
        // Slack after the bytes: the table reader may look one byte past its end.
        std::vector<unsigned char> in(packedSize + 16, 0);
        std::memcpy(in.data(), packed, packedSize);
        size_t at = 0;
        unsigned short minNonZero, maxNonZero;
        std::memcpy(&minNonZero, in.data(), 2);
        std::memcpy(&maxNonZero, in.data() + 2, 2);
        at = 4;
        if (maxNonZero >= BITMAP_SIZE) return false;
        std::vector<unsigned char> bitmap(BITMAP_SIZE, 0);
        // A lowest index above the highest means that no bitmap bytes follow, and the bitmap stays
        // zero. Indices 2 to 5 mean 5 - 2 + 1 = 4 bytes.
        if (minNonZero <= maxNonZero) {
            const size_t n = size_t{maxNonZero} - minNonZero + 1;
            if (n > packedSize - at) return false;
            std::memcpy(bitmap.data() + minNonZero, in.data() + at, n);
            at += n;
        }
        std::vector<unsigned short> lut(USHORT_RANGE, 0);
        // The bitmap marks which 16-bit values occur; the table turns the dense codes back into
        // those values. The highest code is returned, and the wavelet needs the same one the
        // encoder used.
        const unsigned short maxValue = reverseLutFromBitmap(bitmap.data(), lut.data());
        if (packedSize - at < 4) return false;
        int32_t length;
        std::memcpy(&length, in.data() + at, 4);
        at += 4;
        // The sign is tested first, since a negative length would turn into a huge size_t.
        if (length < 0 || static_cast<size_t>(length) > packedSize - at) return false;
        std::vector<unsigned short> tmp(words);
        if (words == 0) return true;
        if (!HufUncompressChecked(in.data() + at, static_cast<size_t>(length), tmp)) return false;
        for (size_t i = 0; i < planes.size(); ++i) {
            const ExrPizPlane& p = planes[i];
            // Samples of several words are transformed as separate interleaved images, one for
            // each word position. With width 4 and 2 words, j = 0 takes words 0, 2, 4, 6 of a row
            // and j = 1 takes 1, 3, 5, 7; the next row is 8 words on.
            for (uint32_t j = 0; j < p.words; ++j)
                wav2Decode(tmp.data() + starts[i] + j, static_cast<int>(p.width), static_cast<int>(p.words),
                           static_cast<int>(p.height), static_cast<int>(p.width * p.words), maxValue);
        }
        // The wavelet works on the dense codes, so the real values can only be put back after it.
        applyLut(lut.data(), tmp.data(), static_cast<int>(words));
        std::vector<size_t> cursor = starts;
        uint8_t* out = raw;
        for (uint32_t plane : order) {
            const size_t n = size_t{planes[plane].width} * planes[plane].words;
            // An order that names a plane more often than it has rows would run into the next
            // plane. As no plane can give more than its own words, this also keeps out within raw.
            if (cursor[plane] + n > starts[plane] + size_t{planes[plane].width} * planes[plane].height * planes[plane].words)
                return false;
            std::memcpy(out, tmp.data() + cursor[plane], n * 2);
            cursor[plane] += n;
            out += n * 2;
        }
        // An order that names too few rows leaves out short of the end, which is a failure too.
        return out == raw + rawSize;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Gathers the rows into planes, replaces the values by dense codes, then applies the wavelet and
// Huffman coding. order must name each plane once for each of its rows, as for ExrPizDecompress.
bool ExrPizCompress(const uint8_t* raw, size_t rawSize, const std::vector<ExrPizPlane>& planes,
                    const std::vector<uint32_t>& order, std::vector<uint8_t>& packed) {
    using namespace tinyexr;
    try {
        size_t words = 0;
        const std::vector<size_t> starts = PlaneStarts(planes, words);
        if (words * 2 != rawSize || words > INT_MAX / 4) return false;
        std::vector<unsigned short> tmp(words);
        std::vector<size_t> cursor = starts;
        const uint8_t* in = raw;
        for (uint32_t plane : order) {
            const size_t n = size_t{planes[plane].width} * planes[plane].words;
            std::memcpy(tmp.data() + cursor[plane], in, n * 2);
            cursor[plane] += n;
            in += n * 2;
        }
        std::vector<unsigned char> bitmap(BITMAP_SIZE);
        unsigned short minNonZero, maxNonZero;
        bitmapFromData(tmp.data(), static_cast<int>(words), bitmap.data(), minNonZero, maxNonZero);
        std::vector<unsigned short> lut(USHORT_RANGE);
        const unsigned short maxValue = forwardLutFromBitmap(bitmap.data(), lut.data());
        applyLut(lut.data(), tmp.data(), static_cast<int>(words));
        // hufCompress is given no limit for its output, so the room is set aside beforehand and
        // cut to the bytes really used at the end.
        packed.assign(rawSize * 2 + 4 + BITMAP_SIZE + 4 + 65536, 0);
        unsigned char* out = packed.data();
        std::memcpy(out, &minNonZero, 2);
        std::memcpy(out + 2, &maxNonZero, 2);
        out += 4;
        // Zero counts as present without being marked, so a block of zeros alone has its lowest
        // index above its highest and stores no bitmap bytes.
        if (minNonZero <= maxNonZero) {
            std::memcpy(out, bitmap.data() + minNonZero, size_t{maxNonZero} - minNonZero + 1);
            out += size_t{maxNonZero} - minNonZero + 1;
        }
        for (size_t i = 0; i < planes.size(); ++i) {
            const ExrPizPlane& p = planes[i];
            for (uint32_t j = 0; j < p.words; ++j)
                wav2Encode(tmp.data() + starts[i] + j, static_cast<int>(p.width), static_cast<int>(p.words),
                           static_cast<int>(p.height), static_cast<int>(p.width * p.words), maxValue);
        }
        // The data goes 4 bytes further on, leaving a gap for its length, which is known only
        // afterwards.
        const int length = hufCompress(tmp.data(), static_cast<int>(words), reinterpret_cast<char*>(out + 4));
        std::memcpy(out, &length, 4);
        packed.resize(static_cast<size_t>(out + 4 + length - packed.data()));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
