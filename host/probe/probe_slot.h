// The table a stand-in library hands over when it is loaded, through a slot the program exports.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>

// The library's table; loads the library first when nothing has loaded it yet. A library that does not
// hand its table over ends the program: every probe result would be wrong.
template <class Calls>
const Calls& HandedOver(const Calls* const& slot, const char* library) {
    if (!slot) LoadLibraryA(library);
    if (!slot) {
        std::fprintf(stderr, "%s did not hand over its probe calls\n", library);
        std::abort();
    }
    return *slot;
}
