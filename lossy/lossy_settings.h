// The Lossy Compressor's stored settings record: 20 bytes, little-endian, no gaps.
#pragma once

#include "host_image.h"
#include "resource.h"

#include <cstddef>

struct LossySettings {
    uint32_t magic;            // 911
    int32_t spacing;           // N: distance from one overwritten line to the next
    int32_t axis;              // IDC_HORIZONTAL: rows; IDC_VERTICAL: columns
    BMM_Color_64 fillColour;
};
static_assert(sizeof(LossySettings) == 20);
static_assert(offsetof(LossySettings, magic) == 0);
static_assert(offsetof(LossySettings, spacing) == 4);
static_assert(offsetof(LossySettings, axis) == 8);
static_assert(offsetof(LossySettings, fillColour) == 12);

// Black with alpha 0, every second row.
inline constexpr LossySettings kLossyDefaults{911, 2, IDC_HORIZONTAL, {0, 0, 0, 0}};
