// "ColorSwatch": a patch of colour that opens the system colour dialog when clicked. The swatch
// window owns a reference-counted state object; an interface handed out by GetIColorSwatch holds
// another reference, so a late release after the window is gone stays safe.
#pragma once

#include "controls.h"

#include <commdlg.h>

#include <string>

namespace core {

class Swatch final : public IColorSwatch {
public:
    explicit Swatch(HWND window) : window_(window) {
        for (COLORREF& custom : custom_) custom = RGB(255, 255, 255);
    }

    COLORREF CurrentColor() override { return colour_; }
    const std::string& Title() const { return title_; }

    void Set(COLORREF colour) {
        colour_ = colour & 0x00FFFFFF;
        if (window_) InvalidateRect(window_, nullptr, FALSE);
    }
    void SetTitle(const char* title) { title_ = title ? title : ""; }

    // The system colour dialog, titled as the dialog asked; OK there takes the colour.
    void Choose() {
        if (!window_) return;
        AddRef();
        CHOOSECOLORA choice{};
        choice.lStructSize = sizeof choice;
        choice.hwndOwner = GetAncestor(window_, GA_ROOT);
        choice.rgbResult = colour_;
        choice.lpCustColors = custom_;
        choice.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK;
        choice.lCustData = reinterpret_cast<LPARAM>(this);
        choice.lpfnHook = &TitleHook;
        if (ChooseColour(&choice)) Set(choice.rgbResult);
        Release();
    }

    void Paint(HDC dc, RECT area) const {
        DrawEdge(dc, &area, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        const bool enabled = window_ && IsWindowEnabled(window_);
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

    // comdlg32 is loaded on the first click, not with the library: it registers window classes as it
    // loads, which starts Wine's desktop for programs that never show a window.
    static BOOL ChooseColour(CHOOSECOLORA* choice) {
        using ChooseColorFn = BOOL(WINAPI*)(CHOOSECOLORA*);
        static const auto choose = [] {
            const HMODULE dialogs = LoadLibraryA("comdlg32.dll");
            return dialogs ? reinterpret_cast<ChooseColorFn>(
                                 reinterpret_cast<void (*)()>(GetProcAddress(dialogs, "ChooseColorA")))
                           : nullptr;
        }();
        return choose && choose(choice);
    }

    static UINT_PTR CALLBACK TitleHook(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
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

// The swatch state of a "ColorSwatch" window; null for any other window.
Swatch* SwatchOf(HWND window);

// The window procedure registered for COLORSWATCH_CLASS.
LRESULT CALLBACK SwatchProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace core
