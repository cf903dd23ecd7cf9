/*
 * Holds the core library's shared state, zero or empty at load, and two window helpers: a class
 * test that ignores case and a reader of window text.
 */
#include "controls.h"

namespace core {

HINSTANCE CoreInstance = nullptr;
std::map<HINSTANCE, int> InitCallCount;
int LiveInterfaces = 0;

bool IsClass(HWND window, const char* name) {
    char buffer[32];
    return window && GetClassNameA(window, buffer, sizeof buffer) > 0 && lstrcmpiA(buffer, name) == 0;
}

std::string WindowText(HWND window) {
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace core
