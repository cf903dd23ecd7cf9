/*
 * Runs queued steps inside a modal dialog while the call that opened it still blocks the test. One
 * hook on the calling thread catches the dialog's activation; the other picks the step message out
 * of the dialog's loop, runs one step and schedules the next. A step with a delay goes through a
 * thread timer that posts the same message, and a watchdog timer ends a dialog left open. The
 * first step has to be queued before the dialog opens, and the callbacks find their driver through
 * one shared pointer.
 */
#include "dialog_driver.h"

#include <gtest/gtest.h>

namespace {

// Hook and timer callbacks get no user pointer, so they look the driver up here; the driver
// constructed last receives the calls.
DialogDriver* Active = nullptr;
const UINT kStepMessage = RegisterWindowMessageA("KorvoDialogDriverStep");
constexpr UINT kWatchdogMs = 20000;  // a dialog the steps never close is ended, and the test fails

bool IsDialogWindow(HWND window) {
    char name[16];
    return GetClassNameA(window, name, sizeof name) > 0 && lstrcmpA(name, "#32770") == 0;
}

}  // namespace

DialogDriver::DialogDriver() {
    Active = this;
    // Both hooks cover the current thread only, so the driver must be built on the thread that
    // opens the dialog.
    activation_ = SetWindowsHookExA(WH_CBT, &ActivationHook, nullptr, GetCurrentThreadId());
    messages_ = SetWindowsHookExA(WH_GETMESSAGE, &MessageHook, nullptr, GetCurrentThreadId());
    EXPECT_NE(activation_, nullptr);
    EXPECT_NE(messages_, nullptr);
}

DialogDriver::~DialogDriver() {
    if (activation_) UnhookWindowsHookEx(activation_);
    if (messages_) UnhookWindowsHookEx(messages_);
    if (delayTimer_) KillTimer(nullptr, delayTimer_);
    if (watchdog_) KillTimer(nullptr, watchdog_);
    if (Active == this) Active = nullptr;
}

DialogDriver& DialogDriver::Then(Step step) {
    // The step takes the delay gathered so far: Wait(500).Then(a).Then(b) delays a by 500 ms and b
    // by nothing.
    steps_.push_back({std::move(step), pendingDelay_});
    pendingDelay_ = 0;
    return *this;
}

DialogDriver& DialogDriver::Wait(UINT milliseconds) {
    pendingDelay_ += milliseconds;
    return *this;
}

