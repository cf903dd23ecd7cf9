#include "interrupt.h"

#include <windows.h>

namespace {

std::atomic<bool> Flag{false};
std::atomic<int> Count{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    Flag = true;
    // A second Ctrl-C, for a filter that never asks, ends the program the usual way.
    return ++Count == 1;
}

}  // namespace

void CatchInterrupts() {
    static const bool installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
    (void)installed;
}

const std::atomic<bool>& InterruptFlag() { return Flag; }
