// The Lossy Compressor's settings dialog: its controls, made from the record and read back at OK.
#include "lossy_filter.h"

namespace {

enum SpinnerSlot { kSpacingSlot };

}  // namespace

void LossyFilter::MakeControls(HWND dialog, DialogControls& controls) {
    // An axis that is neither id leaves both buttons clear.
    CheckRadioButton(dialog, lossy::kHorizontal, lossy::kVertical, settings.axis);
    controls.swatch = MakeSwatch(dialog, lossy::kFillSwatch, settings.fillColour, "Select Fill Colour...");
    controls.spinners[kSpacingSlot] = MakeIntSpinner(dialog, lossy::kSpacingSpinner, settings.spacing);
}

void LossyFilter::ReadControls(HWND dialog, const DialogControls& controls) {
    if (ISpinnerControl* spacing = controls.spinners[kSpacingSlot]) settings.spacing = spacing->IntValue();
    settings.axis = IsChecked(dialog, lossy::kHorizontal) ? lossy::kHorizontal : lossy::kVertical;
    StoreSwatchColour(controls.swatch, settings.fillColour);
}
