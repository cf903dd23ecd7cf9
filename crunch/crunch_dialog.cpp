// The Crunch Compressor's settings dialog: its controls, made from the record and read back at OK.
#include "crunch_filter.h"

namespace {

enum SpinnerSlot { kBlockWidthSlot, kBlockHeightSlot, kThresholdSlot };

}  // namespace

void CrunchFilter::MakeControls(HWND dialog, DialogControls& controls) {
    // A mode that is neither id of its group leaves that group's buttons clear.
    CheckRadioButton(dialog, crunch::kSmoothedQuads, crunch::kRoughQuads, settings.quadMode);
    CheckRadioButton(dialog, crunch::kRgbScan, crunch::kIntensityScan, settings.scanMode);
    controls.spinners[kBlockWidthSlot] = MakeIntSpinner(dialog, crunch::kBlockWidthSpinner, settings.blockWidth);
    controls.spinners[kBlockHeightSlot] = MakeIntSpinner(dialog, crunch::kBlockHeightSpinner, settings.blockHeight);
    controls.spinners[kThresholdSlot] = MakeIntSpinner(dialog, crunch::kThresholdSpinner, settings.threshold);
}

void CrunchFilter::ReadControls(HWND dialog, const DialogControls& controls) {
    settings.quadMode = IsChecked(dialog, crunch::kSmoothedQuads) ? crunch::kSmoothedQuads : crunch::kRoughQuads;
    settings.scanMode = IsChecked(dialog, crunch::kRgbScan) ? crunch::kRgbScan : crunch::kIntensityScan;
    if (ISpinnerControl* width = controls.spinners[kBlockWidthSlot]) settings.blockWidth = width->IntValue();
    if (ISpinnerControl* height = controls.spinners[kBlockHeightSlot]) settings.blockHeight = height->IntValue();
    if (ISpinnerControl* threshold = controls.spinners[kThresholdSlot]) settings.threshold = threshold->IntValue();
}
