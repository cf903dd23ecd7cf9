// The built plug-ins, loaded from the bench's own folder through the host kit, as the host loads them.
#pragma once

#include "library.h"

#include <deque>
#include <string>

// A loaded plug-in and its descriptor; loaded once, kept for the whole run.
struct Library {
    std::string file;
    kit::Library plugin;
    HMODULE module = nullptr;
    ClassDescriptor* descriptor = nullptr;  // null when it does not load or has more than one class
    bool heapCounted = false;
};

// The folder of bench.exe.

// The library of `file` in `libraries`, loading it the first time (a failed load is kept, module null).
Library* Load(std::deque<Library>& libraries, const std::string& file);
