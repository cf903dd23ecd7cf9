// Guard pages behind a loaded plug-in's own heap blocks.
#pragma once

#include <windows.h>

#include <cstddef>

namespace robust {

// Points the module's imports of calloc, malloc, realloc and free at the guarded heap; gives the
// number of imports replaced. Blocks taken before the call go back to the real heap.
int GuardHeapOf(HMODULE module);

// The guarded heap itself: a block whose end touches an inaccessible page.
void* GuardedHeapAllocate(size_t bytes);
// The same without rounding the size up to 8: the byte after the block is already the guard.
void* GuardedHeapAllocateExact(size_t bytes);
void GuardedHeapFree(void* block);
// Blocks are refused (null) once all guarded blocks together would pass this many bytes: a case
// that claims a huge size meets a failed allocation instead of taking the machine's memory.
void SetGuardedHeapLimit(size_t bytes);

}  // namespace robust
