// The types a library's settings header writes its dialog's spinners in. Test code includes these
// headers too, so they hold constants only, no macros.
#pragma once

// A spinner with its edit field: the ids, the edit type (see ISpinnerControl::AttachToEdit) and the
// range the dialog gives it. The dialog sets no step; the control keeps its own.
struct IntSpinner {
    int spinnerId;
    int editId;
    int editType;
    int low, high;
};

// The same for a decimal value, with the step the dialog sets.
struct FloatSpinner {
    int spinnerId;
    int editId;
    int editType;
    int low, high;
    float step;
};
