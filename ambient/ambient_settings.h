// The Ambient Scene Tint's stored settings record: 44 bytes, little-endian, no gaps.
// The host keeps it with its own data; the magic number is the only mark of its kind.
#pragma once

#include "host_image.h"
#include "resource.h"

#include <cstddef>

struct AmbientSettings {
    uint32_t magic;            // 5883
    int32_t tintSource;        // IDC_AVERAGE, IDC_HIGHEST or IDC_SINGLE_COLOUR
    int32_t blendMode;         // IDC_ADDITIVE or IDC_SUBTRACTIVE
    float brightness;          // factor on the tint when it is applied
    float colourFade;          // divisor of every new channel value
    int32_t objectId;          // written pixels when applyTo is IDC_OBJECT_BUFFER
    int32_t materialId;        // written pixels when applyTo is IDC_MATERIAL_BUFFER
    int32_t applyTo;           // IDC_ENTIRE_VIEW, IDC_OBJECT_BUFFER or IDC_MATERIAL_BUFFER
    float solidOpacity;        // factor on the tint from IDC_HIGHEST and IDC_SINGLE_COLOUR
    BMM_Color_64 tintColour;   // IDC_SINGLE_COLOUR's tint; its alpha plays no part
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

// The average colour added over the whole frame, unscaled and unfaded.
inline constexpr AmbientSettings kAmbientDefaults{
    5883, IDC_AVERAGE, IDC_ADDITIVE, 1.0f, 1.0f, 1, 1, IDC_ENTIRE_VIEW, 0.5f, {65535, 65535, 65535, 65535}};
