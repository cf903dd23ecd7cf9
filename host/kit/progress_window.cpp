/*
 * Receives a filter's messages in a message-only window and turns them into counts, optional
 * records and abort answers. The constructor passes its object through CreateWindowExA, Procedure
 * stores it in the window at WM_NCCREATE, and private messages then go to Handle.
 */
#include "progress_window.h"

namespace kit {

namespace {
const char* const kWindowClass = "KorvoProgressWindow";

ATOM RegisterOnce(WNDPROC procedure) {
    // A function-local static: registered once, whichever thread comes first.
    static const ATOM atom = [procedure] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassA(&windowClass);
    }();
    return atom;
}
}  // namespace

ProgressWindow::ProgressWindow() {
    // On failure window_ stays null, which ok() reports.
    if (!RegisterOnce(&ProgressWindow::Procedure)) return;
    window_ =
        CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), this);
}

ProgressWindow::~ProgressWindow() {
    if (window_) DestroyWindow(window_);
}

LRESULT CALLBACK ProgressWindow::Procedure(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
    if (id == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Handle sees 0x0400 to 0xBFFF only; registered messages start at 0xC000.
    if (!self || id < WM_USER || id >= 0xC000) return DefWindowProcA(window, id, wParam, lParam);
    return self->Handle(id, wParam, lParam);
}

LRESULT ProgressWindow::Handle(UINT id, WPARAM wParam, LPARAM lParam) {
    const bool progress = id == PROGRESS_MESSAGE, query = id == ABORT_QUERY_MESSAGE;
    const Message message{id, wParam, query ? 0 : lParam};
    if (record_ && (progress || query)) messages.push_back(message);
    // Runs before the stop flag is read, so a callback that sets it aborts this very query.
    if (onMessage) onMessage(message);
    if (progress) ++reports;
    if (!query) return 0;
    ++queries;
    if (!lParam) {
        ++queriesWithoutFlag;
        return 0;
    }
    // This query is already counted: with abortAt_ 3, queries 1 and 2 carry on and 3 onwards
    // abort. kNever is 0, which every count would reach, hence its own test.
    const bool abort = (abortAt_ != kNever && queries >= abortAt_) || (stop_ && stop_->load());
    if (abort) {
        *reinterpret_cast<int32_t*>(lParam) = 1;
        aborted = true;
    }
    return 0;
}

}  // namespace kit
