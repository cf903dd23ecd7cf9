// The Ambient Scene Tint's stored settings record and every value it stores or its dialog gives, each
// written once: the filter, the dialog, the .rc (through resource.h's checks), tests and bench read them here.
// The host keeps the record with its own data; the magic number is the only mark of its kind.
#pragma once

#include "host_image.h"
#include "settings_types.h"

#include <cstddef>

namespace ambient {

inline constexpr uint32_t kMagic = 5883;

inline constexpr int kSettingsDialog = 101;
inline constexpr int kAboutDialog = 102;

// Three radio groups; their ids are the values stored in the record.
// Which pixels are written back (applyTo).
inline constexpr int32_t kEntireView = 1004;
inline constexpr int32_t kObjectBuffer = 1005;
inline constexpr int32_t kMaterialBuffer = 1006;
// Where the tint comes from (tintSource).
inline constexpr int32_t kAverage = 1008;
inline constexpr int32_t kHighest = 1009;
inline constexpr int32_t kSingleColour = 1010;
// Added or subtracted (blendMode).
inline constexpr int32_t kAdditive = 1011;
inline constexpr int32_t kSubtractive = 1012;

inline constexpr int kTintSwatch = 1007;
inline constexpr FloatSpinner kBrightnessSpinner{1048, 1028, 1, 0, 10, 0.1f};
inline constexpr FloatSpinner kFadeSpinner{1049, 1029, 4, 1, 10, 0.1f};
inline constexpr IntSpinner kMaterialIdSpinner{1050, 1030, 3, 1, 8};
inline constexpr IntSpinner kObjectIdSpinner{1051, 1031, 3, 1, 65535};
inline constexpr FloatSpinner kOpacitySpinner{1052, 1032, 4, 0, 1, 0.1f};

}  // namespace ambient

// 44 bytes, little-endian, no gaps.
struct AmbientSettings {
    uint32_t magic;           // ambient::kMagic
    int32_t tintSource;       // kAverage, kHighest or kSingleColour
    int32_t blendMode;        // kAdditive or kSubtractive
    float brightness;         // factor on the tint when it is applied
    float colourFade;         // divisor of every new channel value
    int32_t objectId;         // written pixels when applyTo is kObjectBuffer
    int32_t materialId;       // written pixels when applyTo is kMaterialBuffer
    int32_t applyTo;          // kEntireView, kObjectBuffer or kMaterialBuffer
    float solidOpacity;       // factor on the tint from kHighest and kSingleColour
    BMM_Color_64 tintColour;  // kSingleColour's tint; its alpha plays no part
};
static_assert(sizeof(AmbientSettings) == 44);
static_assert(offsetof(AmbientSettings, magic) == 0);
static_assert(offsetof(AmbientSettings, tintSource) == 4);
static_assert(offsetof(AmbientSettings, blendMode) == 8);
static_assert(offsetof(AmbientSettings, brightness) == 12);
static_assert(offsetof(AmbientSettings, colourFade) == 16);
static_assert(offsetof(AmbientSettings, objectId) == 20);
static_assert(offsetof(AmbientSettings, materialId) == 24);
static_assert(offsetof(AmbientSettings, applyTo) == 28);
static_assert(offsetof(AmbientSettings, solidOpacity) == 32);
static_assert(offsetof(AmbientSettings, tintColour) == 36);
static_assert(offsetof(AmbientSettings, tintColour.r) == 36 && offsetof(AmbientSettings, tintColour.g) == 38 &&
              offsetof(AmbientSettings, tintColour.b) == 40 && offsetof(AmbientSettings, tintColour.a) == 42);

namespace ambient {

// The average colour added over the whole frame, unscaled and unfaded.
inline constexpr AmbientSettings kDefaults{kMagic, kAverage, kAdditive,   1.0f, 1.0f,
                                           1,      1,        kEntireView, 0.5f, {65535, 65535, 65535, 65535}};

}  // namespace ambient
