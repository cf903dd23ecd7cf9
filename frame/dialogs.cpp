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
        if (LOWORD(wParam) == IDOK) EndDialog(dialog, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

int RunAboutBox(HWND parent) {
    return static_cast<int>(DialogBoxParamA(LibraryInstance, MAKEINTRESOURCEA(kLibrary.aboutDialogId), parent,
                                            &AboutDialogProc, 0));
}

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

ISpinnerControl* MakeIntSpinner(HWND dialog, int spinnerId, int editId, int editType, int low, int high,
                                int value) {
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    if (!spinner) return nullptr;
    spinner->AttachToEdit(GetDlgItem(dialog, editId), editType);
    spinner->SetRange(low, high, 0);
    spinner->SetIntValue(value, 0);
    return spinner;
}

ISpinnerControl* MakeFloatSpinner(HWND dialog, int spinnerId, int editId, int editType, int low, int high,
                                  float value) {
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    if (!spinner) return nullptr;
    spinner->AttachToEdit(GetDlgItem(dialog, editId), editType);
    spinner->SetRange(low, high, 0);
    spinner->SetFloatValue(value, 0);
    spinner->SetStep(0.1f);
    return spinner;
}

IColorSwatch* MakeSwatch(HWND dialog, int swatchId, const BMM_Color_64& colour, const char* title) {
    const COLORREF initial = RGB(ComponentFromChannel(colour.r), ComponentFromChannel(colour.g),
                                 ComponentFromChannel(colour.b));
    return GetIColorSwatch(GetDlgItem(dialog, swatchId), initial, title);
}

void StoreSwatchColour(IColorSwatch* swatch, BMM_Color_64& colour) {
    if (!swatch) return;
    const COLORREF chosen = swatch->CurrentColor();
    colour.r = ChannelFromComponent(GetRValue(chosen));
    colour.g = ChannelFromComponent(GetGValue(chosen));
    colour.b = ChannelFromComponent(GetBValue(chosen));
}

void ReleaseControl(ISpinnerControl*& spinner) {
    if (spinner) ReleaseISpinner(spinner);
    spinner = nullptr;
}

void ReleaseControl(IColorSwatch*& swatch) {
    if (swatch) ReleaseIColorSwatch(swatch);
    swatch = nullptr;
}
