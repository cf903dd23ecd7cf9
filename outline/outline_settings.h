// The Object Outline's stored settings record: 24 bytes, little-endian, no gaps.
#pragma once

#include "host_image.h"
#include "resource.h"

#include <cstddef>

struct OutlineSettings {
    uint32_t magic;              // 831
    int32_t channelMode;         // IDC_MATERIAL_CHANNEL: material effects ids; any other value: object ids
    int32_t objectId;            // compared as a whole 32-bit value, so its sign plays no part
    int32_t materialId;          // likewise
    BMM_Color_64 outlineColour;  // written as it stands, alpha included
};
static_assert(sizeof(OutlineSettings) == 24);
static_assert(offsetof(OutlineSettings, magic) == 0);
static_assert(offsetof(OutlineSettings, channelMode) == 4);
static_assert(offsetof(OutlineSettings, objectId) == 8);
static_assert(offsetof(OutlineSettings, materialId) == 12);
static_assert(offsetof(OutlineSettings, outlineColour) == 16);

// Object id 1, outlined in opaque white.
inline constexpr OutlineSettings kOutlineDefaults{831, IDC_OBJECT_CHANNEL, 1, 1, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
