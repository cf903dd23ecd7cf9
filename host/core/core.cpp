// The stand-in core library: the custom controls of the settings dialogs.
//
// "SpinnerControl": two arrow buttons that step a value within a range, shown in an attached "CustEdit".
// "CustEdit": an edit field (a superclass of EDIT) that hands typed numbers to its spinner.
// "ColorSwatch": a patch of colour that opens the system colour dialog when clicked.
// Each control window owns a reference-counted state object; an interface handed out by GetISpinner or
// GetIColorSwatch holds another reference, so a late release after the window is gone stays safe.
#include "core_host.h"

#include <commdlg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

HINSTANCE CoreInstance = nullptr;
bool ClassesRegistered = false;
// The system's own EDIT procedure, saved when the classes are registered; CustEditProcedure passes
// on to it whatever it does not answer itself.
WNDPROC EditProcedure = nullptr;
std::map<HINSTANCE, int> InitCallCount;
// Counts interfaces held by callers. The reference each window holds on its own state is not
// included, so 0 means every handed-out interface came back.
int LiveInterfaces = 0;

// Window property that leads from an edit field to its Spinner. AttachToEdit sets it and
// CustEditProcedure reads it at every message, so it must be removed before either side goes away.
constexpr char kSpinnerOfEdit[] = "KorvoSpinnerOfEdit";
constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeatDelay = 400;  // ms held before the value starts repeating
constexpr UINT kRepeatInterval = 60;

bool IsClass(HWND window, const char* name) {
    char buffer[32];
    return window && GetClassNameA(window, buffer, sizeof buffer) > 0 && lstrcmpiA(buffer, name) == 0;
}

