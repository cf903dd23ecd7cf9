// The Ambient Scene Tint's settings dialog: its controls, made from the record and read back at OK.
#include "ambient_filter.h"

namespace {

using namespace ambient;

// In the order the controls are given back.
enum SpinnerSlot { kBrightnessSlot, kOpacitySlot, kFadeSlot, kObjectIdSlot, kMaterialIdSlot };

// The checked button of a group, or the stored value when none is: a loaded record's foreign
// value survives OK unless the user picks a button.
int32_t CheckedOf(HWND dialog, int first, int last, int32_t stored) {
    for (int id = first; id <= last; ++id)
        if (IsChecked(dialog, id)) return id;
    return stored;
}

bool InGroup(int32_t value, int first, int last) { return value >= first && value <= last; }

}  // namespace

void AmbientFilter::MakeControls(HWND dialog, DialogControls& controls) {
    // A blend mode that is neither id leaves both buttons clear.
    CheckRadioButton(dialog, kAdditive, kSubtractive, settings.blendMode);
    if (InGroup(settings.tintSource, kAverage, kSingleColour))
        CheckRadioButton(dialog, kAverage, kSingleColour, settings.tintSource);
    if (InGroup(settings.applyTo, kEntireView, kMaterialBuffer))
        CheckRadioButton(dialog, kEntireView, kMaterialBuffer, settings.applyTo);
    controls.swatch = MakeSwatch(dialog, kTintSwatch, settings.tintColour, "Select Tint Colour...");
    controls.spinners[kBrightnessSlot] = MakeFloatSpinner(dialog, kBrightnessSpinner, settings.brightness);
    controls.spinners[kFadeSlot] = MakeFloatSpinner(dialog, kFadeSpinner, settings.colourFade);
    controls.spinners[kOpacitySlot] = MakeFloatSpinner(dialog, kOpacitySpinner, settings.solidOpacity);
    controls.spinners[kObjectIdSlot] = MakeIntSpinner(dialog, kObjectIdSpinner, settings.objectId);
    controls.spinners[kMaterialIdSlot] = MakeIntSpinner(dialog, kMaterialIdSpinner, settings.materialId);
}

void AmbientFilter::ReadControls(HWND dialog, const DialogControls& controls) {
    if (ISpinnerControl* brightness = controls.spinners[kBrightnessSlot])
        settings.brightness = brightness->FloatValue();
    if (ISpinnerControl* fade = controls.spinners[kFadeSlot]) settings.colourFade = fade->FloatValue();
    if (ISpinnerControl* object = controls.spinners[kObjectIdSlot]) settings.objectId = object->IntValue();
    if (ISpinnerControl* material = controls.spinners[kMaterialIdSlot]) settings.materialId = material->IntValue();
    if (ISpinnerControl* opacity = controls.spinners[kOpacitySlot]) settings.solidOpacity = opacity->FloatValue();
    settings.tintSource = CheckedOf(dialog, kAverage, kSingleColour, settings.tintSource);
    settings.applyTo = CheckedOf(dialog, kEntireView, kMaterialBuffer, settings.applyTo);
    StoreSwatchColour(controls.swatch, settings.tintColour);
    settings.blendMode = IsChecked(dialog, kAdditive) ? kAdditive : kSubtractive;
}
