// The sRGB transfer between scene-linear float files and integer display files, applied once, at the
// writer's edge (IEC 61966-2-1: the exact curve, not a 2.2 gamma).
#pragma once

#include <cmath>
#include <cstdint>

// Display value 0..1 to scene-linear; values outside 0..1 follow the curve's odd extension.
inline float SrgbToLinear(float v) {
    const float a = std::fabs(v);
    const float linear = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return v < 0 ? -linear : linear;
}

// Scene-linear to display; the caller clamps where the file's samples cannot hold the result.
inline float LinearToSrgb(float v) {
    const float a = std::fabs(v);
    const float display = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return v < 0 ? -display : display;
}

// A 16-bit sample (value / 65535) through the curve, back to 16 bits, rounded; clamped to 0..65535.
inline uint16_t Srgb16ToLinear16(uint16_t v) {
    const float x = SrgbToLinear(v / 65535.0f) * 65535.0f + 0.5f;
    return x <= 0 ? 0 : x >= 65535.0f ? 65535 : static_cast<uint16_t>(x);
}
inline uint16_t Linear16ToSrgb16(uint16_t v) {
    const float x = LinearToSrgb(v / 65535.0f) * 65535.0f + 0.5f;
    return x <= 0 ? 0 : x >= 65535.0f ? 65535 : static_cast<uint16_t>(x);
}
