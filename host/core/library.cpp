// The stand-in core library: registers the custom controls of the settings dialogs ("CustEdit",
// "SpinnerControl", "ColorSwatch") and exports what a settings dialog calls.
#include "spinner.h"
#include "swatch.h"

#include <algorithm>

using namespace core;

namespace {

// Set only when all three classes registered; it makes repeated InitCustomControls calls harmless
// and tells the unload path whether there is anything to remove.
bool ClassesRegistered = false;

void RegisterControlClasses() {
    if (ClassesRegistered) return;

    WNDCLASSEXA edit{};
    edit.cbSize = sizeof edit;
    // Starts from the system's own EDIT class so that its extra window bytes, cursor and styles
    // carry over. The original procedure has to be saved before it is replaced, because
    // CustEditProcedure forwards to it.
    if (!GetClassInfoExA(nullptr, "EDIT", &edit)) return;
    EditProcedure = edit.lpfnWndProc;
    edit.lpfnWndProc = &CustEditProcedure;
    edit.hInstance = CoreInstance;
    edit.lpszClassName = CUSTEDIT_CLASS;
    // A global class can be found by dialogs created with another module's instance handle.
    edit.style |= CS_GLOBALCLASS;

    WNDCLASSEXA spinner{};
    spinner.cbSize = sizeof spinner;
    // With CS_DBLCLKS a quick second click arrives as WM_LBUTTONDBLCLK, which SpinnerProcedure
    // handles like a first press.
    spinner.style = CS_GLOBALCLASS | CS_DBLCLKS;
    spinner.lpfnWndProc = &SpinnerProcedure;
    spinner.hInstance = CoreInstance;
    spinner.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    spinner.lpszClassName = SPINNER_CLASS;

    WNDCLASSEXA swatch = spinner;
    swatch.style = CS_GLOBALCLASS;
    swatch.lpfnWndProc = &SwatchProcedure;
    swatch.lpszClassName = COLORSWATCH_CLASS;

    ClassesRegistered = RegisterClassExA(&edit) && RegisterClassExA(&spinner) && RegisterClassExA(&swatch);
}

// Windows does not remove a DLL's classes when it is unloaded, and their procedures would then
// point at code that is gone.
void UnregisterControlClasses() {
    if (!ClassesRegistered) return;
    UnregisterClassA(CUSTEDIT_CLASS, CoreInstance);
    UnregisterClassA(SPINNER_CLASS, CoreInstance);
    UnregisterClassA(COLORSWATCH_CLASS, CoreInstance);
    ClassesRegistered = false;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        CoreInstance = instance;
        OfferProbe();
    }
    // At process exit the classes go with the process.
    if (reason == DLL_PROCESS_DETACH && !reserved) UnregisterControlClasses();
    return TRUE;
}

extern "C" {

CORE_API void InitCustomControls(HINSTANCE instance) {
    ++InitCallCount[instance];
    RegisterControlClasses();
}

// Over the parent when it is visible, otherwise over the work area; kept on the screen either way.
CORE_API BOOL CenterWindow(HWND window, HWND parent) {
    RECT box;
    if (!GetWindowRect(window, &box)) return FALSE;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // A hidden or minimised parent gives no useful rectangle, so the window's own monitor is used
    // instead.
    HWND reference = parent && IsWindowVisible(parent) && !IsIconic(parent) ? parent : nullptr;
    GetMonitorInfoA(MonitorFromWindow(reference ? reference : window, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT around = monitor.rcWork;
    if (reference) GetWindowRect(reference, &around);

    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    // For a parent from 100 to 900 and a window 300 wide, x is 100 + (800 - 300) / 2 = 350.
    int x = around.left + (around.right - around.left - width) / 2;
    int y = around.top + (around.bottom - around.top - height) / 2;
    const RECT& work = monitor.rcWork;
    // The lower bound is applied last, so a window wider than the work area keeps its left edge
    // visible: width 2000 on 0 to 1920 gives min(x, -80), then 0.
    x = std::max<int>(work.left, std::min<int>(x, work.right - width));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
    return SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Each non-null result adds a reference that ReleaseISpinner must give back; it is separate from
// the one dropped when the window is destroyed.
CORE_API ISpinnerControl* GetISpinner(HWND window) {
    Spinner* spinner = SpinnerOf(window);
    if (!spinner) return nullptr;
    spinner->AddRef();
    ++LiveInterfaces;
    return spinner;
}

CORE_API void ReleaseISpinner(ISpinnerControl* spinner) {
    if (!spinner) return;
    --LiveInterfaces;
    // The cast is unchecked, so the pointer must be one that GetISpinner returned.
    static_cast<Spinner*>(spinner)->Release();
}

CORE_API IColorSwatch* GetIColorSwatch(HWND window, COLORREF initial, const char* title) {
    Swatch* swatch = SwatchOf(window);
    if (!swatch) return nullptr;
    // Colour and title are set on every call, also for a swatch that was handed out before.
    swatch->Set(initial);
    swatch->SetTitle(title);
    swatch->AddRef();
    ++LiveInterfaces;
    return swatch;
}

CORE_API void ReleaseIColorSwatch(IColorSwatch* swatch) {
    if (!swatch) return;
    --LiveInterfaces;
    static_cast<Swatch*>(swatch)->Release();
}

}  // extern "C"
