/*
 * Measures the heap use of one loaded module by pointing its imports of malloc, calloc, realloc
 * and free at counting versions. These pass each call on and keep a running total of live bytes
 * and its peak. Call CountHeapOf before the module allocates, or later frees subtract bytes that
 * were never added; then call ResetHeapPeak before the work and HeapPeakSinceReset after it. The
 * totals are plain integers, so counted calls must not overlap on several threads.
 */
#include "heap_count.h"

#include <malloc.h>
#include <cstdlib>
#include <cstring>

namespace {

int64_t Live = 0;
int64_t Base = 0;
int64_t Peak = 0;

void Grew() {
    if (Live > Peak) Peak = Live;
}

int64_t SizeOf(void* block) { return block ? static_cast<int64_t>(_msize(block)) : 0; }

void* CountedMalloc(size_t bytes) {
    void* block = std::malloc(bytes);
    Live += SizeOf(block);
    Grew();
    return block;
}

void* CountedCalloc(size_t count, size_t size) {
    void* block = std::calloc(count, size);
    Live += SizeOf(block);
    Grew();
    return block;
}

void* CountedRealloc(void* old, size_t bytes) {
    // The old size must be read first, since realloc may free the block. Growing 100 bytes to 250
    // adds 150; a failed call leaves the old block and the total alone.
    const int64_t before = SizeOf(old);
    void* block = std::realloc(old, bytes);
    if (block) {
        Live += SizeOf(block) - before;
    } else if (bytes == 0) {
        Live -= before;  // realloc(p, 0) frees p
    }
    Grew();
    return block;
}

void CountedFree(void* block) {
    // The size can only be asked for while the block still exists.
    Live -= SizeOf(block);
    std::free(block);
}

struct Replacement {
    const char* name;
    void* function;
};

const Replacement kReplacements[] = {
    {"malloc", reinterpret_cast<void*>(&CountedMalloc)},
    {"calloc", reinterpret_cast<void*>(&CountedCalloc)},
    {"realloc", reinterpret_cast<void*>(&CountedRealloc)},
    {"free", reinterpret_cast<void*>(&CountedFree)},
};

}  // namespace

// Walks the module's import table in memory and returns true if at least one slot was replaced.
// Calls that do not go through this table are not counted.
bool CountHeapOf(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return false;

    bool patched = false;
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); library->Name;
         ++library) {
        if (!library->OriginalFirstThunk) continue;  // no names to match
        // Two parallel arrays: the loader has overwritten the slots with addresses, so the names
        // come from the other one.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal holds a number here, not the offset of a name.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Replacement& replacement : kReplacements) {
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), replacement.name) != 0) continue;
                DWORD old;
                // Import slots may be read-only once loaded, so the page is opened for this one
                // write and its old protection put back.
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) continue;
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement.function);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                patched = true;
            }
        }
    }
    return patched;
}

// With 1000 bytes live at the reset, a rise to 1500 reads as 500 even if all of it is freed again.
void ResetHeapPeak() { Base = Peak = Live; }

int64_t HeapPeakSinceReset() { return Peak - Base; }
