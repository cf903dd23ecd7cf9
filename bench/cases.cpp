/*
 * Builds the fixed list of bench cases, pairing a plug-in file with the raw bytes of a settings
 * record. Each variant starts as a copy of its filter's defaults and changes only the fields it is
 * about, so its time can be set against the default case. Bytes flattens the typed records, so
 * that one Case type holds all four kinds.
 */
#include "cases.h"

#include "../ambient/ambient_settings.h"
#include "../crunch/crunch_settings.h"
#include "../lossy/lossy_settings.h"
#include "../outline/outline_settings.h"
#include "host_image.h"

#include <cstring>

namespace {

template <class Record>
std::vector<uint8_t> Bytes(const Record& record) {
    std::vector<uint8_t> bytes(sizeof record);
    // A plain byte copy, so the record must be trivially copyable; an AmbientSettings gives 44
    // bytes.
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

}  // namespace

std::vector<Case> Cases() {
    AmbientSettings ambientHighest = ambient::kDefaults;
    ambientHighest.tintSource = ambient::kHighest;
    AmbientSettings ambientObject = ambient::kDefaults;
    ambientObject.applyTo = ambient::kObjectBuffer;
    // The default id is already 1; setting it keeps the case true to its name if that default
    // changes.
    ambientObject.objectId = 1;
    CrunchSettings crunchRough = crunch::kDefaults;
    crunchRough.quadMode = crunch::kRoughQuads;
    CrunchSettings crunchIntensity = crunch::kDefaults;
    crunchIntensity.scanMode = crunch::kIntensityScan;
    CrunchSettings crunchLarge = crunch::kDefaults;
    // Both sizes follow the spinners' upper limits, but the 150x150 in the case name is fixed
    // text.
    crunchLarge.blockWidth = crunch::kBlockWidthSpinner.high;
    crunchLarge.blockHeight = crunch::kBlockHeightSpinner.high;
    OutlineSettings outlineMaterial = outline::kDefaults;
    outlineMaterial.channelMode = outline::kMaterialChannel;
    outlineMaterial.materialId = 1;
    LossySettings lossyColumns = lossy::kDefaults;
    lossyColumns.axis = lossy::kVertical;

    return {
        {"lossy", "lossy.flt", Bytes(lossy::kDefaults), false, 0.75},
        {"lossy vertical", "lossy.flt", Bytes(lossyColumns), true, 1.3},
        {"outline", "Outline.flt", Bytes(outline::kDefaults), false, 1.5},
        {"outline material 1", "Outline.flt", Bytes(outlineMaterial), true, 0},
        {"ambient", "Korvo-Ambient.flt", Bytes(ambient::kDefaults), false, 4.5},
        {"ambient highest", "Korvo-Ambient.flt", Bytes(ambientHighest), true, 0},
        {"ambient object 1", "Korvo-Ambient.flt", Bytes(ambientObject), true, 0},
        {"crunch", "Korvo-Crunch.flt", Bytes(crunch::kDefaults), false, 0},
        {"crunch rough quads", "Korvo-Crunch.flt", Bytes(crunchRough), true, 0},
        {"crunch intensity", "Korvo-Crunch.flt", Bytes(crunchIntensity), true, 0},
        {"crunch 150x150", "Korvo-Crunch.flt", Bytes(crunchLarge), true, 4.0},
    };
}
