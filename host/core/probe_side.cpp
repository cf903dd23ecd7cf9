// The stand-in core library's side of the probe, reached only through the table it hands to a program
// that exports the slot for it.
#include "spinner.h"
#include "swatch.h"

using namespace core;

namespace {

int InitCalls(HINSTANCE instance) {
    const auto found = InitCallCount.find(instance);
    return found == InitCallCount.end() ? 0 : found->second;
}

int LiveControls() { return LiveInterfaces; }

bool SpinnerArrows(HWND window, RECT& up, RECT& down) {
    if (!SpinnerOf(window)) return false;
    ArrowRects(window, up, down);
    return true;
}

bool PickSwatchColour(HWND window, COLORREF colour) {
    Swatch* swatch = SwatchOf(window);
    if (!swatch) return false;
    swatch->Set(colour);
    return true;
}

COLORREF SwatchColour(HWND window) {
    Swatch* swatch = SwatchOf(window);
    return swatch ? swatch->CurrentColor() : CLR_INVALID;
}

const char* SwatchTitle(HWND window) {
    Swatch* swatch = SwatchOf(window);
    return swatch ? swatch->Title().c_str() : nullptr;
}

bool SetupOf(HWND window, SpinnerSetup& setup) {
    Spinner* spinner = SpinnerOf(window);
    if (!spinner) return false;
    setup = spinner->Setup();
    return true;
}

constexpr CoreProbeCalls kCalls{&InitCalls,    &LiveControls, &SpinnerArrows, &PickSwatchColour,
                                &SwatchColour, &SwatchTitle,  &SetupOf};

}  // namespace

void core::OfferProbe() {
    // Only a program that watches the stand-in exports the slot; a host and a plug-in never reach these.
    FARPROC slot = GetProcAddress(GetModuleHandleA(nullptr), kCoreProbeSlot);
    if (slot) *reinterpret_cast<const CoreProbeCalls**>(slot) = &kCalls;
}
