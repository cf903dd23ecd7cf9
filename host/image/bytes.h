// Integers as files store them, read and written byte by byte: the same on any machine, and never an
// unaligned load. Beside them, the most a deflated byte can become, which bounds what a file can hold.
#pragma once

#include <cstdint>

inline uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline int32_t LittleEndianInt32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

inline void PutBigEndian16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Deflate turns one byte into at most 1032 (a 258-byte match in two bits): compressed data less than
// this share of what it claims to hold cannot be it.
inline constexpr uint64_t kMaxDeflateRatio = 1032;
