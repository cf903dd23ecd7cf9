// The Crunch Compressor's stored settings record and every value it stores or its dialog gives, each
// written once: the filter, the dialog, the .rc (through resource.h's checks), tests and bench read them here.
#pragma once

#include "host_image.h"
#include "settings_types.h"

#include <cstddef>

namespace crunch {

inline constexpr uint32_t kMagic = 102;

inline constexpr int kSettingsDialog = 101;
inline constexpr int kAboutDialog = 102;

// Two radio groups; their ids are the values stored in quadMode and scanMode.
inline constexpr int32_t kSmoothedQuads = 1003;
inline constexpr int32_t kRoughQuads = 1004;
inline constexpr int32_t kRgbScan = 1005;
inline constexpr int32_t kIntensityScan = 1006;

inline constexpr IntSpinner kBlockWidthSpinner{1048, 1028, 0, 1, 150};
inline constexpr IntSpinner kBlockHeightSpinner{1049, 1029, 0, 1, 150};
inline constexpr IntSpinner kThresholdSpinner{1050, 1030, 0, 1, 65535};

}  // namespace crunch

// 24 bytes, little-endian, no gaps.
struct CrunchSettings {
    uint32_t magic;       // crunch::kMagic
    int32_t blockWidth;   // X: block width, and the step along a row
    int32_t blockHeight;  // Y: block height, and the step from one block row to the next
    int32_t threshold;    // colour tolerance in 16-bit channel units
    int32_t quadMode;     // crunch::kSmoothedQuads or kRoughQuads; anything else: no test
    int32_t scanMode;     // crunch::kRgbScan; anything else compares intensity
};
static_assert(sizeof(CrunchSettings) == 24);
static_assert(offsetof(CrunchSettings, magic) == 0);
static_assert(offsetof(CrunchSettings, blockWidth) == 4);
static_assert(offsetof(CrunchSettings, blockHeight) == 8);
static_assert(offsetof(CrunchSettings, threshold) == 12);
static_assert(offsetof(CrunchSettings, quadMode) == 16);
static_assert(offsetof(CrunchSettings, scanMode) == 20);

namespace crunch {

// 5 x 5 blocks, tolerance 45, Smoothed Quads on RGB.
inline constexpr CrunchSettings kDefaults{kMagic, 5, 5, 45, kSmoothedQuads, kRgbScan};

}  // namespace crunch
