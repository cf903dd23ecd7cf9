/*
 * Answers and counts progress and abort-query messages in a window procedure. The counts and the
 * optional message list are file-wide state, shared by every window of the class and by the
 * functions that reset, read or redirect them.
 */
#include "progress_window.h"

#include "bmm_host.h"

namespace {

MessageCounts Counts;
std::vector<SentMessage>* Kept = nullptr;

LRESULT CALLBACK ProgressProcedure(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
    if (id == PROGRESS_MESSAGE || id == ABORT_QUERY_MESSAGE) {
        ++(id == PROGRESS_MESSAGE ? Counts.progress : Counts.queries);
        // An abort query's lParam is stored as 0, since a pointer could differ between otherwise
        // equal runs and break comparison.
        if (Kept) Kept->push_back({id, wParam, id == PROGRESS_MESSAGE ? lParam : 0, BitmapHost::LoggedCalls()});
        return 0;
    }
    return DefWindowProcA(window, id, wParam, lParam);
}

}  // namespace

HWND CreateProgressWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &ProgressProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "KorvoBenchProgress";
    // Registering the same class name twice fails, so a second call returns null.
    if (!RegisterClassA(&windowClass)) return nullptr;
    return CreateWindowExA(0, windowClass.lpszClassName, "Progress", WS_POPUP, 0, 0, 200, 40, nullptr, nullptr,
                           windowClass.hInstance, nullptr);
}

void ResetMessageCounts() { Counts = {}; }
MessageCounts SentMessageCounts() { return Counts; }
void KeepMessages(std::vector<SentMessage>* messages) { Kept = messages; }
