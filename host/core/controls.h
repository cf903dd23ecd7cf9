// What the stand-in core library's files share: its module state and two window helpers.
#pragma once

#include "host_controls.h"

#include <map>
#include <string>

namespace core {

extern HINSTANCE CoreInstance;
extern std::map<HINSTANCE, int> InitCallCount;  // InitCustomControls calls by instance handle
extern int LiveInterfaces;                      // interfaces handed out and not yet released

bool IsClass(HWND window, const char* name);
std::string WindowText(HWND window);
// Hands the probe calls to a program that exports their slot.
void OfferProbe();

}  // namespace core
