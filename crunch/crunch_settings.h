// The Crunch Compressor's stored settings record: 24 bytes, little-endian, no gaps.
#pragma once

#include "host_image.h"
#include "resource.h"

#include <cstddef>

struct CrunchSettings {
    uint32_t magic;       // 102
    int32_t blockWidth;   // X: block width, and the step along a row
    int32_t blockHeight;  // Y: block height, and the step from one block row to the next
    int32_t threshold;    // colour tolerance in 16-bit channel units
    int32_t quadMode;     // IDC_SMOOTHED_QUADS or IDC_ROUGH_QUADS; anything else: no test
    int32_t scanMode;     // IDC_RGB_SCAN; anything else compares intensity
};
static_assert(sizeof(CrunchSettings) == 24);
static_assert(offsetof(CrunchSettings, magic) == 0);
static_assert(offsetof(CrunchSettings, blockWidth) == 4);
static_assert(offsetof(CrunchSettings, blockHeight) == 8);
static_assert(offsetof(CrunchSettings, threshold) == 12);
static_assert(offsetof(CrunchSettings, quadMode) == 16);
static_assert(offsetof(CrunchSettings, scanMode) == 20);

// 5 x 5 blocks, tolerance 45, Smoothed Quads on RGB.
inline constexpr CrunchSettings kCrunchDefaults{102, 5, 5, 45, IDC_SMOOTHED_QUADS, IDC_RGB_SCAN};
