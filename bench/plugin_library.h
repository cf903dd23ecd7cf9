// The built plug-ins, loaded from the bench's own folder through their exports as the host loads them.
#pragma once

#include "host_image.h"

#include <string>
#include <deque>

// A loaded plug-in and its descriptor; loaded once, kept for the whole run.
struct Library {
    std::string file;
    HMODULE module = nullptr;
    ClassDescriptor* descriptor = nullptr;  // null when an export is missing or it has more than one class
    bool heapCounted = false;
};

// The folder of bench.exe.
std::string BinaryDir();

// The library of `file` in `libraries`, loading it the first time (a failed load is kept, module null).
Library* Load(std::deque<Library>& libraries, const std::string& file);
void FreeLibraries(std::deque<Library>& libraries);
