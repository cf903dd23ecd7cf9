// What the host's core library provides to the settings dialogs: custom controls and two colour rules.
// Only a library's settings dialog calls these, on the thread that runs the dialog.
#pragma once

#include <windows.h>
#include <cstdint>

#ifdef KORVO_BUILDING_CORE
#define CORE_API __declspec(dllexport)
#else
#define CORE_API __declspec(dllimport)
#endif

// Window classes registered by InitCustomControls.
#define CUSTEDIT_CLASS "CustEdit"
#define SPINNER_CLASS "SpinnerControl"
#define COLORSWATCH_CLASS "ColorSwatch"

// A spinner: arrow buttons that step a value within a range, shown in an attached "CustEdit".
// The operations keep this order: callers reach them by slot. The control owns the interface; a
// dialog holds it from GetISpinner to ReleaseISpinner and never deletes it.
class ISpinnerControl {
public:
    // The value shown, held to the range; what a person typed counts once it was entered.
    virtual float FloatValue() = 0;
    virtual int IntValue() = 0;
    // The step of a decimal spinner's arrows (an integer spinner's move by 1); 1 until set.
    virtual void SetStep(float step) = 0;
    // A value outside the range shows as its nearest end. notify: 0, no notification to the dialog.
    virtual void SetIntValue(int value, int notify) = 0;
    virtual void SetFloatValue(float value, int notify) = 0;
    virtual void SetRange(int low, int high, int notify) = 0;
    // Edit-type codes: 0 and 3 show integers, 1 and 4 decimals.
    virtual void AttachToEdit(HWND edit, int editType) = 0;

protected:
    ~ISpinnerControl() = default;
};

// A colour swatch; colours are 0x00BBGGRR. Held from GetIColorSwatch to ReleaseIColorSwatch, like a
// spinner.
class IColorSwatch {
public:
    // The colour shown: the initial one, or the last one a person picked in the colour dialog.
    virtual COLORREF CurrentColor() = 0;

protected:
    ~IColorSwatch() = default;
};

extern "C" {
// Registers the three window classes for a library's dialogs. A library calls it once, before its
// first settings dialog, and not again whatever it gave.
CORE_API void InitCustomControls(HINSTANCE instance);
// Centres window over parent (over the screen without one); non-zero on success.
CORE_API BOOL CenterWindow(HWND window, HWND parent);
// The interface of a "SpinnerControl" window, or null when the window is none. Every interface handed
// out is given back with ReleaseISpinner before its window goes (a dialog does so at WM_DESTROY).
CORE_API ISpinnerControl* GetISpinner(HWND spinner);
CORE_API void ReleaseISpinner(ISpinnerControl* spinner);
// The interface of a "ColorSwatch" window, now showing initial, or null when the window is none. The
// swatch keeps its own copy of title, the caption of its colour dialog.
CORE_API IColorSwatch* GetIColorSwatch(HWND swatch, COLORREF initial, const char* title);
CORE_API void ReleaseIColorSwatch(IColorSwatch* swatch);
}

// An 8-bit component c becomes the 16-bit channel c * 256 + 255 (0 -> 255, 255 -> 65535).
constexpr uint16_t ChannelFromComponent(uint8_t component) { return static_cast<uint16_t>(component * 256 + 255); }

// A 16-bit channel becomes its high byte.
constexpr uint8_t ComponentFromChannel(uint16_t channel) { return static_cast<uint8_t>(channel >> 8); }
