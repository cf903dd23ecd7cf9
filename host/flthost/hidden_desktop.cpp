#include "hidden_desktop.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace {
std::atomic<bool> Wanted{false};
std::mutex Lock;
bool Tried = false;
HDESK Desktop = nullptr;
}  // namespace

void UseHiddenDesktopForRuns() { Wanted = true; }

void EnterRunDesktop() {
    if (!Wanted) return;
    std::lock_guard<std::mutex> lock(Lock);
    if (!Tried) {
        Tried = true;
        // Only WinSta0 is shown: the desktop of any other station needs no desktop process.
        HWINSTA station = CreateWindowStationW(L"KorvoHidden", 0, WINSTA_ALL_ACCESS, nullptr);
        if (station && SetProcessWindowStation(station))
            Desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    }
    if (Desktop) SetThreadDesktop(Desktop);
}
