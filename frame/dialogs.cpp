// About box and settings-dialog frame.
#include "plugin.h"

namespace {

// Only "Okay" (or Enter on it) closes the box; Escape's IDCANCEL is answered and ignored.
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            CenterWindow(dialog, GetParent(dialog));
            SetCursor(LoadCursorA(nullptr, IDC_ARROW));
            return TRUE;
        case WM_COMMAND:
            // The 1 becomes DialogBoxParamA's result, and so RunAboutBox's.
            if (LOWORD(wParam) == IDOK) EndDialog(dialog, 1);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

int RunAboutBox(HWND parent) {
    return static_cast<int>(
        DialogBoxParamA(LibraryInstance, MAKEINTRESOURCEA(kLibrary.aboutDialogId), parent, &AboutDialogProc, 0));
}

// Modal: returns what procedure passes to EndDialog, or -1 when the dialog cannot be made. The
// filter reaches procedure as the lParam of WM_INITDIALOG.
int RunSettingsDialog(HWND parent, ImageFilter* filter, DLGPROC procedure) {
    // Set first and never reset: one attempt per library, whatever it gives.
    if (!ControlsInitialised) {
        ControlsInitialised = 1;
        InitCustomControls(LibraryInstance);
    }
    return static_cast<int>(DialogBoxParamA(LibraryInstance, MAKEINTRESOURCEA(kLibrary.settingsDialogId), parent,
                                            procedure, reinterpret_cast<LPARAM>(filter)));
}

void BeginSettingsDialog(HWND dialog) {
    CenterWindow(dialog, GetParent(dialog));
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
}

// Null when the dialog has no such spinner; callers must test for it before reading the value
// back.
ISpinnerControl* MakeIntSpinner(HWND dialog, const IntSpinner& spinner, int value) {
    ISpinnerControl* control = GetISpinner(GetDlgItem(dialog, spinner.spinnerId));
    if (!control) return nullptr;
    control->AttachToEdit(GetDlgItem(dialog, spinner.editId), spinner.editType);
    // The range goes in before the value, because the control holds a value to its range: a loaded
    // block width of 200 shows as 150, and OK then stores 150.
    control->SetRange(spinner.low, spinner.high, 0);
    control->SetIntValue(value, 0);
    return control;
}

ISpinnerControl* MakeFloatSpinner(HWND dialog, const FloatSpinner& spinner, float value) {
    ISpinnerControl* control = GetISpinner(GetDlgItem(dialog, spinner.spinnerId));
    if (!control) return nullptr;
    control->AttachToEdit(GetDlgItem(dialog, spinner.editId), spinner.editType);
    control->SetRange(spinner.low, spinner.high, 0);
    control->SetFloatValue(value, 0);
    control->SetStep(spinner.step);
    return control;
}

IColorSwatch* MakeSwatch(HWND dialog, int swatchId, const BMM_Color_64& colour, const char* title) {
    const COLORREF initial =
        RGB(ComponentFromChannel(colour.r), ComponentFromChannel(colour.g), ComponentFromChannel(colour.b));
    return GetIColorSwatch(GetDlgItem(dialog, swatchId), initial, title);
}

// Keeps only 8 bits per channel: 4660 is shown as 18 and comes back as 18 * 256 + 255 = 4863, even
// when no new colour was picked. Alpha is left as it was, and a null swatch changes nothing.
void StoreSwatchColour(IColorSwatch* swatch, BMM_Color_64& colour) {
    if (!swatch) return;
    const COLORREF chosen = swatch->CurrentColor();
    colour.r = ChannelFromComponent(GetRValue(chosen));
    colour.g = ChannelFromComponent(GetGValue(chosen));
    colour.b = ChannelFromComponent(GetBValue(chosen));
}

// An indeterminate button counts as checked too.
bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) != BST_UNCHECKED; }

// Must run while the control windows still exist. Each pointer is cleared through the reference
// into the array, so a second call releases nothing twice, and slots that were never filled are
// skipped.
void DialogControls::Release() {
    for (ISpinnerControl*& spinner : spinners) {
        if (spinner) ReleaseISpinner(spinner);
        spinner = nullptr;
    }
    if (swatch) ReleaseIColorSwatch(swatch);
    swatch = nullptr;
}
