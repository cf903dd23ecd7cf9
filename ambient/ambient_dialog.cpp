// The Ambient Scene Tint's settings dialog.
#include "ambient_filter.h"

namespace {

// The open settings dialog's controls; null while no dialog holds them.
ISpinnerControl* BrightnessSpinner = nullptr;
ISpinnerControl* FadeSpinner = nullptr;
ISpinnerControl* OpacitySpinner = nullptr;
ISpinnerControl* ObjectSpinner = nullptr;
ISpinnerControl* MaterialSpinner = nullptr;
IColorSwatch* TintSwatch = nullptr;

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) != BST_UNCHECKED; }

// The checked button of a group, or the stored value when none is: a loaded record's foreign
// value survives OK unless the user picks a button.
int32_t CheckedOf(HWND dialog, int first, int last, int32_t stored) {
    for (int id = first; id <= last; ++id)
        if (Checked(dialog, id)) return id;
    return stored;
}

bool InGroup(int32_t value, int first, int last) { return value >= first && value <= last; }

}  // namespace

INT_PTR AmbientFilter::HandleSettingsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        BeginSettingsDialog(dialog);
        // A blend mode that is neither id leaves both buttons clear.
        CheckRadioButton(dialog, IDC_ADDITIVE, IDC_SUBTRACTIVE, settings.blendMode);
        if (InGroup(settings.tintSource, IDC_AVERAGE, IDC_SINGLE_COLOUR))
            CheckRadioButton(dialog, IDC_AVERAGE, IDC_SINGLE_COLOUR, settings.tintSource);
        if (InGroup(settings.applyTo, IDC_ENTIRE_VIEW, IDC_MATERIAL_BUFFER))
            CheckRadioButton(dialog, IDC_ENTIRE_VIEW, IDC_MATERIAL_BUFFER, settings.applyTo);
        TintSwatch = MakeSwatch(dialog, IDC_TINT_SWATCH, settings.tintColour, "Select Tint Colour...");
        BrightnessSpinner = MakeFloatSpinner(dialog, IDC_BRIGHTNESS_SPINNER, IDC_BRIGHTNESS_EDIT, 1, 0, 10,
                                             settings.brightness);
        FadeSpinner = MakeFloatSpinner(dialog, IDC_FADE_SPINNER, IDC_FADE_EDIT, 4, 1, 10, settings.colourFade);
        OpacitySpinner =
            MakeFloatSpinner(dialog, IDC_OPACITY_SPINNER, IDC_OPACITY_EDIT, 4, 0, 1, settings.solidOpacity);
        ObjectSpinner = MakeIntSpinner(dialog, IDC_OBJECT_SPINNER, IDC_OBJECT_EDIT, 3, 1, 65535, settings.objectId);
        MaterialSpinner =
            MakeIntSpinner(dialog, IDC_MATERIAL_SPINNER, IDC_MATERIAL_EDIT, 3, 1, 8, settings.materialId);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (BrightnessSpinner) settings.brightness = BrightnessSpinner->FloatValue();
            if (FadeSpinner) settings.colourFade = FadeSpinner->FloatValue();
            if (ObjectSpinner) settings.objectId = ObjectSpinner->IntValue();
            if (MaterialSpinner) settings.materialId = MaterialSpinner->IntValue();
            if (OpacitySpinner) settings.solidOpacity = OpacitySpinner->FloatValue();
            settings.tintSource = CheckedOf(dialog, IDC_AVERAGE, IDC_SINGLE_COLOUR, settings.tintSource);
            settings.applyTo = CheckedOf(dialog, IDC_ENTIRE_VIEW, IDC_MATERIAL_BUFFER, settings.applyTo);
            StoreSwatchColour(TintSwatch, settings.tintColour);
            settings.blendMode = Checked(dialog, IDC_ADDITIVE) ? IDC_ADDITIVE : IDC_SUBTRACTIVE;
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        default:
            return TRUE;
        }
    case WM_DESTROY:
        ReleaseControl(BrightnessSpinner);
        ReleaseControl(OpacitySpinner);
        ReleaseControl(FadeSpinner);
        ReleaseControl(ObjectSpinner);
        ReleaseControl(MaterialSpinner);
        ReleaseControl(TintSwatch);
        return FALSE;
    default:
        return FALSE;
    }
}
