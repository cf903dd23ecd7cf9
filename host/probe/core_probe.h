// Watching the stand-in core library from a test: its bookkeeping, and its custom controls used as a
// person would. Linked only into programs that watch the stand-in, never into a shipped one.
#pragma once

#include "core_probe_calls.h"

struct CoreProbe {
    // InitCustomControls calls made with this instance handle since core was loaded.
    static int InitCalls(HINSTANCE instance);
    // Spinner and swatch interfaces handed out and not yet released.
    static int LiveControls();

    // Types text into an edit control and presses Enter in it.
    static void TypeAndEnter(HWND edit, const char* text);
    // Presses and releases the up (direction > 0) or down arrow of a spinner window.
    static void ClickSpinner(HWND spinner, int direction);
    // What OK in the swatch's colour dialog does: takes the colour and repaints. False if not a swatch.
    static bool PickSwatchColour(HWND swatch, COLORREF colour);
    // The colour a swatch window shows; CLR_INVALID if it is not a swatch.
    static COLORREF SwatchColour(HWND swatch);
    // The title a swatch gives its colour dialog, valid while the window lives; null if it is not a swatch.
    static const char* SwatchTitle(HWND swatch);
    // How a spinner was set up by its dialog; false if the window is not a spinner.
    static bool SetupOf(HWND spinner, SpinnerSetup& setup);
};
