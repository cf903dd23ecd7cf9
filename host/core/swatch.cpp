/*
 * Runs the swatch window by passing its messages to a state object. WM_NCCREATE creates that
 * object and keeps it in the window's user data, where both the procedure and SwatchOf find it. A
 * mouse release or a typed space leads to the colour dialog, and WM_NCDESTROY ends the window's
 * hold on the object.
 */
#include "swatch.h"

namespace core {

Swatch* SwatchOf(HWND window) {
    return IsClass(window, COLORSWATCH_CLASS) ? reinterpret_cast<Swatch*>(GetWindowLongPtrA(window, GWLP_USERDATA))
                                              : nullptr;
}

LRESULT CALLBACK SwatchProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Swatch(window)));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    auto* swatch = reinterpret_cast<Swatch*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!swatch) return DefWindowProcA(window, message, wParam, lParam);

    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            swatch->Paint(dc, client);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_LBUTTONDOWN: SetFocus(window); return 0;
        case WM_LBUTTONUP: swatch->Choose(); return 0;
        case WM_GETDLGCODE: return DLGC_WANTCHARS;
        case WM_CHAR:
            if (wParam == ' ') swatch->Choose();
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE: InvalidateRect(window, nullptr, FALSE); return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            // The slot is already empty, so no later message can reach the object. Choose does
            // nothing for other holders after WindowGone, and Release comes last because it may
            // delete the object.
            swatch->WindowGone();
            swatch->Release();
            return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace core