std::string WindowText(HWND window) {
    // One character more than the length, for the terminator that GetWindowTextA writes. The
    // resize below then cuts the string to the count really copied.
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A whole number or decimal, blanks around it allowed; nothing else.
bool ParseNumber(const std::string& text, double& value) {
    // On failure the caller's value is left alone. " 2.5 " gives 2.5; "2 3" is refused because
    // text remains after the 2; "1e400" passes the character test but overflows to infinity and is
    // refused by the finite test.
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (!*begin) return false;
    // strtod also takes hexadecimal, "inf" and "nan", which nobody types as a setting.
    for (const char* c = begin; *c; ++c)
        if (!std::strchr("0123456789+-.eE \t", *c)) return false;
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// State behind one spinner window. Every change of value goes through SetValue, which clamps,
// truncates for whole numbers and rewrites the edit field, so value and text stay in step. The
// object lives until the window and all interface holders have released it; the private destructor
// keeps others from deleting it.
class Spinner final : public ISpinnerControl {
public:
    explicit Spinner(HWND window) : window_(window) {}

    float FloatValue() override { return static_cast<float>(value_); }
    // The value always lies within a range of ints, so the conversion is defined.
    int IntValue() override { return static_cast<int>(value_); }

    void SetStep(float step) override {
        // A zero, negative or non-finite step is ignored and the former one stays.
        if (std::isfinite(step) && step > 0) step_ = step;
    }
    void SetIntValue(int value, int) override { SetValue(value); }
    void SetFloatValue(float value, int) override { SetValue(value); }

    void SetRange(int low, int high, int) override {
        // Bounds given in the wrong order are swapped, as std::clamp needs low <= high. The value
        // is then set again, which pulls it into the new range.
        low_ = std::min(low, high);
        high_ = std::max(low, high);
        SetValue(value_);
    }

    void AttachToEdit(HWND edit, int editType) override {
        // The former field must lose its property first, or its messages would still reach this
        // spinner.
        if (edit_) RemovePropA(edit_, kSpinnerOfEdit);
        edit_ = IsClass(edit, CUSTEDIT_CLASS) ? edit : nullptr;
        editType_ = editType;
        // Decided before SetValue runs below, since SetValue and Show both depend on it. Setting
        // the value again fills the new field at once and truncates a fraction when the type is a
        // whole-number one.
        decimal_ = editType == 1 || editType == 4;
        if (edit_) SetPropA(edit_, kSpinnerOfEdit, this);
        SetValue(value_);
    }

    // One click of an arrow: integer spinners move by 1, decimal ones by their step.
    void Step(int direction) {
        // A step past the end stops at the bound: with a high of 10, a value of 9.8 and a step of
        // 0.5, one click up gives 10.
        SetValue(value_ + direction * (decimal_ ? step_ : 1.0));
    }

    // Takes the number typed into the edit field; anything else puts the shown value back.
    void TakeEditText() {
        if (!edit_) return;
        const std::string text = WindowText(edit_);
        // Untouched text is not parsed, because it may be shorter than the value: 0.12345 is shown
        // as 0.123, and merely leaving the field would otherwise cut the value to that.
        if (text == shown_) return;
        double typed;
        if (ParseNumber(text, typed)) {
            // A number outside the range is not refused: SetValue clamps it and the field then
            // shows the bound.
            SetValue(typed);
        } else {
            Show();
        }
    }

    CoreHost::SpinnerSetup Setup() const {
        return {edit_, editType_, low_, high_, static_cast<float>(step_)};
    }

    // Called from the field's own WM_NCDESTROY, which removes the property itself; from then on
    // Show has nothing to write to.
    void EditGone() { edit_ = nullptr; }
    void WindowGone() {
        window_ = nullptr;
        pressed_ = 0;
    }
    HWND Window() const { return window_; }
    int Pressed() const { return pressed_; }
    void SetPressed(int direction) { pressed_ = direction; }

    void AddRef() { ++references_; }
    void Release() {
        // This may destroy the object, so a caller must not touch it after giving up its
        // reference.
        if (--references_ == 0) delete this;
    }

private:
    ~Spinner() {
        // The field may outlive the spinner. Left in place, the property would hand
        // CustEditProcedure a pointer to freed memory.
        if (edit_) RemovePropA(edit_, kSpinnerOfEdit);
    }

    void SetValue(double value) {
        // std::clamp would let NaN through, and converting NaN to int in IntValue is undefined.
        if (std::isnan(value)) value = low_;
        value = std::clamp(value, static_cast<double>(low_), static_cast<double>(high_));
        // Truncation goes towards zero, 2.9 to 2 and -2.9 to -2. As both bounds are whole numbers,
        // the result cannot leave the range.
        value_ = decimal_ ? value : std::trunc(value);
        Show();
    }

    void Show() {
        if (!edit_) return;
        char text[64];
        if (decimal_) {
            std::snprintf(text, sizeof text, "%.3f", value_);
            // 0.500 reads as 0.5, 2.000 as 2.0.
            size_t length = std::strlen(text);
            while (length > 2 && text[length - 1] == '0' && text[length - 2] != '.') text[--length] = '\0';
        } else {
            std::snprintf(text, sizeof text, "%d", IntValue());
        }
        // Remembered so that TakeEditText can tell typed text from text written here.
        shown_ = text;
        SetWindowTextA(edit_, text);
    }

    HWND window_;
    HWND edit_ = nullptr;
    int editType_ = -1;
    bool decimal_ = false;
    double value_ = 0;
    // The full int range until SetRange is called, which keeps IntValue defined from the start.
    int low_ = INT_MIN;
    int high_ = INT_MAX;
    double step_ = 1;
    int pressed_ = 0;  // the arrow held down: +1 up, -1 down
    std::string shown_;
    int references_ = 1;  // the window's own
};

// State behind one swatch window, counted like Spinner: the window holds one reference and each
// interface another. After the window is gone the colour can still be read.
class Swatch final : public IColorSwatch {
public:
    explicit Swatch(HWND window) : window_(window) {
        for (COLORREF& custom : custom_) custom = RGB(255, 255, 255);
    }

    COLORREF CurrentColor() override { return colour_; }
    const std::string& Title() const { return title_; }

    void Set(COLORREF colour) {
        // Only the three colour bytes are kept, so a stored colour never equals CLR_INVALID.
        colour_ = colour & 0x00FFFFFF;
        if (window_) InvalidateRect(window_, nullptr, FALSE);
    }
    void SetTitle(const char* title) { title_ = title ? title : ""; }

    // The system colour dialog, titled as the dialog asked; OK there takes the colour.
    void Choose() {
        if (!window_) return;
        // The dialog runs its own message loop, in which the swatch window may be destroyed and
        // drop its reference. This extra one keeps the title, the custom colours and the object
        // itself alive until the call returns.
        AddRef();
        CHOOSECOLORA choice{};
        choice.lStructSize = sizeof choice;
        // The top-level window is the owner, so the whole settings dialog is disabled while a
        // colour is chosen.
        choice.hwndOwner = GetAncestor(window_, GA_ROOT);
        choice.rgbResult = colour_;
        // The dialog reads and writes this array, so custom colours last from one opening to the
        // next as long as the swatch lives.
        choice.lpCustColors = custom_;
        choice.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK;
        choice.lCustData = reinterpret_cast<LPARAM>(this);
        choice.lpfnHook = &TitleHook;
        if (ChooseColorA(&choice)) Set(choice.rgbResult);
        Release();
    }

    void Paint(HDC dc, RECT area) const {
        // BF_ADJUST shrinks the area to the inside of the edge, so the fill below does not paint
        // over it.
        DrawEdge(dc, &area, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        const bool enabled = window_ && IsWindowEnabled(window_);
        // A disabled swatch is filled with the button face colour; the stored colour does not
        // change.
        HBRUSH brush = CreateSolidBrush(enabled ? colour_ : GetSysColor(COLOR_BTNFACE));
        FillRect(dc, &area, brush);
        DeleteObject(brush);
        if (window_ && GetFocus() == window_) {
            InflateRect(&area, -2, -2);
            DrawFocusRect(dc, &area);
        }
    }

    void WindowGone() { window_ = nullptr; }
    void AddRef() { ++references_; }
    void Release() {
        if (--references_ == 0) delete this;
    }

private:
    ~Swatch() = default;

    static UINT_PTR CALLBACK TitleHook(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            // At WM_INITDIALOG lParam is the CHOOSECOLORA that Choose filled in, and its lCustData
            // leads this static function back to the swatch. With an empty title the system's own
            // caption stays.
            const auto* choice = reinterpret_cast<const CHOOSECOLORA*>(lParam);
            const auto* swatch = reinterpret_cast<const Swatch*>(choice->lCustData);
            if (!swatch->title_.empty()) SetWindowTextA(dialog, swatch->title_.c_str());
            return TRUE;
        }
        return FALSE;
    }

    HWND window_;
    COLORREF colour_ = 0;
    std::string title_;
    COLORREF custom_[16];
    int references_ = 1;
};

Spinner* SpinnerOf(HWND window) {
    // The class is checked first because user data of a window of another class would not be a
    // Spinner. The result is also null once WM_NCDESTROY has cleared the pointer.
    return IsClass(window, SPINNER_CLASS) ? reinterpret_cast<Spinner*>(GetWindowLongPtrA(window, GWLP_USERDATA))
                                          : nullptr;
}

Swatch* SwatchOf(HWND window) {
    return IsClass(window, COLORSWATCH_CLASS) ? reinterpret_cast<Swatch*>(GetWindowLongPtrA(window, GWLP_USERDATA))
                                              : nullptr;
}

// Upper half the up arrow, lower half the down arrow.
void ArrowRects(HWND window, RECT& up, RECT& down) {
    RECT client;
    GetClientRect(window, &client);
    up = down = client;
    // An odd pixel goes to the down arrow: a height of 21 gives rows 0 to 9 for up and 10 to 20
    // for down.
    up.bottom = down.top = client.top + (client.bottom - client.top) / 2;
}

void EndPress(HWND window, Spinner& spinner) {
    // The press is ended before the capture is released, since ReleaseCapture sends
    // WM_CAPTURECHANGED straight back to this window.
    KillTimer(window, kRepeatTimer);
    if (spinner.Pressed()) {
        spinner.SetPressed(0);
        InvalidateRect(window, nullptr, FALSE);
    }
    if (GetCapture() == window) ReleaseCapture();
}

LRESULT CALLBACK SpinnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Spinner(window)));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    auto* spinner = reinterpret_cast<Spinner*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Messages that come before WM_NCCREATE or after WM_NCDESTROY find no spinner and get the
    // default handling.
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
    // The class has CS_DBLCLKS, so the second of two fast clicks arrives as a double click.
    // Handling both alike gives every click its step.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        RECT up, down;
        ArrowRects(window, up, down);
        const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        // A number typed and not yet entered counts before the click moves it.
        spinner->TakeEditText();
        // Any point not in the lower half counts as up.
        spinner->SetPressed(PtInRect(&down, at) ? -1 : 1);
        spinner->Step(spinner->Pressed());
        SetCapture(window);
        SetTimer(window, kRepeatTimer, kFirstRepeatDelay, nullptr);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    }
    case WM_TIMER:
        // A WM_TIMER already queued when the press ended can still arrive; the Pressed test keeps
        // it from stepping.
        if (wParam == kRepeatTimer && spinner->Pressed()) {
            spinner->Step(spinner->Pressed());
            // Setting the same timer id replaces the first, longer delay. A held arrow steps at
            // once, then after about 400 ms, 460 ms, 520 ms and so on.
            SetTimer(window, kRepeatTimer, kRepeatInterval, nullptr);
        }
        return 0;
    case WM_LBUTTONUP:
    case WM_CANCELMODE:
        EndPress(window, *spinner);
        return 0;
    case WM_CAPTURECHANGED:
        // When another window takes the capture, the button-up may never come here, so the repeat
        // has to be stopped now.
        if (reinterpret_cast<HWND>(lParam) != window) {
            KillTimer(window, kRepeatTimer);
            spinner->SetPressed(0);
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    case WM_GETDLGCODE:
        // Without this the dialog manager would use the arrow keys to move the focus.
        return DLGC_WANTARROWS;
    case WM_KEYDOWN:
        if (wParam == VK_UP || wParam == VK_DOWN) {
            spinner->TakeEditText();
            spinner->Step(wParam == VK_UP ? 1 : -1);
            return 0;
        }
        break;
    case WM_ENABLE:
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_NCDESTROY:
        KillTimer(window, kRepeatTimer);
        // The pointer is cleared before the release, which may delete the spinner, so that no
        // later message finds it. WindowGone comes first because interface holders may keep the
        // object longer.
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        spinner->WindowGone();
        spinner->Release();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK CustEditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for a field without a spinner and during creation; such a field behaves as a plain EDIT
    // apart from the style set below.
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
        // The dialog manager also asks without a message, in which case lParam is 0; hence the
        // null test.
        if (spinner && pending && pending->message == WM_KEYDOWN && pending->wParam == VK_RETURN)
            code |= DLGC_WANTMESSAGE;
        return code;
    }
    case WM_KEYDOWN:
        if (spinner && wParam == VK_RETURN) {
            spinner->TakeEditText();
            // The whole text is selected, so the next number typed replaces this one.
            SendMessageA(window, EM_SETSEL, 0, -1);
            return 0;
        }
        break;
    case WM_CHAR:
        // The Enter key also arrives as a character, at which a single-line EDIT would beep.
        if (spinner && wParam == '\r') return 0;
        break;
    case WM_KILLFOCUS: {
        // EDIT finishes its own focus handling first; only then may the text be taken and
        // rewritten.
        const LRESULT result = CallWindowProcA(EditProcedure, window, message, wParam, lParam);
        if (spinner) spinner->TakeEditText();
        return result;
    }
    case WM_NCDESTROY:
        if (spinner) {
            // Both directions of the link are cut: the spinner forgets the field, and the window
            // gives up its property as it must before it is destroyed.
            spinner->EditGone();
            RemovePropA(window, kSpinnerOfEdit);
        }
        break;
    }
    return CallWindowProcA(EditProcedure, window, message, wParam, lParam);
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
    case WM_LBUTTONDOWN:
        SetFocus(window);
        return 0;
    case WM_LBUTTONUP:
        swatch->Choose();
        return 0;
    case WM_GETDLGCODE:
        // Asks the dialog manager to pass characters on, so that the space bar reaches WM_CHAR
        // below and opens the colour dialog.
        return DLGC_WANTCHARS;
    case WM_CHAR:
        if (wParam == ' ') swatch->Choose();
        return 0;
    // Paint draws the focus rectangle and the disabled look, so each of these changes needs a
    // repaint.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        swatch->WindowGone();
        swatch->Release();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterControlClasses() {
    if (ClassesRegistered) return;

    WNDCLASSEXA edit{};
    edit.cbSize = sizeof edit;
    // Starts from the system's own EDIT class, so its extra window bytes and other settings carry
    // over. If the query fails, nothing is registered and the next call tries again.
    if (!GetClassInfoExA(nullptr, "EDIT", &edit)) return;
    EditProcedure = edit.lpfnWndProc;
    edit.lpfnWndProc = &CustEditProcedure;
    edit.hInstance = CoreInstance;
    edit.lpszClassName = CUSTEDIT_CLASS;
    // A global class can be found by dialogs created from other modules, such as the filter
    // libraries.
    edit.style |= CS_GLOBALCLASS;

    WNDCLASSEXA spinner{};
    spinner.cbSize = sizeof spinner;
    spinner.style = CS_GLOBALCLASS | CS_DBLCLKS;
    spinner.lpfnWndProc = &SpinnerProcedure;
    spinner.hInstance = CoreInstance;
    spinner.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    spinner.lpszClassName = SPINNER_CLASS;

    WNDCLASSEXA swatch = spinner;
    // Without CS_DBLCLKS every press on a swatch arrives as a plain WM_LBUTTONDOWN.
    swatch.style = CS_GLOBALCLASS;
    swatch.lpfnWndProc = &SwatchProcedure;
    swatch.lpszClassName = COLORSWATCH_CLASS;

    ClassesRegistered = RegisterClassExA(&edit) && RegisterClassExA(&spinner) && RegisterClassExA(&swatch);
}

