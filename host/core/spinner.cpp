/*
 * Runs the spinner window and the number field it works with. Each spinner window keeps its
 * Spinner object in its user data from WM_NCCREATE to WM_NCDESTROY, while an attached edit finds
 * the same object through a window property. Clicks, arrow keys, Enter and loss of focus all pass
 * through TakeEditText, so typed text is settled before the value moves. A held button keeps
 * stepping by timer until the press ends or the capture is lost.
 */
#include "spinner.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace core {

// Filled in before the custom edit class is registered; CustEditProcedure cannot run without it.
WNDPROC EditProcedure = nullptr;

namespace {

constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeatDelay = 400;  // ms held before the value starts repeating
// Replaces the first delay after the first tick. A button held for one second steps once at the
// press, then about 11 times by timer.
constexpr UINT kRepeatInterval = 60;

// A whole number or decimal, blanks around it allowed; nothing else.
bool ParseNumber(const std::string& text, double& value) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (!*begin) return false;
    // strtod also takes hexadecimal, "inf" and "nan", which nobody types as a setting.
    for (const char* c = begin; *c; ++c)
        if (!std::strchr("0123456789+-.eE \t", *c)) return false;
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    // Text such as "+-" passes the character check, yet strtod converts nothing. value is written
    // only on success.
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t') ++end;
    // Leftover text refuses input like "1 2" or "3-4", and the finite check refuses "1e999", which
    // overflows to infinity.
    if (*end || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// Pressed is cleared before the capture is released, because ReleaseCapture sends
// WM_CAPTURECHANGED back into SpinnerProcedure before it returns.
void EndPress(HWND window, Spinner& spinner) {
    KillTimer(window, kRepeatTimer);
    if (spinner.Pressed()) {
        spinner.SetPressed(0);
        InvalidateRect(window, nullptr, FALSE);
    }
    if (GetCapture() == window) ReleaseCapture();
}

}  // namespace

void Spinner::TakeEditText() {
    if (!edit_) return;
    const std::string text = WindowText(edit_);
    // Unchanged text is not parsed again, so merely passing through the field sets nothing.
    if (text == shown_) return;
    double typed;
    if (ParseNumber(text, typed)) {
        SetValue(typed);
    } else {
        // Text that is not a number, "abc" or an empty field, sets no value.
        Show();
    }
}

Spinner* SpinnerOf(HWND window) {
    // The class is checked first because another window's user data may hold anything. The result
    // is also null once WM_NCDESTROY has cleared it.
    return IsClass(window, SPINNER_CLASS) ? reinterpret_cast<Spinner*>(GetWindowLongPtrA(window, GWLP_USERDATA))
                                          : nullptr;
}

void ArrowRects(HWND window, RECT& up, RECT& down) {
    RECT client;
    GetClientRect(window, &client);
    up = down = client;
    // The lower arrow gets the odd pixel: a height of 21 splits into 0 to 10 and 10 to 21.
    up.bottom = down.top = client.top + (client.bottom - client.top) / 2;
}

LRESULT CALLBACK SpinnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Spinner));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    auto* spinner = reinterpret_cast<Spinner*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Covers messages that arrive before the object is stored or after it is cleared.
    if (!spinner) return DefWindowProcA(window, message, wParam, lParam);

    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT up, down;
            ArrowRects(window, up, down);
            const UINT disabled = IsWindowEnabled(window) ? 0 : DFCS_INACTIVE;
            DrawFrameControl(dc, &up, DFC_SCROLL,
                             DFCS_SCROLLUP | disabled | (spinner->Pressed() > 0 ? DFCS_PUSHED : 0));
            DrawFrameControl(dc, &down, DFC_SCROLL,
                             DFCS_SCROLLDOWN | disabled | (spinner->Pressed() < 0 ? DFCS_PUSHED : 0));
            EndPaint(window, &paint);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            RECT up, down;
            ArrowRects(window, up, down);
            const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            // A number typed and not yet entered counts before the click moves it.
            spinner->TakeEditText();
            // Any point outside the lower arrow counts as up.
            spinner->SetPressed(PtInRect(&down, at) ? -1 : 1);
            spinner->Step(spinner->Pressed());
            // Capture brings the button release here even when the mouse has left the window.
            SetCapture(window);
            SetTimer(window, kRepeatTimer, kFirstRepeatDelay, nullptr);
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        }
        case WM_TIMER:
            if (wParam == kRepeatTimer && spinner->Pressed()) {
                spinner->Step(spinner->Pressed());
                // Setting a timer with the same id replaces it, which switches from the first
                // delay to the shorter interval.
                SetTimer(window, kRepeatTimer, kRepeatInterval, nullptr);
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CANCELMODE: EndPress(window, *spinner); return 0;
        case WM_CAPTURECHANGED:
            // Another window took the capture, so no button release may follow and the press has
            // to end here.
            if (reinterpret_cast<HWND>(lParam) != window) {
                KillTimer(window, kRepeatTimer);
                spinner->SetPressed(0);
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        // Without this the dialog would use the arrow keys to move the focus.
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        case WM_KEYDOWN:
            if (wParam == VK_UP || wParam == VK_DOWN) {
                spinner->TakeEditText();
                spinner->Step(wParam == VK_UP ? 1 : -1);
                return 0;
            }
            break;
        case WM_ENABLE: InvalidateRect(window, nullptr, FALSE); return 0;
        case WM_NCDESTROY:
            KillTimer(window, kRepeatTimer);
            // Cleared before the release so that later messages and SpinnerOf no longer reach the
            // object. It is told that the window is gone because a GetISpinner caller may still
            // hold a reference.
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            spinner->WindowGone();
            spinner->Release();
            return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK CustEditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for an edit with no spinner attached, which then keeps the ordinary handling of Enter
    // and focus.
    auto* spinner = static_cast<Spinner*>(GetPropA(window, kSpinnerOfEdit));
    switch (message) {
        case WM_NCCREATE: {
            // Numbers longer than the field scroll instead of being refused; a thin frame shows the field
            // (a sunken one would leave no room for the text in a field 10 units high).
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            create->style |= ES_AUTOHSCROLL | WS_BORDER;
            SetWindowLongPtrA(window, GWL_STYLE, create->style);
            break;
        }
        case WM_GETDLGCODE: {
            LRESULT code = CallWindowProcA(EditProcedure, window, message, wParam, lParam);
            // Enter in a spinner's field enters the number instead of pressing the default button.
            const auto* pending = reinterpret_cast<const MSG*>(lParam);
            // lParam is null when the dialog asks in general and not about one message.
            if (spinner && pending && pending->message == WM_KEYDOWN && pending->wParam == VK_RETURN)
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case WM_KEYDOWN:
            if (spinner && wParam == VK_RETURN) {
                spinner->TakeEditText();
                // Selects the whole number so that typing again replaces it.
                SendMessageA(window, EM_SETSEL, 0, -1);
                return 0;
            }
            break;
        case WM_CHAR:
            // The Enter key also produces this character, at which a single-line edit would beep.
            if (spinner && wParam == '\r') return 0;
            break;
        case WM_KILLFOCUS: {
            // The edit finishes its own focus handling before the spinner may rewrite the text.
            const LRESULT result = CallWindowProcA(EditProcedure, window, message, wParam, lParam);
            if (spinner) spinner->TakeEditText();
            return result;
        }
        case WM_NCDESTROY:
            if (spinner) {
                // The property must be removed before the window is gone, and the spinner has to
                // stop using the edit's handle.
                spinner->EditGone();
                RemovePropA(window, kSpinnerOfEdit);
            }
            break;
    }
    return CallWindowProcA(EditProcedure, window, message, wParam, lParam);
}

}  // namespace core
