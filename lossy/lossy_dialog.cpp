// The Lossy Compressor's settings dialog.
#include "lossy_filter.h"

namespace {

// The open settings dialog's controls; null while no dialog holds them.
ISpinnerControl* SpacingSpinner = nullptr;
IColorSwatch* FillSwatch = nullptr;

}  // namespace

INT_PTR LossyFilter::HandleSettingsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        BeginSettingsDialog(dialog);
        // An axis that is neither id leaves both buttons clear.
        CheckRadioButton(dialog, IDC_HORIZONTAL, IDC_VERTICAL, settings.axis);
        FillSwatch = MakeSwatch(dialog, IDC_FILL_SWATCH, settings.fillColour, "Select Fill Colour...");
        SpacingSpinner = MakeIntSpinner(dialog, IDC_SPACING_SPINNER, IDC_SPACING_EDIT, 0, 2, 10, settings.spacing);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (SpacingSpinner) settings.spacing = SpacingSpinner->IntValue();
            settings.axis = IsDlgButtonChecked(dialog, IDC_HORIZONTAL) == BST_CHECKED ? IDC_HORIZONTAL : IDC_VERTICAL;
            StoreSwatchColour(FillSwatch, settings.fillColour);
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        default:
            return TRUE;
        }
    case WM_DESTROY:
        ReleaseControl(SpacingSpinner);
        ReleaseControl(FillSwatch);
        return FALSE;
    default:
        return FALSE;
    }
}
