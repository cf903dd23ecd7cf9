// Running the built flthost.exe as a user runs it, for the tests that check it end to end.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct FlthostResult {
    DWORD status = 0;  // 999: could not start; 998: killed after a minute
    std::string out, err;
    int ErrLines() const;
};

// One argument as the command line holds it, so that the program's argv gets it back unchanged.
std::string QuoteArgument(const std::string& argument);

// Starts flthost.exe from the test program's folder with these arguments, nothing on its input and
// its output and errors going to files, and waits for the process (never for a pipe's end: Wine's
// desktop process may hold a child's handles open). onStarted runs while it runs. With stdoutPath
// (a device, say) standard output goes to that existing file and result.out stays empty.
FlthostResult RunFlthost(const std::vector<std::string>& args,
                         const std::function<void(HANDLE process)>& onStarted = {}, const std::string& stdoutPath = "");
