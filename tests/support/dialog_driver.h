// Drives the next modal dialog opened on this thread from inside its own message loop, as a person would.
//
//   DialogDriver driver;
//   driver.Then([](HWND d) { DialogDriver::Click(d, lossy::kVertical); })
//         .Then([](HWND d) { DialogDriver::Click(d, IDOK); });
//   filter->ShowSettings(nullptr);
//
// When the dialog is activated (WH_CBT) a private message is posted to it; when its loop takes that
// message (WH_GETMESSAGE) the next step runs, and the message for the step after it is posted. So each
// step sees the dialog after everything the step before it posted (keys, commands) has been handled.
#pragma once

#include "core_probe.h"
#include "settings_types.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class DialogDriver {
public:
    using Step = std::function<void(HWND dialog)>;

    DialogDriver();
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    DialogDriver& Then(Step step);
    // Lets the dialog run (and paint) for a while before the next step.
    DialogDriver& Wait(UINT milliseconds);

    // The dialog being driven (null until one was activated) and whether every step has run.
    HWND dialog() const { return dialog_; }
    bool finished() const { return next_ == steps_.size(); }

    // What a person does.
    static void Click(HWND dialog, int id);                                  // a button, radio button or check box
    static void PressKey(HWND dialog, UINT key);                             // to the focused control
    static void TypeIntoSpinner(HWND dialog, int editId, const char* text);  // then Enter
    static void PickColour(HWND dialog, int swatchId, COLORREF colour);      // as the colour dialog's OK
    static void Leave(HWND dialog, int button);  // a button, or the Escape key for VK_ESCAPE
    // What a person sees.
    static bool Checked(HWND dialog, int id);
    static std::vector<int> CheckedAmong(HWND dialog, const std::vector<int>& ids);  // in the order given
    static std::string Text(HWND dialog, int id);
    static COLORREF SwatchColour(HWND dialog, int swatchId);

private:
    struct Action {
        Step step;
        UINT delay;
    };
    static LRESULT CALLBACK ActivationHook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam);
    static void CALLBACK Timer(HWND, UINT, UINT_PTR, DWORD);
    void Schedule();
    void RunNext();

    HHOOK activation_ = nullptr;
    HHOOK messages_ = nullptr;
    UINT_PTR delayTimer_ = 0;
    UINT_PTR watchdog_ = 0;
    HWND dialog_ = nullptr;
    std::vector<Action> steps_;
    size_t next_ = 0;
    UINT pendingDelay_ = 0;
};

// A spinner set up as its library's settings header describes it: attached to edit with the edit
// type, ranged, and stepped (an IntSpinner keeps the control's own step of 1).
void ExpectSpinner(const SpinnerSetup& setup, HWND edit, const IntSpinner& spinner);
void ExpectSpinner(const SpinnerSetup& setup, HWND edit, const FloatSpinner& spinner);
