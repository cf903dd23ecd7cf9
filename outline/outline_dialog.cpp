// The Object Outline's settings dialog: its controls, made from the record and read back at OK.
#include "outline_filter.h"

namespace {

enum SpinnerSlot { kObjectIdSlot, kMaterialIdSlot };

}  // namespace

void OutlineFilter::MakeControls(HWND dialog, DialogControls& controls) {
    // A channel mode that is neither id leaves both buttons clear.
    CheckRadioButton(dialog, outline::kObjectChannel, outline::kMaterialChannel, settings.channelMode);
    controls.swatch = MakeSwatch(dialog, outline::kOutlineSwatch, settings.outlineColour, "Select Outline Colour...");
    controls.spinners[kObjectIdSlot] = MakeIntSpinner(dialog, outline::kObjectIdSpinner, settings.objectId);
    controls.spinners[kMaterialIdSlot] = MakeIntSpinner(dialog, outline::kMaterialIdSpinner, settings.materialId);
}

void OutlineFilter::ReadControls(HWND dialog, const DialogControls& controls) {
    settings.channelMode =
        IsChecked(dialog, outline::kObjectChannel) ? outline::kObjectChannel : outline::kMaterialChannel;
    if (ISpinnerControl* object = controls.spinners[kObjectIdSlot]) settings.objectId = object->IntValue();
    if (ISpinnerControl* material = controls.spinners[kMaterialIdSlot]) settings.materialId = material->IntValue();
    StoreSwatchColour(controls.swatch, settings.outlineColour);
}
