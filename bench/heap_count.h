// Counts a plug-in's C run-time heap use by routing its malloc, calloc, realloc and free imports
// through counting wrappers. Bytes are the sizes asked for (_msize), so the figure is the plug-in's
// own live allocations, independent of the heap's page and bookkeeping overhead.
#pragma once

#include <windows.h>
#include <cstdint>

// Redirects the module's imports; false when it imports none of the four.
bool CountHeapOf(HMODULE module);

// Starts a new peak from the bytes live now.
void ResetHeapPeak();
// The most bytes live above the level at ResetHeapPeak since then.
int64_t HeapPeakSinceReset();
