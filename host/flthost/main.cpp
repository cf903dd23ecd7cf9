#include "flthost.h"
#include "hidden_desktop.h"
#include "interrupt.h"
#include "system_names.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// The arguments as the command line holds them, in UTF-8: the C runtime's own argv goes through the
// ANSI code page, which changes or loses every character outside it.
int main(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i) arguments.push_back(Narrow(wide[i]));
    if (wide) LocalFree(wide);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    UseHiddenDesktopForRuns();
    EndProgram(FlthostMain(static_cast<int>(arguments.size()), argv.data()));
}
