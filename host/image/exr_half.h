// IEEE half floats, converted exactly (half to float) and rounded to nearest even (float to half).
#pragma once

#include <cstdint>
#include <cstring>

inline float HalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t{h & 0x8000u} << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | mantissa << 13;  // infinity, NaN
    } else if (exponent != 0) {
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    } else if (mantissa == 0) {
        bits = sign;
    } else {  // a subnormal half is a normal float
        int e = 113;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | static_cast<uint32_t>(e) << 23 | (mantissa & 0x3FFu) << 13;
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint16_t FloatToHalf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude >= 0x7F800000u)  // infinity stays, NaN stays NaN
        return static_cast<uint16_t>(sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u | (magnitude >> 13 & 0x3FFu) : 0));
    if (magnitude >= 0x477FF000u) return static_cast<uint16_t>(sign | 0x7C00u);  // rounds past 65504
    const int exponent = static_cast<int>(magnitude >> 23);
    if (exponent < 113) {  // subnormal half or zero: shift the whole significand, then round
        if (exponent < 102) return sign;
        const uint32_t significand = (magnitude & 0x7FFFFFu) | 0x800000u;
        const int shift = 126 - exponent;
        uint32_t half = significand >> shift;
        const uint32_t rest = significand & ((1u << shift) - 1);
        const uint32_t middle = 1u << (shift - 1);
        if (rest > middle || (rest == middle && (half & 1))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (magnitude - (112u << 23)) >> 13;
    const uint32_t rest = magnitude & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;  // a carry into the exponent is right
    return static_cast<uint16_t>(sign | half);
}
