// What the stand-in core library hands to a program that watches it (the tests): its bookkeeping, and
// its controls used as a person would. None of it is exported: the library hands the table over only
// when the program exports a slot of this name, which a real host does not.
#pragma once

#include "host_controls.h"

// How a spinner was set up by its dialog. editType is -1 until AttachToEdit; step is 1 until SetStep.
struct SpinnerSetup {
    HWND edit = nullptr;
    int editType = -1;
    int low = 0, high = 0;
    float step = 0;
};

struct CoreProbeCalls {
    // InitCustomControls calls made with this instance handle since core was loaded.
    int (*initCalls)(HINSTANCE instance);
    // Spinner and swatch interfaces handed out and not yet released.
    int (*liveControls)();
    // A spinner's up and down arrows in client coordinates; false if the window is not a spinner.
    bool (*arrowRects)(HWND spinner, RECT& up, RECT& down);
    // What OK in the swatch's colour dialog does: takes the colour and repaints. False if not a swatch.
    bool (*pickSwatchColour)(HWND swatch, COLORREF colour);
    // The colour a swatch window shows; CLR_INVALID if it is not a swatch.
    COLORREF (*swatchColour)(HWND swatch);
    // The title a swatch gives its colour dialog, valid while the window lives; null if it is not a swatch.
    const char* (*swatchTitle)(HWND swatch);
    // False if the window is not a spinner.
    bool (*setupOf)(HWND spinner, SpinnerSetup& setup);
};

// The exported `const CoreProbeCalls*` the library fills in when it is loaded.
constexpr char kCoreProbeSlot[] = "KorvoCoreProbe";
