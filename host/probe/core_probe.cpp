/*
 * Forwards questions about core.dll's controls to the call table in KorvoCoreProbe, and imitates
 * typing and clicking with window messages. Each forwarded call fetches the table through
 * HandedOver, which loads the DLL if the slot is empty and ends the program if it stays empty.
 */
#include "core_probe.h"

#include "probe_slot.h"

#include <string_view>

// Filled in by core.dll when it is loaded; constant-initialised, so the program's start-up leaves it alone.
extern "C" {
__declspec(dllexport) constinit const CoreProbeCalls* KorvoCoreProbe = nullptr;
}

// Stops the build if the exported variable and the slot name come to differ.
static_assert(std::string_view(kCoreProbeSlot) == "KorvoCoreProbe");

namespace {

const CoreProbeCalls& Calls() { return HandedOver(KorvoCoreProbe, "core.dll"); }

}  // namespace

int CoreProbe::InitCalls(HINSTANCE instance) { return Calls().initCalls(instance); }
int CoreProbe::LiveControls() { return Calls().liveControls(); }

void CoreProbe::TypeAndEnter(HWND edit, const char* text) {
    SetWindowTextA(edit, text);
    SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
    SendMessageA(edit, WM_KEYUP, VK_RETURN, 0xC0000001);
}

void CoreProbe::ClickSpinner(HWND spinner, int direction) {
    RECT up, down;
    // Without arrow rectangles there is nowhere to click, so no message is sent.
    if (!Calls().arrowRects(spinner, up, down)) return;
    const RECT& arrow = direction > 0 ? up : down;
    // The arrow's middle: edges 40 and 52 give 46. A direction of 0 counts as down.
    const LPARAM at = MAKELPARAM((arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2);
    SendMessageA(spinner, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(spinner, WM_LBUTTONUP, 0, at);
}

bool CoreProbe::PickSwatchColour(HWND swatch, COLORREF colour) { return Calls().pickSwatchColour(swatch, colour); }
COLORREF CoreProbe::SwatchColour(HWND swatch) { return Calls().swatchColour(swatch); }
const char* CoreProbe::SwatchTitle(HWND swatch) { return Calls().swatchTitle(swatch); }
bool CoreProbe::SetupOf(HWND spinner, SpinnerSetup& setup) { return Calls().setupOf(spinner, setup); }
