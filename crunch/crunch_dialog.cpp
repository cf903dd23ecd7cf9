// The Crunch Compressor's settings dialog.
#include "crunch_filter.h"

namespace {

// The open settings dialog's spinners; null while no dialog holds them.
ISpinnerControl* BlockWidthSpinner = nullptr;
ISpinnerControl* BlockHeightSpinner = nullptr;
ISpinnerControl* ThresholdSpinner = nullptr;

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) != BST_UNCHECKED; }

}  // namespace

INT_PTR CrunchFilter::HandleSettingsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        BeginSettingsDialog(dialog);
        // A mode that is neither id of its group leaves that group's buttons clear.
        CheckRadioButton(dialog, IDC_SMOOTHED_QUADS, IDC_ROUGH_QUADS, settings.quadMode);
        CheckRadioButton(dialog, IDC_RGB_SCAN, IDC_INTENSITY_SCAN, settings.scanMode);
        BlockWidthSpinner =
            MakeIntSpinner(dialog, IDC_BLOCK_X_SPINNER, IDC_BLOCK_X_EDIT, 0, 1, 150, settings.blockWidth);
        BlockHeightSpinner =
            MakeIntSpinner(dialog, IDC_BLOCK_Y_SPINNER, IDC_BLOCK_Y_EDIT, 0, 1, 150, settings.blockHeight);
        ThresholdSpinner =
            MakeIntSpinner(dialog, IDC_THRESHOLD_SPINNER, IDC_THRESHOLD_EDIT, 0, 1, 65535, settings.threshold);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            settings.quadMode = Checked(dialog, IDC_SMOOTHED_QUADS) ? IDC_SMOOTHED_QUADS : IDC_ROUGH_QUADS;
            settings.scanMode = Checked(dialog, IDC_RGB_SCAN) ? IDC_RGB_SCAN : IDC_INTENSITY_SCAN;
            if (BlockWidthSpinner) settings.blockWidth = BlockWidthSpinner->IntValue();
            if (BlockHeightSpinner) settings.blockHeight = BlockHeightSpinner->IntValue();
            if (ThresholdSpinner) settings.threshold = ThresholdSpinner->IntValue();
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        default:
            return TRUE;
        }
    case WM_DESTROY:
        ReleaseControl(BlockWidthSpinner);
        ReleaseControl(BlockHeightSpinner);
        ReleaseControl(ThresholdSpinner);
        return FALSE;
    default:
        return FALSE;
    }
}
