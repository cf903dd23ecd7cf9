// Entry point, exports and module state, linked into every filter library.
#include "plugin.h"

HINSTANCE LibraryInstance = nullptr;
int32_t ControlsInitialised = 0;
ImageFilter* DialogFilter = nullptr;
DialogControls OpenControls;

const char* const kAuthorText = "Korvo filter suite";
const char* const kCopyrightText = "Copyright (c) Korvo filter suite developers";

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // An attach that finds the handle already set is refused, which makes the load fail;
            // detach clears the handle so that a later attach is accepted.
            if (LibraryInstance) return FALSE;
            LibraryInstance = instance;
            return TRUE;
        case DLL_PROCESS_DETACH: LibraryInstance = nullptr; return TRUE;
        default: return TRUE;
    }
}

extern "C" const char* LibDescription() { return kLibrary.description; }
extern "C" int LibNumberClasses() { return 1; }
// Matches the count of 1 above: index 0 gives the descriptor, anything else, negative numbers
// included, gives null.
extern "C" ClassDescriptor* LibClassDesc(int index) { return index == 0 ? &LibraryDescriptor : nullptr; }
extern "C" unsigned long LibVersion() { return kLibraryVersion; }
