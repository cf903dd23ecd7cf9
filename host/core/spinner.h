// "SpinnerControl": two arrow buttons that step a value within a range, shown in an attached
// "CustEdit", an edit field (a superclass of EDIT) that hands typed numbers to its spinner.
// The spinner window owns a reference-counted state object; an interface handed out by GetISpinner
// holds another reference, so a late release after the window is gone stays safe.
#pragma once

#include "controls.h"
#include "core_probe_calls.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace core {

constexpr char kSpinnerOfEdit[] = "KorvoSpinnerOfEdit";

class Spinner final : public ISpinnerControl {
public:
    float FloatValue() override { return static_cast<float>(value_); }
    // The value always lies within a range of ints, so the conversion is defined.
    int IntValue() override { return static_cast<int>(value_); }

    void SetStep(float step) override {
        if (std::isfinite(step) && step > 0) step_ = step;
    }
    void SetIntValue(int value, int) override { SetValue(value); }
    void SetFloatValue(float value, int) override { SetValue(value); }

    void SetRange(int low, int high, int) override {
        low_ = std::min(low, high);
        high_ = std::max(low, high);
        SetValue(value_);
    }

    void AttachToEdit(HWND edit, int editType) override {
        if (edit_) RemovePropA(edit_, kSpinnerOfEdit);
        edit_ = IsClass(edit, CUSTEDIT_CLASS) ? edit : nullptr;
        editType_ = editType;
        decimal_ = editType == 1 || editType == 4;
        if (edit_) SetPropA(edit_, kSpinnerOfEdit, this);
        SetValue(value_);
    }

    // One click of an arrow: integer spinners move by 1, decimal ones by their step.
    void Step(int direction) { SetValue(value_ + direction * (decimal_ ? step_ : 1.0)); }

    // Takes the number typed into the edit field; anything else puts the shown value back.
    void TakeEditText();

    SpinnerSetup Setup() const { return {edit_, editType_, low_, high_, static_cast<float>(step_)}; }

    void EditGone() { edit_ = nullptr; }
    void WindowGone() { pressed_ = 0; }
    int Pressed() const { return pressed_; }
    void SetPressed(int direction) { pressed_ = direction; }

    void AddRef() { ++references_; }
    void Release() {
        if (--references_ == 0) delete this;
    }

private:
    ~Spinner() {
        if (edit_) RemovePropA(edit_, kSpinnerOfEdit);
    }

    void SetValue(double value) {
        if (std::isnan(value)) value = low_;
        value = std::clamp(value, static_cast<double>(low_), static_cast<double>(high_));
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
        shown_ = text;
        SetWindowTextA(edit_, text);
    }

    HWND edit_ = nullptr;
    int editType_ = -1;
    bool decimal_ = false;
    double value_ = 0;
    int low_ = INT_MIN;
    int high_ = INT_MAX;
    double step_ = 1;
    int pressed_ = 0;  // the arrow held down: +1 up, -1 down
    std::string shown_;
    int references_ = 1;  // the window's own
};

// The spinner state of a "SpinnerControl" window; null for any other window.
Spinner* SpinnerOf(HWND window);
// Upper half the up arrow, lower half the down arrow.
void ArrowRects(HWND window, RECT& up, RECT& down);

// The window procedures registered for SPINNER_CLASS and CUSTEDIT_CLASS; CustEdit forwards to EDIT's.
LRESULT CALLBACK SpinnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK CustEditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
extern WNDPROC EditProcedure;

}  // namespace core
