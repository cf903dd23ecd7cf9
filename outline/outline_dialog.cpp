// The Object Outline's settings dialog.
#include "outline_filter.h"

namespace {

// The open settings dialog's controls; null while no dialog holds them.
ISpinnerControl* ObjectIdSpinner = nullptr;
ISpinnerControl* MaterialIdSpinner = nullptr;
IColorSwatch* OutlineSwatch = nullptr;

}  // namespace

INT_PTR OutlineFilter::HandleSettingsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        BeginSettingsDialog(dialog);
        // A channel mode that is neither id leaves both buttons clear.
        CheckRadioButton(dialog, IDC_OBJECT_CHANNEL, IDC_MATERIAL_CHANNEL, settings.channelMode);
        OutlineSwatch = MakeSwatch(dialog, IDC_OUTLINE_SWATCH, settings.outlineColour, "Select Outline Colour...");
        ObjectIdSpinner =
            MakeIntSpinner(dialog, IDC_OBJECT_ID_SPINNER, IDC_OBJECT_ID_EDIT, 0, 1, 65535, settings.objectId);
        MaterialIdSpinner =
            MakeIntSpinner(dialog, IDC_MATERIAL_ID_SPINNER, IDC_MATERIAL_ID_EDIT, 0, 1, 8, settings.materialId);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            settings.channelMode = IsDlgButtonChecked(dialog, IDC_OBJECT_CHANNEL) != BST_UNCHECKED
                                       ? IDC_OBJECT_CHANNEL
                                       : IDC_MATERIAL_CHANNEL;
            if (ObjectIdSpinner) settings.objectId = ObjectIdSpinner->IntValue();
            if (MaterialIdSpinner) settings.materialId = MaterialIdSpinner->IntValue();
            StoreSwatchColour(OutlineSwatch, settings.outlineColour);
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        default:
            return TRUE;
        }
    case WM_DESTROY:
        ReleaseControl(ObjectIdSpinner);
        ReleaseControl(MaterialIdSpinner);
        ReleaseControl(OutlineSwatch);
        return FALSE;
    default:
        return FALSE;
    }
}
