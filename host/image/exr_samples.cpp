// Samples between OpenEXR's pixel types and the 16-bit frame, and what the module shares with the library.
#include "exr_kept.h"

#include "task_pool.h"

#include <Imath/half.h>
#include <OpenEXR/ImfThreading.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

uint16_t FromValue(double v) {
    if (!(v > 0.0)) return 0;  // NaN too
    if (v >= 1.0) return 65535;
    // Rounds to the nearest step: 0.5 gives 32768. The tests above keep the product within 16
    // bits.
    return static_cast<uint16_t>(v * 65535.0 + 0.5);
}

// Every half's 16-bit sample, made once.
const uint16_t* HalfSamples() {
    static const uint16_t* table = [] {
        auto* t = new uint16_t[65536];
        for (uint32_t bits = 0; bits < 65536; ++bits) {
            Imath::half h;
            h.setBits(static_cast<uint16_t>(bits));
            // Indexed by the half's bit pattern: 0x3C00, which is 1.0, holds 65535, while
            // negatives and NaNs hold 0.
            t[bits] = FromValue(static_cast<float>(h));
        }
        return t;
    }();
    return table;
}

// Every 16-bit frame sample's half, made once.
const uint16_t* FrameHalves() {
    static const uint16_t* table = [] {
        auto* t = new uint16_t[65536];
        for (uint32_t v = 0; v < 65536; ++v) t[v] = Imath::half(static_cast<float>(v) / 65535.0f).bits();
        return t;
    }();
    return table;
}

}  // namespace

// Both tables are filled during static initialisation, so another file's static initialiser must
// not count on these pointers.
const uint16_t* const kExrHalfFrameSamples = HalfSamples();
const uint16_t* const kExrFrameHalves = FrameHalves();

uint16_t ExrWideFrameSample(Imf::PixelType type, const uint8_t* sample) {
    return FromValue(ExrSampleValue(type, sample));
}

float ExrSampleValue(Imf::PixelType type, const uint8_t* sample) {
    if (type == Imf::HALF) {
        Imath::half h;
        uint16_t bits;
        // Copied rather than cast, since a sample's place in a byte buffer need not be aligned for
        // its type.
        std::memcpy(&bits, sample, 2);
        h.setBits(bits);
        return static_cast<float>(h);
    }
    if (type == Imf::FLOAT) {
        float f;
        std::memcpy(&f, sample, 4);
        return f;
    }
    uint32_t u;
    std::memcpy(&u, sample, 4);
    // A float holds whole numbers exactly only up to 16777216; a larger uint may be rounded.
    return static_cast<float>(u);
}

void ExrStoreSample(Imf::PixelType type, float value, uint8_t* out) {
    if (type == Imf::HALF) {
        const uint16_t bits = Imath::half(value).bits();
        std::memcpy(out, &bits, 2);
    } else if (type == Imf::FLOAT) {
        std::memcpy(out, &value, 4);
    } else {
        // 4294967040 is the largest float below 2^32, so anything from there up is held at that
        // value and the cast stays in range. NaN gives 0.
        const uint32_t u = !(value > 0)             ? 0
                           : value >= 4294967040.0f ? 0xFFFFFF00u
                                                    : static_cast<uint32_t>(value + 0.5f);
        std::memcpy(out, &u, 4);
    }
}

int ExrThreads(unsigned asked) {
    static std::once_flag once;
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One pool for every frame of the process: frames at once share the cores they were given.
    std::call_once(once, [&] { Imf::setGlobalThreadCount(static_cast<int>(cores)); });
    // Zero asks for every core; 64 asked for on 8 cores gives 8.
    return static_cast<int>(std::min(asked ? asked : cores, cores));
}

void ExrInPieces(size_t n, int threads, const std::function<void(size_t, size_t)>& work, size_t least) {
    const size_t kLeast = std::max<size_t>(1, least);
    // No more pieces than threads, nor so many that one falls under least: 1000 items, 8 threads
    // and a least of 300 give 3 pieces, split at 333 and 666. With n 0 the work is still called
    // once, with an empty range.
    const size_t pieces = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(1, threads)), n / kLeast));
    // On the process's pool, shared with every other frame in flight.
    TaskPool::Shared().ForEach(pieces, 0, [&](size_t k) { work(n * k / pieces, n * (k + 1) / pieces); });
}

std::string ExrLibraryText(const char* what) {
    std::string text;
    for (const char* p = what; *p && text.size() < 160; ++p) {
        // Through unsigned char, because where char is signed the bytes from 0x80 up would be
        // negative and be blanked as control characters.
        const auto u = static_cast<unsigned char>(*p);
        text += u < 0x20 || u == 0x7F ? ' ' : *p;
    }
    return text.empty() ? "the library refused it" : text;
}
