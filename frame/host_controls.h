// What the host's core library provides to the settings dialogs: custom controls and two colour rules.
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
// The operations keep this order: callers reach them by slot.
class ISpinnerControl {
public:
    virtual float FloatValue() = 0;
    virtual int IntValue() = 0;
    virtual void SetStep(float step) = 0;
    virtual void SetIntValue(int value, int notify) = 0;
    virtual void SetFloatValue(float value, int notify) = 0;
    virtual void SetRange(int low, int high, int notify) = 0;
    // Edit-type codes: 0 and 3 show integers, 1 and 4 decimals.
    virtual void AttachToEdit(HWND edit, int editType) = 0;

protected:
    ~ISpinnerControl() = default;
};

// A colour swatch; colours are 0x00BBGGRR.
class IColorSwatch {
public:
    virtual COLORREF CurrentColor() = 0;

protected:
    ~IColorSwatch() = default;
};

extern "C" {
CORE_API void InitCustomControls(HINSTANCE instance);
CORE_API BOOL CenterWindow(HWND window, HWND parent);
CORE_API ISpinnerControl* GetISpinner(HWND spinner);
CORE_API void ReleaseISpinner(ISpinnerControl* spinner);
CORE_API IColorSwatch* GetIColorSwatch(HWND swatch, COLORREF initial, const char* title);
CORE_API void ReleaseIColorSwatch(IColorSwatch* swatch);
}

// An 8-bit component c becomes the 16-bit channel c * 256 + 255 (0 -> 255, 255 -> 65535).
constexpr uint16_t ChannelFromComponent(uint8_t component) {
    return static_cast<uint16_t>(component * 256 + 255);
}

// A 16-bit channel becomes its high byte.
constexpr uint8_t ComponentFromChannel(uint16_t channel) {
    return static_cast<uint8_t>(channel >> 8);
}
