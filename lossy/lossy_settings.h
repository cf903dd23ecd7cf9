// The Lossy Compressor's stored settings record and every value it stores or its dialog gives, each
// written once: the filter, the dialog, the .rc (through resource.h's checks), tests and bench read them here.
#pragma once

#include "host_image.h"
#include "settings_types.h"

#include <cstddef>

namespace lossy {

inline constexpr uint32_t kMagic = 911;

inline constexpr int kAboutDialog = 101;
inline constexpr int kSettingsDialog = 104;

// The axis buttons; their ids are the values stored in axis.
inline constexpr int32_t kHorizontal = 1009;  // rows
inline constexpr int32_t kVertical = 1010;    // columns

inline constexpr int kFillSwatch = 1001;
inline constexpr IntSpinner kSpacingSpinner{1048, 1028, 0, 2, 10};

}  // namespace lossy

// 20 bytes, little-endian, no gaps.
struct LossySettings {
    uint32_t magic;   // lossy::kMagic
    int32_t spacing;  // N: distance from one overwritten line to the next
    int32_t axis;     // lossy::kHorizontal: rows; lossy::kVertical: columns
    BMM_Color_64 fillColour;
};
static_assert(sizeof(LossySettings) == 20);
static_assert(offsetof(LossySettings, magic) == 0);
static_assert(offsetof(LossySettings, spacing) == 4);
static_assert(offsetof(LossySettings, axis) == 8);
static_assert(offsetof(LossySettings, fillColour) == 12);

namespace lossy {

// Black with alpha 0, every second row.
inline constexpr LossySettings kDefaults{kMagic, 2, kHorizontal, {0, 0, 0, 0}};

}  // namespace lossy
