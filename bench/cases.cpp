#include "cases.h"

#include "host_image.h"

#include <cstddef>
#include <cstring>

namespace {

// The stored settings records, byte for byte as each filter keeps them; magic first.
struct AmbientRecord {
    int32_t magic;         // 5883
    int32_t tintSource;    // 1008 average, 1009 highest, 1010 single colour
    int32_t blendMode;     // 1011 additive, 1012 subtractive
    float brightness;
    float colourFade;
    int32_t objectId;
    int32_t materialId;
    int32_t applyTo;       // 1004 entire view, 1005 object id, 1006 material id
    float solidOpacity;
    BMM_Color_64 tintColour;
};
static_assert(sizeof(AmbientRecord) == 44);
static_assert(offsetof(AmbientRecord, tintSource) == 4 && offsetof(AmbientRecord, blendMode) == 8);
static_assert(offsetof(AmbientRecord, brightness) == 12 && offsetof(AmbientRecord, colourFade) == 16);
static_assert(offsetof(AmbientRecord, objectId) == 20 && offsetof(AmbientRecord, materialId) == 24);
static_assert(offsetof(AmbientRecord, applyTo) == 28 && offsetof(AmbientRecord, solidOpacity) == 32);
static_assert(offsetof(AmbientRecord, tintColour) == 36);

struct CrunchRecord {
    int32_t magic;         // 102
    int32_t blockWidth;
    int32_t blockHeight;
    int32_t threshold;
    int32_t quadMode;      // 1003 smoothed, 1004 rough
    int32_t scanMode;      // 1005 RGB, 1006 intensity
};
static_assert(sizeof(CrunchRecord) == 24);
static_assert(offsetof(CrunchRecord, blockWidth) == 4 && offsetof(CrunchRecord, blockHeight) == 8);
static_assert(offsetof(CrunchRecord, threshold) == 12 && offsetof(CrunchRecord, quadMode) == 16);
static_assert(offsetof(CrunchRecord, scanMode) == 20);

struct OutlineRecord {
    uint32_t magic;        // 831
    int32_t channelMode;   // 1002 object id, 1003 material id
    int32_t objectId;
    int32_t materialId;
    BMM_Color_64 outlineColour;
};
static_assert(sizeof(OutlineRecord) == 24);
static_assert(offsetof(OutlineRecord, channelMode) == 4 && offsetof(OutlineRecord, objectId) == 8);
static_assert(offsetof(OutlineRecord, materialId) == 12 && offsetof(OutlineRecord, outlineColour) == 16);

struct LossyRecord {
    uint32_t magic;        // 911
    int32_t spacing;
    int32_t axis;          // 1009 rows, 1010 columns
    BMM_Color_64 fillColour;
};
static_assert(sizeof(LossyRecord) == 20);
static_assert(offsetof(LossyRecord, spacing) == 4 && offsetof(LossyRecord, axis) == 8);
static_assert(offsetof(LossyRecord, fillColour) == 12);

constexpr AmbientRecord kAmbientDefaults{5883, 1008, 1011, 1.0f, 1.0f, 1, 1, 1004, 0.5f, {65535, 65535, 65535, 65535}};
constexpr CrunchRecord kCrunchDefaults{102, 5, 5, 45, 1003, 1005};
constexpr OutlineRecord kOutlineDefaults{831, 1002, 1, 1, {65535, 65535, 65535, 65535}};
constexpr LossyRecord kLossyDefaults{911, 2, 1009, {0, 0, 0, 0}};

template <class Record>
std::vector<uint8_t> Bytes(const Record& record) {
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}


}  // namespace

std::vector<Case> Cases() {
    AmbientRecord ambientHighest = kAmbientDefaults;
    ambientHighest.tintSource = 1009;
    AmbientRecord ambientObject = kAmbientDefaults;
    ambientObject.applyTo = 1005;
    ambientObject.objectId = 1;
    CrunchRecord crunchRough = kCrunchDefaults;
    crunchRough.quadMode = 1004;
    CrunchRecord crunchIntensity = kCrunchDefaults;
    crunchIntensity.scanMode = 1006;
    CrunchRecord crunchLarge = kCrunchDefaults;
    crunchLarge.blockWidth = crunchLarge.blockHeight = 150;
    OutlineRecord outlineMaterial = kOutlineDefaults;
    outlineMaterial.channelMode = 1003;
    outlineMaterial.materialId = 1;
    LossyRecord lossyColumns = kLossyDefaults;
    lossyColumns.axis = 1010;

    return {
        {"lossy", "lossy.flt", Bytes(kLossyDefaults), false, 0.75},
        {"lossy vertical", "lossy.flt", Bytes(lossyColumns), true, 1.3},
        {"outline", "Outline.flt", Bytes(kOutlineDefaults), false, 1.5},
        {"outline material 1", "Outline.flt", Bytes(outlineMaterial), true, 0},
        {"ambient", "Korvo-Ambient.flt", Bytes(kAmbientDefaults), false, 4.5},
        {"ambient highest", "Korvo-Ambient.flt", Bytes(ambientHighest), true, 0},
        {"ambient object 1", "Korvo-Ambient.flt", Bytes(ambientObject), true, 0},
        {"crunch", "Korvo-Crunch.flt", Bytes(kCrunchDefaults), false, 0},
        {"crunch rough quads", "Korvo-Crunch.flt", Bytes(crunchRough), true, 0},
        {"crunch intensity", "Korvo-Crunch.flt", Bytes(crunchIntensity), true, 0},
        {"crunch 150x150", "Korvo-Crunch.flt", Bytes(crunchLarge), true, 4.0},
    };
}