LRESULT CALLBACK DialogDriver::ActivationHook(int code, WPARAM wParam, LPARAM lParam) {
    DialogDriver* driver = Active;
    // The first dialog is kept for the driver's lifetime, so a message box or second dialog opened
    // later is not driven.
    if (driver && code == HCBT_ACTIVATE && !driver->dialog_) {
        HWND window = reinterpret_cast<HWND>(wParam);
        if (IsDialogWindow(window)) {
            driver->dialog_ = window;
            driver->watchdog_ = SetTimer(nullptr, 0, kWatchdogMs, &Timer);
            driver->Schedule();
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK DialogDriver::MessageHook(int code, WPARAM wParam, LPARAM lParam) {
    auto* message = reinterpret_cast<MSG*>(lParam);
    DialogDriver* driver = Active;
    // A loop may peek at a message without removing it; only the removal counts, or one message
    // would run two steps.
    if (driver && code == HC_ACTION && wParam == PM_REMOVE && message->message == kStepMessage &&
        message->hwnd == driver->dialog_) {
        message->message = WM_NULL;
        driver->RunNext();
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK DialogDriver::Timer(HWND, UINT, UINT_PTR id, DWORD) {
    DialogDriver* driver = Active;
    // Windows timers repeat until killed, so each is stopped on its first tick.
    KillTimer(nullptr, id);
    if (!driver) return;
    if (id == driver->watchdog_) {
        driver->watchdog_ = 0;
        if (IsWindow(driver->dialog_)) {
            ADD_FAILURE() << "the dialog was still open after every step";
            // Ending the dialog lets the blocked open call return, with -2 as its result.
            EndDialog(driver->dialog_, -2);
        }
    } else if (id == driver->delayTimer_) {
        driver->delayTimer_ = 0;
        PostMessageA(driver->dialog_, kStepMessage, 0, 0);
    }
}

void DialogDriver::Schedule() {
    if (finished()) return;
    if (steps_[next_].delay) delayTimer_ = SetTimer(nullptr, 0, steps_[next_].delay, &Timer);
    else PostMessageA(dialog_, kStepMessage, 0, 0);
}

void DialogDriver::RunNext() {
    if (finished()) return;
    // The dialog is activated before its loop shows it; a person starts once it can be seen.
    if (!IsWindowVisible(dialog_)) {
        // The step is not used up yet: next_ stays put, and the timer posts the message again
        // after 10 ms.
        delayTimer_ = SetTimer(nullptr, 0, 10, &Timer);
        return;
    }
    // The index moves on and the step is copied before it runs, so a step that queues more steps
    // cannot invalidate itself.
    Step step = steps_[next_++].step;
    step(dialog_);
    if (IsWindow(dialog_)) Schedule();
}

void DialogDriver::Click(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    ASSERT_NE(control, nullptr) << "no control " << id;
    SendMessageA(control, BM_CLICK, 0, 0);
}

void DialogDriver::PressKey(HWND dialog, UINT key) {
    HWND focus = GetFocus();
    HWND target = focus && (focus == dialog || IsChild(dialog, focus)) ? focus : dialog;
    // Posted rather than sent, so the keys pass through the dialog's loop, which turns Escape or
    // Tab into dialog actions.
    PostMessageA(target, WM_KEYDOWN, key, 1);
    PostMessageA(target, WM_KEYUP, key, 0xC0000001);
}

void DialogDriver::TypeIntoSpinner(HWND dialog, int editId, const char* text) {
    HWND edit = GetDlgItem(dialog, editId);
    ASSERT_NE(edit, nullptr) << "no edit field " << editId;
    SetFocus(edit);
    CoreProbe::TypeAndEnter(edit, text);
}

void DialogDriver::PickColour(HWND dialog, int swatchId, COLORREF colour) {
    EXPECT_TRUE(CoreProbe::PickSwatchColour(GetDlgItem(dialog, swatchId), colour)) << "no swatch " << swatchId;
}

bool DialogDriver::Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

std::vector<int> DialogDriver::CheckedAmong(HWND dialog, const std::vector<int>& ids) {
    std::vector<int> checked;
    for (int id : ids)
        if (Checked(dialog, id)) checked.push_back(id);
    return checked;
}

void DialogDriver::Leave(HWND dialog, int button) {
    // VK_ESCAPE is 27, so a control with that id cannot be clicked through here.
    if (button == VK_ESCAPE) PressKey(dialog, VK_ESCAPE);
    else Click(dialog, button);
}

std::string DialogDriver::Text(HWND dialog, int id) {
    char text[256] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

COLORREF DialogDriver::SwatchColour(HWND dialog, int swatchId) {
    return CoreProbe::SwatchColour(GetDlgItem(dialog, swatchId));
}

namespace {

void ExpectSetup(const SpinnerSetup& setup, HWND edit, int editType, int low, int high, float step) {
    EXPECT_EQ(setup.edit, edit);
    EXPECT_EQ(setup.editType, editType);
    EXPECT_EQ(setup.low, low);
    EXPECT_EQ(setup.high, high);
    EXPECT_EQ(setup.step, step);
}

}  // namespace

void ExpectSpinner(const SpinnerSetup& setup, HWND edit, const IntSpinner& spinner) {
    ExpectSetup(setup, edit, spinner.editType, spinner.low, spinner.high, 1.0f);
}

void ExpectSpinner(const SpinnerSetup& setup, HWND edit, const FloatSpinner& spinner) {
    ExpectSetup(setup, edit, spinner.editType, spinner.low, spinner.high, spinner.step);
}
