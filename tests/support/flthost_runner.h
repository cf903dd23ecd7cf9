// Running the built flthost.exe as a user runs it, for the tests that check it end to end.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct FlthostResult {
    DWORD status = 0;  // 999: could not start; 998: killed after a minute
    std::string out, err;
};

// One argument as the command line holds it: quoted when it is empty or holds a space or tab.
std::string QuoteArgument(const std::string& argument);

// Starts flthost.exe from the test program's folder with these arguments, nothing on its input and
// its output and errors going to files, and waits for it. onStarted runs while it runs.
FlthostResult RunFlthost(const std::vector<std::string>& args, const std::function<void(HANDLE process)>& onStarted = {});