void UnregisterControlClasses() {
    if (!ClassesRegistered) return;
    // After an unload these classes would point at window procedures that are no longer in memory.
    UnregisterClassA(CUSTEDIT_CLASS, CoreInstance);
    UnregisterClassA(SPINNER_CLASS, CoreInstance);
    UnregisterClassA(COLORSWATCH_CLASS, CoreInstance);
    ClassesRegistered = false;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) CoreInstance = instance;
    // At process exit the classes go with the process.
    if (reason == DLL_PROCESS_DETACH && !reserved) UnregisterControlClasses();
    return TRUE;
}

extern "C" {

CORE_API void InitCustomControls(HINSTANCE instance) {
    // Every call is counted for its instance, though the classes are registered only once.
    ++InitCallCount[instance];
    RegisterControlClasses();
}

// Over the parent when it is visible, otherwise over the work area; kept on the screen either way.
CORE_API BOOL CenterWindow(HWND window, HWND parent) {
    RECT box;
    if (!GetWindowRect(window, &box)) return FALSE;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    HWND reference = parent && IsWindowVisible(parent) && !IsIconic(parent) ? parent : nullptr;
    GetMonitorInfoA(MonitorFromWindow(reference ? reference : window, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT around = monitor.rcWork;
    if (reference) GetWindowRect(reference, &around);

    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    // With a parent from 100 to 900 and a window 300 wide, x is 100 + (800 - 300) / 2 = 350.
    int x = around.left + (around.right - around.left - width) / 2;
    int y = around.top + (around.bottom - around.top - height) / 2;
    const RECT& work = monitor.rcWork;
    // The left and top limits are applied last, so a window larger than the work area keeps its
    // upper left corner visible.
    x = std::max<int>(work.left, std::min<int>(x, work.right - width));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
    return SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CORE_API ISpinnerControl* GetISpinner(HWND window) {
    Spinner* spinner = SpinnerOf(window);
    if (!spinner) return nullptr;
    // This reference belongs to the caller, who gives it back through ReleaseISpinner.
    spinner->AddRef();
    ++LiveInterfaces;
    return spinner;
}

CORE_API void ReleaseISpinner(ISpinnerControl* spinner) {
    if (!spinner) return;
    --LiveInterfaces;
    static_cast<Spinner*>(spinner)->Release();
}

CORE_API IColorSwatch* GetIColorSwatch(HWND window, COLORREF initial, const char* title) {
    Swatch* swatch = SwatchOf(window);
    if (!swatch) return nullptr;
    // Each call sets colour and title anew, also for holders of an earlier interface, as all share
    // one state.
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

int CoreHost::InitCalls(HINSTANCE instance) {
    // Looked up with find, because operator[] would add an entry for an instance that never
    // called.
    const auto found = InitCallCount.find(instance);
    return found == InitCallCount.end() ? 0 : found->second;
}

int CoreHost::LiveControls() { return LiveInterfaces; }

void CoreHost::TypeAndEnter(HWND edit, const char* text) {
    // The Enter that follows takes the same path as a typed one. SendMessageA returns only after
    // it is handled, so the spinner has its new value by then.
    SetWindowTextA(edit, text);
    SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
    SendMessageA(edit, WM_KEYUP, VK_RETURN, 0xC0000001);
}

void CoreHost::ClickSpinner(HWND spinner, int direction) {
    RECT up, down;
    ArrowRects(spinner, up, down);
    const RECT& arrow = direction > 0 ? up : down;
    const LPARAM at = MAKELPARAM((arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2);
    SendMessageA(spinner, WM_LBUTTONDOWN, MK_LBUTTON, at);
    // The release follows at once, before the repeat timer can fire, so a click is exactly one
    // step.
    SendMessageA(spinner, WM_LBUTTONUP, 0, at);
}

bool CoreHost::PickSwatchColour(HWND window, COLORREF colour) {
    Swatch* swatch = SwatchOf(window);
    if (!swatch) return false;
    // Sets the colour directly, without opening the system dialog.
    swatch->Set(colour);
    return true;
}

COLORREF CoreHost::SwatchColour(HWND window) {
    Swatch* swatch = SwatchOf(window);
    return swatch ? swatch->CurrentColor() : CLR_INVALID;
}

const char* CoreHost::SwatchTitle(HWND window) {
    Swatch* swatch = SwatchOf(window);
    // The text belongs to the swatch: the pointer holds only until the title changes or the swatch
    // is destroyed.
    return swatch ? swatch->Title().c_str() : nullptr;
}

bool CoreHost::SetupOf(HWND window, SpinnerSetup& setup) {
    Spinner* spinner = SpinnerOf(window);
    if (!spinner) return false;
    setup = spinner->Setup();
    return true;
}
