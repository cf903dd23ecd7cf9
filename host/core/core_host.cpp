// The test-only side of the stand-in core library: watching the controls and using them as a person would.
#include "core_host.h"
#include "spinner.h"
#include "swatch.h"

using namespace core;

int CoreHost::InitCalls(HINSTANCE instance) {
    const auto found = InitCallCount.find(instance);
    return found == InitCallCount.end() ? 0 : found->second;
}

int CoreHost::LiveControls() { return LiveInterfaces; }

// The messages go straight to the edit's window procedure, so WM_GETDLGCODE is not asked first.
// With a spinner attached, CustEditProcedure takes the new text on the key-down.
void CoreHost::TypeAndEnter(HWND edit, const char* text) {
    SetWindowTextA(edit, text);
    SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
    SendMessageA(edit, WM_KEYUP, VK_RETURN, 0xC0000001);
}

void CoreHost::ClickSpinner(HWND spinner, int direction) {
    RECT up, down;
    ArrowRects(spinner, up, down);
    const RECT& arrow = direction > 0 ? up : down;
    // Aims at the middle of the arrow: one spanning 0 to 16 across and 0 to 10 down is hit at (8,
    // 5).
    const LPARAM at = MAKELPARAM((arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2);
    // The press takes any pending edit text, steps once and starts the repeat timer; the release
    // sent right after it stops the timer, so one call makes one step.
    SendMessageA(spinner, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(spinner, WM_LBUTTONUP, 0, at);
}

bool CoreHost::PickSwatchColour(HWND window, COLORREF colour) {
    Swatch* swatch = SwatchOf(window);
    if (!swatch) return false;
    swatch->Set(colour);
    return true;
}

COLORREF CoreHost::SwatchColour(HWND window) {
    Swatch* swatch = SwatchOf(window);
    return swatch ? swatch->CurrentColor() : CLR_INVALID;
}

const char* CoreHost::SwatchTitle(HWND window) {
    Swatch* swatch = SwatchOf(window);
    return swatch ? swatch->Title().c_str() : nullptr;
}

bool CoreHost::SetupOf(HWND window, SpinnerSetup& setup) {
    Spinner* spinner = SpinnerOf(window);
    if (!spinner) return false;
    setup = spinner->Setup();
    return true;
}
