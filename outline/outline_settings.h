// The Object Outline's stored settings record and every value it stores or its dialog gives, each
// written once: the filter, the dialog, the .rc (through resource.h's checks), tests and bench read them here.
#pragma once

#include "host_image.h"
#include "settings_types.h"

#include <cstddef>

namespace outline {

inline constexpr uint32_t kMagic = 831;

inline constexpr int kSettingsDialog = 101;
inline constexpr int kAboutDialog = 102;

// The channel buttons; their ids are the values stored in channelMode.
inline constexpr int32_t kObjectChannel = 1002;
inline constexpr int32_t kMaterialChannel = 1003;

inline constexpr int kOutlineSwatch = 1001;
inline constexpr IntSpinner kObjectIdSpinner{1048, 1028, 0, 1, 65535};
inline constexpr IntSpinner kMaterialIdSpinner{1049, 1029, 0, 1, 8};

}  // namespace outline

// 24 bytes, little-endian, no gaps.
struct OutlineSettings {
    uint32_t magic;              // outline::kMagic
    int32_t channelMode;         // outline::kMaterialChannel: material effects ids; any other value: object ids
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

namespace outline {

// Object id 1, outlined in opaque white.
inline constexpr OutlineSettings kDefaults{kMagic, kObjectChannel, 1, 1, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};

}  // namespace outline
