// A guard page behind every block a plug-in takes from the C heap. The plug-in's own imports of
// calloc, malloc, realloc and free (from msvcrt.dll) are pointed at allocators whose blocks end at
// an inaccessible page, so an overrun of a row buffer faults at once instead of passing silently.
#include "guarded_heap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <unordered_map>

namespace robust {
namespace {

using CallocFn = void* (*)(size_t, size_t);
using MallocFn = void* (*)(size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);

FreeFn RealFree = nullptr;
ReallocFn RealRealloc = nullptr;

// The table's own nodes come from the process heap: the guarded heap may serve this very program,
// whose allocations must not come back here while the table grows.
template <class T>
struct ProcessHeapAllocator {
    using value_type = T;
    ProcessHeapAllocator() = default;
    template <class U>
    ProcessHeapAllocator(const ProcessHeapAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = HeapAlloc(GetProcessHeap(), 0, n * sizeof(T));
        if (!p) std::abort();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { HeapFree(GetProcessHeap(), 0, p); }
    template <class U>
    bool operator==(const ProcessHeapAllocator<U>&) const {
        return true;
    }
};

// Tables that are never destroyed: blocks are still taken and freed while the program's statics are.
template <class T>
T& Forever() {
    static T* table = new (HeapAlloc(GetProcessHeap(), 0, sizeof(T))) T();
    return *table;
}

// The blocks handed out, with their sizes; anything else came from the real heap before the patch.
using BlockMap = std::unordered_map<void*, size_t, std::hash<void*>, std::equal_to<void*>,
                                    ProcessHeapAllocator<std::pair<void* const, size_t>>>;
BlockMap& Blocks = Forever<BlockMap>();

// Readers may decode on several threads. A critical section, made before main, takes no heap.
struct Lock {
    Lock() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
} TheLock;

struct Hold {
    Hold() { EnterCriticalSection(&TheLock.section); }
    ~Hold() { LeaveCriticalSection(&TheLock.section); }
};

size_t Limit = SIZE_MAX, InUse = 0;

size_t Page() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// The whole pages a block of rounded bytes takes before its guard page (one at least).
size_t SpanOf(size_t rounded) {
    static const size_t page = Page();
    return std::max<size_t>((rounded + page - 1) / page * page, page);
}

// Freed spans are kept and handed out again: under Wine every VirtualAlloc and VirtualFree costs
// several system calls, and a fuzz case makes hundreds of blocks. A kept span keeps its guard page;
// its bytes are filled with kFreed and checked when it is handed out again, so that a write after
// free is still caught, and a span is reused only after kQuarantine later frees of its size.
constexpr uint8_t kFreed = 0xFE;
constexpr size_t kQuarantine = 8, kLargestKept = size_t{1} << 20, kKeptLimit = size_t{64} << 20;

// The kept spans of one size, oldest first.
using Kept = std::deque<char*, ProcessHeapAllocator<char*>>;
using KeptMap = std::unordered_map<size_t, Kept, std::hash<size_t>, std::equal_to<size_t>,
                                   ProcessHeapAllocator<std::pair<const size_t, Kept>>>;
KeptMap& KeptSpans = Forever<KeptMap>();
size_t KeptBytes = 0;

[[noreturn]] void WrittenAfterFree(const char* base, size_t span) {
    size_t at = 0;
    while (at < span && static_cast<uint8_t>(base[at]) == kFreed) ++at;
    std::fprintf(stderr,
                 "guarded heap: a freed block of %zu bytes at %p was written after it was freed (byte %zu:", span,
                 static_cast<const void*>(base), at);
    for (size_t i = at; i < span && i < at + 16; ++i) std::fprintf(stderr, " %02X", static_cast<uint8_t>(base[i]));
    std::fprintf(stderr, ")\n");
    std::fflush(stderr);
    std::abort();
}

char* TakeKept(size_t span) {
    auto it = KeptSpans.find(span);
    if (it == KeptSpans.end() || it->second.size() <= kQuarantine) return nullptr;
    Kept& kept = it->second;
    char* base = kept.front();
    kept.pop_front();
    KeptBytes -= span;
    // Word by word (a span is whole pages): nothing here may be a static with a destructor, as
    // blocks are still taken while the program's statics are destroyed.
    constexpr uint64_t kFreedWord = 0x0101010101010101ull * kFreed;
    for (size_t at = 0; at < span; at += 8) {
        uint64_t word;
        std::memcpy(&word, base + at, 8);
        if (word != kFreedWord) WrittenAfterFree(base, span);
    }
    std::memset(base, 0, span);  // as VirtualAlloc gives it
    return base;
}

void Release(char* base, size_t span) {
    if (span > kLargestKept) {
        VirtualFree(base, 0, MEM_RELEASE);
        return;
    }
    std::memset(base, kFreed, span);
    Kept& kept = KeptSpans[span];
    kept.push_back(base);
    KeptBytes += span;
    // Over the limit: the oldest span of this size goes back to the system.
    if (KeptBytes > kKeptLimit && kept.size() > kQuarantine) {
        KeptBytes -= span;
        VirtualFree(kept.front(), 0, MEM_RELEASE);
        kept.pop_front();
    }
}

// The block ends rounded bytes before the guard page.
void* Allocate(size_t bytes, size_t rounded) {
    static const size_t page = Page();
    if (rounded < bytes || rounded > SIZE_MAX - 2 * page) return nullptr;
    Hold hold;
    if (rounded > Limit - InUse) return nullptr;
    const size_t span = SpanOf(rounded);
    char* base = TakeKept(span);
    if (!base) {
        base = static_cast<char*>(VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!base) return nullptr;
        DWORD old;
        if (!VirtualProtect(base + span, page, PAGE_NOACCESS, &old)) {
            VirtualFree(base, 0, MEM_RELEASE);
            return nullptr;
        }
    }
    void* block = base + span - rounded;
    Blocks[block] = rounded;  // all of it is the caller's to use
    InUse += rounded;
    return block;
}

// 8-byte aligned, as every type a filter allocates needs, so that an overrun of a buffer of pixels
// (8 bytes each) meets the guard with its first byte.
void* GuardedMalloc(size_t bytes) { return Allocate(bytes, (bytes + 7) / 8 * 8); }

void* GuardedCalloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    return GuardedMalloc(count * size);  // VirtualAlloc gives zeroed pages
}

void GuardedFree(void* block) {
    if (!block) return;
    {
        Hold hold;
        auto it = Blocks.find(block);
        if (it != Blocks.end()) {
            const size_t rounded = it->second;
            const size_t span = SpanOf(rounded);
            InUse -= rounded;
            Blocks.erase(it);
            Release(static_cast<char*>(block) + rounded - span, span);
            return;
        }
    }
    RealFree(block);
}

void* GuardedRealloc(void* block, size_t bytes) {
    if (!block) return GuardedMalloc(bytes);
    Hold hold;
    auto it = Blocks.find(block);
    if (it == Blocks.end()) return RealRealloc(block, bytes);
    if (bytes == 0) {
        GuardedFree(block);
        return nullptr;
    }
    const size_t had = it->second;
    void* moved = GuardedMalloc(bytes);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(bytes, had));
    GuardedFree(block);
    return moved;
}

bool Patch(void** slot, void* to) {
    DWORD old;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    *slot = to;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

}  // namespace

void* GuardedHeapAllocate(size_t bytes) { return GuardedMalloc(bytes); }
void* GuardedHeapAllocateExact(size_t bytes) { return Allocate(bytes, bytes); }
void SetGuardedHeapLimit(size_t bytes) {
    Hold hold;
    Limit = bytes;
}
void GuardedHeapFree(void* block) { GuardedFree(block); }

int GuardHeapOf(HMODULE module) {
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    if (!crt || !module) return 0;
    RealFree = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(crt, "free")));
    RealRealloc = reinterpret_cast<ReallocFn>(reinterpret_cast<void*>(GetProcAddress(crt, "realloc")));
    if (!RealFree || !RealRealloc) return 0;

    auto* image = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return 0;
    const struct {
        const char* name;
        void* to;
    } replacements[] = {{"calloc", reinterpret_cast<void*>(&GuardedCalloc)},
                        {"malloc", reinterpret_cast<void*>(&GuardedMalloc)},
                        {"realloc", reinterpret_cast<void*>(&GuardedRealloc)},
                        {"free", reinterpret_cast<void*>(&GuardedFree)}};
    int patched = 0;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(image + d->Name), "msvcrt.dll") != 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(image + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names->u1.AddressOfData);
            for (const auto& r : replacements)
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), r.name) == 0 &&
                    Patch(reinterpret_cast<void**>(&slots->u1.Function), r.to))
                    ++patched;
        }
    }
    return patched;
}

}  // namespace robust
